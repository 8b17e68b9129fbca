// MGCP (RFC 3435) commands over UDP. A command line is the verb, the
// transaction id, the endpoint name and the protocol version "MGCP 1.0",
// separated by blanks; the datagram ends with a line end. The endpoint's
// domain part (after '@', or the whole name) becomes the flow's host name.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr size_t min_payload = 8;
constexpr std::string_view verbs[] = {"AUEP", "AUCX", "CRCX", "DLCX", "EPCF",
                                      "MDCX", "NTFY", "RQNT", "RSIP"};
constexpr size_t verb_length = 4;
constexpr std::string_view version = "MGCP ";

bool starts_with_verb(const quon::packet_reader &payload) {
    if (payload.u8(verb_length) != ' ')
        return false;
    for (const std::string_view verb : verbs) {
        if (payload.starts_with(verb))
            return true;
    }
    return false;
}

// True for an MGCP command line, with its endpoint name.
bool mgcp_command(const quon::packet_reader &payload, std::string_view &endpoint) {
    constexpr size_t npos = quon::packet_reader::npos;
    const size_t n = payload.size();
    if (n < min_payload)
        return false;
    const uint8_t last = payload.u8(n - 1);
    if ((last != '\r' && last != '\n') || !starts_with_verb(payload))
        return false;
    const size_t transaction_end = payload.find(static_cast<uint8_t>(' '), verb_length + 1);
    if (transaction_end == npos)
        return false;
    const size_t endpoint_start = transaction_end + 1;
    const size_t endpoint_end = payload.find(static_cast<uint8_t>(' '), endpoint_start);
    if (endpoint_end == npos)
        return false;
    // The version is compared over what the datagram still holds of it.
    const size_t rest = n - (endpoint_end + 1);
    const size_t compared = rest < version.size() ? rest : version.size();
    if (!payload.matches(endpoint_end + 1, version.substr(0, compared)))
        return false;
    endpoint = payload.text(endpoint_start, endpoint_end - endpoint_start);
    return true;
}

} // namespace

extern "C" {

void quon_search_mgcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    std::string_view endpoint;
    if (!mgcp_command(payload, endpoint)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_MGCP, 0, QUON_CONFIDENCE_DPI);
    const size_t at = endpoint.find('@');
    const std::string_view host = at == std::string_view::npos ? endpoint : endpoint.substr(at + 1);
    quon_set_flow_host_name(flow, host.data(), host.size(),
                            QUON_HOST_CLEAN_TEXT);
}

void quon_register_mgcp_dissector(quon_module *module) {
    quon_add_dissector("MGCP", module, quon_search_mgcp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_MGCP);
    // The first letters of the command verbs.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, 8, QUON_GATE_EXCLUDE),
                              {'A', 'C', 'D', 'E', 'M', 'N', 'R'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MGCP, &gate);
}

} // extern "C"
