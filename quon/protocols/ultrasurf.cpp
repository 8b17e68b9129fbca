// UltraSurf, a censorship-circumvention proxy, over TCP: its client opens
// with the eight bytes CC 1C 30 41 5B A4 38 66. Only the first packet the
// dissector sees is tested.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t opening[] = {0xCC, 0x1C, 0x30, 0x41, 0x5B, 0xA4, 0x38, 0x66};

} // namespace

extern "C" {

void quon_search_ultrasurf(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (quon::payload_of(module).matches(0, opening, sizeof(opening)))
        quon_set_flow_protocol(module, flow, QUON_PROTO_ULTRASURF, 0, QUON_CONFIDENCE_DPI);
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ultrasurf_dissector(quon_module *module) {
    quon_add_dissector("UltraSurf", module, quon_search_ultrasurf,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ULTRASURF);
    // The fixed opening.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, sizeof(opening), QUON_GATE_EXCLUDE),
                              {opening[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ULTRASURF, &gate);
}

} // extern "C"
