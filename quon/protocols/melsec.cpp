// MELSEC communication (the MC protocol of Mitsubishi controllers) over
// TCP or UDP, in the binary frame recognised here: a first byte 0x57 (0xD7
// with the top bit set), the bytes 00 00 11 11 at 3..6, and at 19 the
// little-endian length of the data behind the 21-byte header. The length
// test is made in 16 bits. IPv4 only.
//
// The first packets of a flow may be something else, so the dissector
// gives the flow three payload packets.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 41;
constexpr uint8_t subheader = 0x57; // with bit 7 ignored
constexpr size_t header_length = 21;
constexpr uint8_t route_bytes[] = {0x00, 0x00, 0x11, 0x11};
constexpr uint16_t max_waiting_packets = 2;

} // namespace

extern "C" {

void quon_search_melsec(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n >= min_length && (payload.u8(0) & 0x7F) == subheader &&
        static_cast<uint16_t>(payload.le16(19) + header_length) == n &&
        payload.matches(3, route_bytes, sizeof(route_bytes))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_MELSEC, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (flow->payload_packets > max_waiting_packets)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_melsec_dissector(quon_module *module) {
    quon_add_dissector("MELSEC", module, quon_search_melsec,
                       QUON_SELECT_IPV4_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MELSEC);
}

} // extern "C"
