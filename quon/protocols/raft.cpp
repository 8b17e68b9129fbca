// The Raft consensus protocol as the C raft library sends it between the
// members of a cluster (dqlite and others): every message opens with a
// 16-byte preamble of two little-endian 64-bit words, the message type (1
// RequestVote, 2 its result, 3 AppendEntries, 4 its result,
// 5 InstallSnapshot, 6 TimeoutNow) and the length of the header that
// follows. A segment that holds just the preamble and header decides at
// once; entries or snapshot data behind the header make the segment
// longer, so a flow whose types stay valid is taken from its third
// payload packet on.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t preamble_length = 16;
constexpr uint64_t first_type = 1;
constexpr uint64_t last_type = 6;
constexpr uint16_t packets_before_trust = 2;

} // namespace

extern "C" {

void quon_search_raft(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint64_t type = payload.le64(0);
    if (payload.size() < preamble_length || type < first_type || type > last_type) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    // The header length is compared with what follows the preamble rather
    // than added to it: a 64-bit length near 2^64 must not wrap into a match.
    if (payload.le64(8) == payload.size() - preamble_length ||
        flow->payload_packets > packets_before_trust)
        quon_set_flow_protocol(module, flow, QUON_PROTO_RAFT, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_raft_dissector(quon_module *module) {
    quon_add_dissector("Raft", module, quon_search_raft,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_RAFT);
    // The preamble's type is a little-endian word of 1 to 6.
    constexpr quon_dissector_gate gate =
        quon_gate_first_byte_range(quon_gate_min_payload({}, preamble_length, QUON_GATE_EXCLUDE),
                                   first_type, last_type, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_RAFT, &gate);
}

} // extern "C"
