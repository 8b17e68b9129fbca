// Samsung's device discovery: televisions and phones search each other
// with a text request beginning "SEARCH BSDP/" and a version, in the
// manner of SSDP's M-SEARCH.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr std::string_view search_line = "SEARCH BSDP/";

} // namespace

extern "C" {

void quon_search_samsung_sdp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (quon::payload_of(module).starts_with(search_line)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_SAMSUNGSDP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_samsung_sdp_dissector(quon_module *module) {
    quon_add_dissector("SamsungSDP", module, quon_search_samsung_sdp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_SAMSUNGSDP);
    // The search line.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, search_line.size(), QUON_GATE_EXCLUDE), {'S'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SAMSUNGSDP, &gate);
}

} // extern "C"
