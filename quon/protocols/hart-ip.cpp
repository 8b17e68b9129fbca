// HART-IP: HART field-device commands over TCP and UDP (port 5094). The
// 8-byte header holds the version (1 or 2), the message type (low nibble
// of byte 1: 0 request, 1 response, 2 publish, 15 NAK), the message id (0
// to 5 in use), the status, a sequence number and the big-endian length of
// the whole message.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 8;
constexpr uint8_t last_message_id = 5;

bool is_message_type(uint8_t type) { return type == 0 || type == 1 || type == 2 || type == 15; }

} // namespace

extern "C" {

void quon_search_hart_ip(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint8_t version = payload.u8(0);
    if (payload.size() >= header_length && (version == 1 || version == 2) &&
        (is_message_type(payload.u8(1) & 0x0F) || payload.u8(2) <= last_message_id) &&
        payload.be16(6) == payload.size()) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_HART_IP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_hart_ip_dissector(quon_module *module) {
    quon_add_dissector("HART-IP", module, quon_search_hart_ip,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_HART_IP);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 8, QUON_GATE_EXCLUDE), {0x01, 0x02}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_HART_IP, &gate);
}

} // extern "C"
