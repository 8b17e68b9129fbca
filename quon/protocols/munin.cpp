// Munin, the monitoring node's line protocol over TCP: on connecting, the
// node greets with "# munin node at <host name>\n". The greeting names the
// flow and its host; a greeting without a name, or cut before its line
// feed, raises the malformed-packet risk.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr std::string_view banner = "# munin node at ";

} // namespace

extern "C" {

void quon_search_munin(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (!payload.starts_with(banner)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_MUNIN, 0, QUON_CONFIDENCE_DPI);
    const bool ends_line = payload.u8(n - 1) == '\n';
    if (ends_line && n > banner.size() + 1) {
        const std::string_view host = payload.text(banner.size(), n - 1 - banner.size());
        quon_set_flow_host_name(flow, host.data(), host.size(), QUON_HOST_CLEAN_TEXT);
        return;
    }
    quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Missing Munin Hostname");
}

void quon_register_munin_dissector(quon_module *module) {
    quon_add_dissector("Munin", module, quon_search_munin,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MUNIN);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 16, QUON_GATE_EXCLUDE), {'#'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MUNIN, &gate);
}

} // extern "C"
