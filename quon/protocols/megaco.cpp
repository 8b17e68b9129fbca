// Megaco (H.248) in its text encoding over UDP. A message starts with the
// protocol's "authentication or version" token: either the short form
// "!/1 " followed by the sender's address in '[' or its name in '<', or the
// long form "MEGACO/1 [".

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr std::string_view short_version = "!/1 ";
constexpr std::string_view long_version = "MEGACO/1 [";

bool megaco_message(const quon::packet_reader &payload) {
    if (payload.size() > short_version.size() && payload.starts_with(short_version)) {
        const uint8_t opening = payload.u8(short_version.size());
        if (opening == '[' || opening == '<')
            return true;
    }
    return payload.starts_with(long_version);
}

} // namespace

extern "C" {

void quon_search_megaco(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (megaco_message(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_MEGACO, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_megaco_dissector(quon_module *module) {
    quon_add_dissector("Megaco", module, quon_search_megaco,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_MEGACO);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 5, QUON_GATE_EXCLUDE), {'!', 'M'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MEGACO, &gate);
}

} // extern "C"
