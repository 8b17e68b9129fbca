// Checkmk, the monitoring agent's report over TCP: text sections, the
// first headed "<<<check_mk>>>". A segment of 15 to 99 bytes that begins
// with that header names the flow. Segments longer than 128 bytes are
// passed over during the flow's first six payload packets; any other
// segment rules the flow out.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 15;
constexpr size_t max_header_segment = 99;
constexpr size_t long_segment = 128;
constexpr uint16_t max_packets_waited = 6;

} // namespace

extern "C" {

void quon_search_checkmk(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n < min_length) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (n > long_segment) {
        if (flow->payload_packets > max_packets_waited)
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (n <= max_header_segment && payload.starts_with("<<<check_mk>>>")) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_CHECKMK, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_checkmk_dissector(quon_module *module) {
    quon_add_dissector("CHECKMK", module, quon_search_checkmk,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_CHECKMK);
    // A payload too short for the agent's section header excludes at once.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CHECKMK, &gate);
}

} // extern "C"
