// ZUG's UDP messages open with five fixed bytes: 00 "zUG" 10.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t opening[] = {0x00, 'z', 'U', 'G', 0x10};

} // namespace

extern "C" {

void quon_search_zug(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (quon::payload_of(module).matches(0, opening, sizeof(opening))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ZUG, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_zug_dissector(quon_module *module) {
    quon_add_dissector("ZUG", module, quon_search_zug,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_ZUG);
    // The fixed opening.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, sizeof(opening), QUON_GATE_EXCLUDE),
                              {opening[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ZUG, &gate);
}

} // extern "C"
