// STOMP, the simple text-oriented messaging protocol of RabbitMQ's and
// ActiveMQ's STOMP adapters.
//
// A STOMP 1.2 client opens the session with a "STOMP" frame (command,
// headers such as accept-version and host, an empty line and a NUL); the
// broker answers with a "CONNECTED" frame whose headers (version, server,
// session, heart-beat) make it long.

#include <string_view>

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t shortest_stomp_frame = 27;
constexpr size_t shortest_connected_frame = 101;
constexpr std::string_view stomp_command = "STOMP";
constexpr std::string_view connected_command = "CONNECTED";

} // namespace

extern "C" {

void quon_search_stomp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const bool from_initiator = quon_packet_from_initiator(module, flow);
    const bool opening =
        from_initiator ? payload.size() >= shortest_stomp_frame && payload.starts_with(stomp_command)
                       : payload.size() >= shortest_connected_frame &&
                             payload.starts_with(connected_command);
    if (!opening) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_STOMP, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_stomp_dissector(quon_module *module) {
    quon_add_dissector("STOMP", module, quon_search_stomp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_STOMP);
    // The opening frame is STOMP or CONNECTED.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, shortest_stomp_frame, QUON_GATE_EXCLUDE),
                              {'S', 'C'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_STOMP, &gate);
}

} // extern "C"
