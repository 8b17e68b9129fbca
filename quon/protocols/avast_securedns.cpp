// Avast's secure-DNS service: DNS queries to the vendor's resolver carry
// the vendor's label in a fixed place.
//
// The client's first datagram is a DNS query whose additional count ends
// in 00, whose name starts with the label "2" and whose second label is
// "securedns" (9 characters): bytes 11..14 are 00 01 32 09 and bytes 15..23
// spell the label. Only the flow's first payload packet is looked at.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr uint8_t label_start[] = {0x00, 0x01, '2', 0x09};
constexpr size_t label_start_offset = 11;
constexpr std::string_view service_label = "securedns";
constexpr size_t service_label_offset = 15;
constexpr size_t min_query = 34;

void search_avast_securedns(quon_module *module, quon_flow *flow) {
    const quon::packet_reader payload = quon::payload_of(module);
    if (flow->payload_packets < 2 && payload.size() >= min_query &&
        payload.matches(label_start_offset, label_start, sizeof(label_start)) &&
        payload.matches_nocase(service_label_offset, service_label)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_AVASTSECUREDNS, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

} // namespace

extern "C" {

void quon_search_avast_securedns(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    search_avast_securedns(module, flow);
}

void quon_register_avast_securedns_dissector(quon_module *module) {
    quon_add_dissector("AVAST SecureDNS", module, quon_search_avast_securedns,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_AVASTSECUREDNS);
    // A datagram shorter than the query excludes at once.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, min_query, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_AVASTSECUREDNS, &gate);
}

} // extern "C"
