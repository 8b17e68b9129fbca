// TP-Link Smart Home Protocol (smart plugs and bulbs, port 9999): JSON
// texts obfuscated with an autokey XOR whose first key is 171, so the
// opening "{" becomes D0, and the next byte is AD for "{}" or F2 for a
// text that opens with a quoted name. Over TCP a big-endian length word
// comes first; UDP datagrams carry the text alone.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t length_word = 4;
constexpr uint8_t opening_brace = 0xD0;

bool is_obfuscated_json(const quon::packet_reader &payload, size_t offset) {
    const uint8_t second = payload.u8(offset + 1);
    return payload.size() >= offset + 2 && payload.u8(offset) == opening_brace &&
           (second == 0xAD || second == 0xF2);
}

} // namespace

extern "C" {

void quon_search_tplink_shp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t offset = packet.tcp_header ? length_word : 0;
    if (is_obfuscated_json(payload, offset)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_TPLINK_SHP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_tplink_shp_dissector(quon_module *module) {
    quon_add_dissector("TPLINK SHP", module, quon_search_tplink_shp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_TPLINK_SHP);
    // At least the obfuscated opening brace and one more byte.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 2, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TPLINK_SHP, &gate);
}

} // extern "C"
