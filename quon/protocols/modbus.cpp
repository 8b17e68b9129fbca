// Modbus over TCP (the MBAP header of the Modbus Messaging Implementation
// Guide) on port 502, or on 1502 where an unprivileged server listens: a
// transaction id, a zero protocol id at 2..3, a length word at 4 that
// counts the unit id and the PDU (everything behind it), the unit id at 6
// and the function code at 7. Function 5A is Schneider Electric's UMAS,
// which travels inside Modbus.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 8;
constexpr uint16_t modbus_port = 502;
constexpr uint16_t modbus_user_port = 1502;
constexpr uint64_t length_word_end = 6; // the bytes before the unit id
constexpr uint8_t umas_function = 0x5A;

} // namespace

extern "C" {

void quon_search_modbus(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t n = payload.size();
    if (n >= min_length &&
        (quon::either_port_is(packet, modbus_port) ||
         quon::either_port_is(packet, modbus_user_port)) &&
        payload.be16(4) + length_word_end == n && payload.be16(2) == 0) {
        if (payload.u8(7) == umas_function)
            quon_set_flow_protocol(module, flow, QUON_PROTO_UMAS, QUON_PROTO_MODBUS,
                                   QUON_CONFIDENCE_DPI);
        else
            quon_set_flow_protocol(module, flow, QUON_PROTO_MODBUS, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_modbus_dissector(quon_module *module) {
    quon_add_dissector("Modbus", module, quon_search_modbus,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MODBUS);
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_min_payload({}, 8, QUON_GATE_EXCLUDE), {502, 1502}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MODBUS, &gate);
}

} // extern "C"
