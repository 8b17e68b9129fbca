// Gearman, a job-queue protocol between clients, workers and the job
// server.
//
// Binary packets open with a magic of a NUL and "REQ" (client or worker
// to server) or "RES" (server to them), then a 4-byte type and a 4-byte
// data length: a whole header is 12 bytes, and every packet carries at
// least one byte more.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t minimum_length = 13;
constexpr char request_magic[] = {'\0', 'R', 'E', 'Q'};
constexpr char response_magic[] = {'\0', 'R', 'E', 'S'};

bool is_gearman_packet(const quon::packet_reader &payload) {
    return payload.size() >= minimum_length &&
           (payload.matches(0, request_magic, sizeof(request_magic)) ||
            payload.matches(0, response_magic, sizeof(response_magic)));
}

} // namespace

extern "C" {

void quon_search_gearman(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_gearman_packet(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_GEARMAN, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_gearman_dissector(quon_module *module) {
    quon_add_dissector("Gearman", module, quon_search_gearman,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_GEARMAN);
    // Both magics open with a zero byte; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_GEARMAN, &gate);
}

} // extern "C"
