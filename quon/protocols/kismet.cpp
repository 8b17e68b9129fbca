// Kismet, the wireless monitor's client/server protocol over TCP: every
// server line starts with a tag such as "*KISMET: " (the greeting that
// opens each connection).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

extern "C" {

void quon_search_kismet(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= 9 && payload.starts_with("*KISMET: ")) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_KISMET, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_kismet_dissector(quon_module *module) {
    quon_add_dissector("kismet", module, quon_search_kismet,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_KISMET);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 9, QUON_GATE_EXCLUDE), {'*'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_KISMET, &gate);
}

} // extern "C"
