// RIPE Atlas probes' UDP measurement packets: 25 bytes that open with the
// marker "MGLNDD".

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t atlas_packet_length = 25;

} // namespace

extern "C" {

void quon_search_ripe_atlas(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() == atlas_packet_length && payload.starts_with("MGLNDD")) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_RIPEATLAS, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ripe_atlas_dissector(quon_module *module) {
    quon_add_dissector("RipeAtlas", module, quon_search_ripe_atlas,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_RIPEATLAS);
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, atlas_packet_length, QUON_GATE_EXCLUDE),
                              {'M'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_RIPEATLAS, &gate);
}

} // extern "C"
