// Whois (TCP port 43) and the domain availability service of some
// registries (port 4343): the client sends one query line ending in CR LF
// and the server answers in free text. A query that is a valid host name
// names the flow; sent toward the service port, it also becomes the
// flow's host name.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t whois_port = 43;
constexpr uint16_t das_port = 4343;
constexpr size_t min_length = 3;

bool service_port(uint16_t port) { return port == whois_port || port == das_port; }

} // namespace

extern "C" {

void quon_search_whoisdas(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t n = payload.size();
    const uint16_t destination = quon::destination_port_of(packet);
    if (!service_port(quon::source_port_of(packet)) && !service_port(destination)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (n < min_length || !payload.matches(n - 2, "\r\n")) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const std::string_view query = payload.text(0, n - 2);
    if (!quon_valid_hostname(query.data(), query.size())) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_WHOIS_DAS, 0, QUON_CONFIDENCE_DPI);
    if (service_port(destination))
        quon_set_flow_host_name(flow, query.data(), query.size(), QUON_HOST_CLEAN_TEXT);
}

void quon_register_whoisdas_dissector(quon_module *module) {
    quon_add_dissector("Whois-DA", module, quon_search_whoisdas,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_WHOIS_DAS);
    // Queries go to the service ports only.
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                        {whois_port, das_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_WHOIS_DAS, &gate);
}

} // extern "C"
