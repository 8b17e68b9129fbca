// OPC UA binary over TCP (port 4840): every message opens with a 3-letter
// message type and the chunk type "F" (final): hello, acknowledge, reverse
// hello, open and close secure channel, message, error.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr size_t min_length = 16;
constexpr std::string_view message_types[] = {"HELF", "ACKF", "RHEF", "OPNF",
                                              "MSGF", "ERRF", "CLOF"};

} // namespace

extern "C" {

void quon_search_opc_ua(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_length) {
        for (const std::string_view type : message_types) {
            if (payload.starts_with(type)) {
                quon_set_flow_protocol(module, flow, QUON_PROTO_OPC_UA, 0, QUON_CONFIDENCE_DPI);
                return;
            }
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_opc_ua_dissector(quon_module *module) {
    quon_add_dissector("OPC-UA", module, quon_search_opc_ua,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_OPC_UA);
    // The first letters of the message types.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                              {'A', 'C', 'E', 'H', 'M', 'O', 'R'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_OPC_UA, &gate);
}

} // extern "C"
