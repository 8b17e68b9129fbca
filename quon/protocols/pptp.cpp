// PPTP control connections (RFC 2637) over TCP. Every control message
// starts with its length (16 bits), the message type (1: control), the
// magic cookie 1A 2B 3C 4D and the control message type; a connection
// opens with a Start-Control-Connection-Request (control type 1).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 10;
constexpr uint16_t control_message = 1;
constexpr uint16_t start_control_connection_request = 1;
constexpr uint8_t magic_cookie[] = {0x1A, 0x2B, 0x3C, 0x4D};

} // namespace

extern "C" {

void quon_search_pptp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_length && payload.be16(0) == payload.size() &&
        payload.be16(2) == control_message &&
        payload.matches(4, magic_cookie, sizeof(magic_cookie)) &&
        payload.be16(8) == start_control_connection_request) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_PPTP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_pptp_dissector(quon_module *module) {
    quon_add_dissector("PPTP", module, quon_search_pptp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_PPTP);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_PPTP, &gate);
}

} // extern "C"
