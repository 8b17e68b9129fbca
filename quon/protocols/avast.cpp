// Avast's update and telemetry connections over TCP: a message opens with
// the text "NOSA" and a 16-bit big-endian length that counts the whole
// message, header included.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr std::string_view magic = "NOSA";
constexpr size_t header_length = 6;

} // namespace

extern "C" {

void quon_search_avast(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= header_length && payload.starts_with(magic) &&
        payload.be16(4) == payload.size()) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_AVAST, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_avast_dissector(quon_module *module) {
    quon_add_dissector("AVAST", module, quon_search_avast,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_AVAST);
    // Anything but the magic excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE), {'N'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_AVAST, &gate);
}

} // extern "C"
