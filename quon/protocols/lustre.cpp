// Lustre's network layer (LNet) over TCP and IPv4. Three messages name the
// node they go to by its NID, whose low 32 bits are the node's IPv4
// address as a number, stored little-endian:
// - the acceptor's connection request (magic AC CE 71 00) and the
//   "Eric" hello (magic 45 72 69 63), both magics little-endian, with that
//   number at offset 8;
// - an LNet message framed by the socket driver: type C1 (little-endian
//   32 bits), a checksum and two zero-copy cookies, then the 72-byte LNet
//   header whose destination NID starts at offset 24 and whose payload
//   length (offset 52) counts the bytes after the 96 of both headers.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t shortest_request = 16;
constexpr uint32_t hello_magic = 0x45726963;    // "cirE" on the wire
constexpr uint32_t acceptor_magic = 0xACCE7100; // 00 71 CE AC on the wire
constexpr uint32_t lnet_message_type = 0xC1;
constexpr size_t framed_headers_length = 96;
constexpr size_t request_nid_offset = 8;
constexpr size_t message_nid_offset = 24;
constexpr size_t message_length_offset = 52;

} // namespace

extern "C" {

void quon_search_lustre(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const quon::packet_reader ip = quon::ip_header_of(view);
    if (!view.ipv4_header || payload.size() < shortest_request) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    // The destination address as a number, as a little-endian NID holds it.
    const uint32_t destination = ip.be32(16);
    const uint32_t magic = payload.le32(0);
    bool matched = false;
    if (magic == hello_magic || magic == acceptor_magic) {
        matched = payload.le32(request_nid_offset) == destination;
    } else {
        // Computed in 64 bits: a payload length near 2^32 never wraps.
        const uint64_t framed =
            static_cast<uint64_t>(payload.le32(message_length_offset)) + framed_headers_length;
        matched = payload.size() >= framed_headers_length && magic == lnet_message_type &&
                  payload.le32(message_nid_offset) == destination && framed == payload.size();
    }
    if (matched) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_LUSTRE, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_lustre_dissector(quon_module *module) {
    quon_add_dissector("Lustre", module, quon_search_lustre,
                       QUON_SELECT_IPV4_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_LUSTRE);
    // The first bytes of the hello, acceptor and LNet message magics.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 16, QUON_GATE_EXCLUDE), {0x00, 0x63, 0xC1}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_LUSTRE, &gate);
}

} // extern "C"
