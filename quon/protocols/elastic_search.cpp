// Elasticsearch's transport protocol, spoken between the nodes of a
// cluster (port 9300 by default). Every message opens with the bytes "ES"
// and the big-endian length of what follows the 6-byte header; a segment
// holds at least the message it starts.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr std::string_view marker = "ES";
constexpr size_t header_length = 6;

} // namespace

extern "C" {

void quon_search_elastic_search(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    // Computed in 64 bits: a length near 2^32 never wraps into a match.
    const uint64_t announced = static_cast<uint64_t>(payload.be32(2)) + header_length;
    if (payload.size() >= header_length && payload.starts_with(marker) &&
        payload.size() >= announced) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ELASTICSEARCH, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_elastic_search_dissector(quon_module *module) {
    quon_add_dissector("Elasticsearch", module, quon_search_elastic_search,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ELASTICSEARCH);
    // Anything else is excluded at once.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE), {'E'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ELASTICSEARCH, &gate);
}

} // extern "C"
