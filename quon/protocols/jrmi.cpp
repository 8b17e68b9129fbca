// Java RMI's stream protocol (JRMP).
//
// A client opens each connection with the magic "JRMI", a 16-bit protocol
// version and a one-byte protocol kind (stream, single-op or multiplex).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t stream_header = 6;

} // namespace

extern "C" {

void quon_search_jrmi(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= stream_header && payload.starts_with("JRMI"))
        quon_set_flow_protocol(module, flow, QUON_PROTO_JRMI, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_jrmi_dissector(quon_module *module) {
    quon_add_dissector("JRMI", module, quon_search_jrmi,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_JRMI);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 6, QUON_GATE_EXCLUDE), {'J'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_JRMI, &gate);
}

} // extern "C"
