// RTPS, the DDS interoperability wire protocol over UDP: every message
// starts with the magic "RTPS" (or "RTPX" from some vendors), the protocol
// version 2.x (minor version at most 5), the vendor id and the 12-byte
// GUID prefix.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 16;
constexpr uint8_t major_version = 2;
constexpr uint8_t max_minor_version = 5;

} // namespace

extern "C" {

void quon_search_rtps(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= header_length &&
        (payload.starts_with("RTPS") || payload.starts_with("RTPX")) &&
        payload.u8(4) == major_version && payload.u8(5) <= max_minor_version) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_RTPS, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_rtps_dissector(quon_module *module) {
    quon_add_dissector("RTPS", module, quon_search_rtps,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_RTPS);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE), {'R'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_RTPS, &gate);
}

} // extern "C"
