// Simple Binary Encoding (SBE), FIX's binary message encoding, behind the
// Simple Open Framing Header: a big-endian 32-bit message length that
// counts the whole message, header included, and a 16-bit encoding type.
// EB 50 marks little-endian SBE and 5B E0 big-endian SBE; 50 EB, the
// little-endian marker's bytes swapped, is read as big-endian as well.
// SBE's message header follows: the block length of the
// message's root block (16 bits, in that byte order), its template,
// schema and version. A datagram holds exactly one message; a TCP segment
// holds at most one message, which may go on in later segments. SBE rides
// under other protocols too: a flow that already has one keeps it as its
// master.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t headers_length = 14; // framing header 6, message header 8
constexpr uint8_t little_endian_marker[] = {0xEB, 0x50};
constexpr uint8_t big_endian_marker[] = {0x5B, 0xE0};
constexpr uint8_t swapped_little_endian_marker[] = {0x50, 0xEB};
constexpr size_t marker_offset = 4;
constexpr size_t block_length_offset = 6;

} // namespace

extern "C" {

void quon_search_sbe(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const size_t length = payload.size();
    if (length < headers_length) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    uint16_t block_length = 0;
    if (payload.matches(marker_offset, little_endian_marker, sizeof(little_endian_marker))) {
        block_length = payload.le16(block_length_offset);
    } else if (payload.matches(marker_offset, big_endian_marker, sizeof(big_endian_marker)) ||
               payload.matches(marker_offset, swapped_little_endian_marker,
                               sizeof(swapped_little_endian_marker))) {
        block_length = payload.be16(block_length_offset);
    } else {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const uint32_t message_length = payload.be32(0);
    const bool framed = view.udp_header ? message_length == length : message_length >= length;
    if (!framed || static_cast<size_t>(block_length) + headers_length > length) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (flow->app_protocol != 0)
        quon_set_flow_app_protocol(module, flow, QUON_PROTO_SIMPLEBINARYENCODING,
                                   QUON_CONFIDENCE_DPI);
    else
        quon_set_flow_protocol(module, flow, QUON_PROTO_SIMPLEBINARYENCODING, 0,
                               QUON_CONFIDENCE_DPI);
}

void quon_register_sbe_dissector(quon_module *module) {
    quon_add_dissector("SimpleBinaryEncoding", module, quon_search_sbe,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SIMPLEBINARYENCODING);
    // Shorter than both headers is not SBE.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, headers_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SIMPLEBINARYENCODING, &gate);
}

} // extern "C"
