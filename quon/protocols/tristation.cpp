// TriStation, the engineering protocol of Triconex safety controllers over
// UDP (port 1502): a 6-byte header whose little-endian word at offset 2
// counts the bytes after it and whose byte at offset 4 is 0 or 1.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 6;
constexpr uint8_t max_direction = 1;

} // namespace

extern "C" {

void quon_search_tristation(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n >= header_length && payload.u8(4) <= max_direction &&
        uint64_t{payload.le16(2)} + header_length == n) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_TRISTATION, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_tristation_dissector(quon_module *module) {
    quon_add_dissector("TriStation", module, quon_search_tristation,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_TRISTATION);
    // Shorter than a header is not TriStation.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TRISTATION, &gate);
}

} // extern "C"
