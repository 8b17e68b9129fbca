// FIX, the Financial Information eXchange protocol, in its tag=value form:
// every message opens with the BeginString field (tag 8), "8=FIX.4.4" or
// "8=FIXT.1.1", and then BodyLength (tag 9), fields ending in the byte 01.
// The short BeginString "8=O" is taken too when BodyLength follows it at
// once.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t shortest_message = 6;
constexpr std::string_view begin_string = "8=FIX";
constexpr std::string_view short_begin_string = "8=O\x01"
                                                "9=";

} // namespace

extern "C" {

void quon_search_fix(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= shortest_message &&
        (payload.starts_with(begin_string) || payload.starts_with(short_begin_string))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_FIX, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_fix_dissector(quon_module *module) {
    quon_add_dissector("FIX", module, quon_search_fix,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_FIX);
    // Both begin strings start with "8="; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, shortest_message, QUON_GATE_EXCLUDE), {'8'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_FIX, &gate);
}

} // extern "C"
