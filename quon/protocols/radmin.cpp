// Radmin over TCP.
//
// Radmin's messages open with a little-endian 32-bit 1 and a type byte.
// The session starts with a 10-byte client hello (type 1, ending 08 08)
// that the server answers with a 46-byte message of type 0x25; some
// versions exchange 14-byte messages of type 5 (ending 27 27) instead. Two
// of them, in that order, make a Radmin flow.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t opening[] = {0x01, 0x00, 0x00, 0x00};
constexpr uint8_t server_answer_tail[] = {0x02, 0x12, 0x08, 0x02};

bool opens_message(const quon::packet_reader &payload, uint8_t type) {
    return payload.matches(0, opening, sizeof(opening)) && payload.u8(4) == type;
}

void set_radmin(quon_module *module, quon_flow *flow) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_RADMIN, 0, QUON_CONFIDENCE_DPI);
    quon_raise_risk(module, flow, QUON_DESKTOP_OR_FILE_SHARING_SESSION, "Found Radmin");
}

} // namespace

extern "C" {

void quon_search_radmin(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    quon_tcp_state &tcp = flow->l4.tcp;
    const bool from_initiator = quon_packet_from_initiator(module, flow);
    if (from_initiator && !tcp.radmin_request_seen && payload.size() == 10 &&
        opens_message(payload, 0x01) && payload.u8(8) == 0x08 && payload.u8(9) == 0x08) {
        tcp.radmin_request_seen = 1;
        return;
    }
    if (!from_initiator && tcp.radmin_request_seen && payload.size() == 46 &&
        opens_message(payload, 0x25) &&
        payload.matches(7, server_answer_tail, sizeof(server_answer_tail)) &&
        payload.u8(13) == 0x0A) {
        set_radmin(module, flow);
        return;
    }
    if (payload.size() == 14 && opens_message(payload, 0x05) && payload.u8(8) == 0x27 &&
        payload.u8(9) == 0x27) {
        if (tcp.radmin_request_seen)
            set_radmin(module, flow);
        else
            tcp.radmin_request_seen = 1;
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_radmin_dissector(quon_module *module) {
    quon_add_dissector("Radmin", module, quon_search_radmin,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_RADMIN);
    // Every message read is at least 10 bytes and opens with `opening`.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 10, QUON_GATE_EXCLUDE), {opening[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_RADMIN, &gate);
}

} // extern "C"
