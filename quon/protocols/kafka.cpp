// Apache Kafka's wire protocol.
//
// A client request is a 4-byte size followed by that many bytes: the API
// key (2 bytes), the API version (2), a correlation id (4) and the client
// id as a 2-byte length and that many bytes of text. The first segment of
// a connection is one whole request with a known API key and version and a
// printable client id.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t size_field = 4;
constexpr size_t client_id_length_offset = 12;
constexpr size_t client_id_offset = 14;
constexpr uint16_t highest_api_key = 74;
constexpr uint16_t highest_api_version = 15;

bool is_request(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < 8 || payload.be32(0) != n - size_field || payload.be16(4) > highest_api_key ||
        payload.be16(6) > highest_api_version || n < client_id_offset)
        return false;
    const uint64_t client_id_length = payload.be16(client_id_length_offset);
    if (client_id_length + 13 >= n)
        return false;
    const quon::packet_reader client_id = payload.sub(client_id_offset, client_id_length);
    return client_id.size() == client_id_length &&
           quon_all_printable(client_id.data(), client_id.size());
}

} // namespace

extern "C" {

void quon_search_kafka(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_request(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_KAFKA, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_kafka_dissector(quon_module *module) {
    quon_add_dissector("Kafka", module, quon_search_kafka,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_KAFKA);
    // The size word counts the bytes after it: under 2^24, so it opens with 0.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 14, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_KAFKA, &gate);
}

} // extern "C"
