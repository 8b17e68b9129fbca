// NFS and the ONC RPC services around it: calls to the NFS program
// (100003), its mount service (100005) and the port mapper (100000).
//
// An ONC RPC call carries the transaction id, the message type (0 for a
// call), the RPC version (2), the program, its version and the procedure,
// all as 32-bit big-endian words. Over TCP the call follows a 4-byte
// record mark whose top bit marks the last fragment and whose other bits
// give the fragment's length; a segment is taken when it is one whole
// last fragment.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t minimum_tcp_length = 44;
constexpr size_t minimum_udp_length = 40;
constexpr size_t record_mark_length = 4;
constexpr uint64_t last_fragment = 0x80000000u;
constexpr uint32_t call_message = 0;
constexpr uint32_t rpc_version = 2;
constexpr uint32_t portmapper_program = 100000;
constexpr uint32_t nfs_program = 100003;
constexpr uint32_t mount_program = 100005;
constexpr uint32_t highest_program_version = 4;

bool is_rpc_call(const quon::packet_reader &payload, size_t call) {
    if (!payload.has(call, 20))
        return false;
    const uint32_t program = payload.be32(call + 12);
    return payload.be32(call + 4) == call_message &&
           payload.be32(call + 8) == rpc_version &&
           (program == nfs_program || program == mount_program ||
            program == portmapper_program) &&
           payload.be32(call + 16) <= highest_program_version;
}

bool is_nfs_call(const quon::packet_reader &payload, bool tcp) {
    const size_t n = payload.size();
    if (!tcp)
        return n >= minimum_udp_length && is_rpc_call(payload, 0);
    return n >= minimum_tcp_length && payload.be32(0) == last_fragment + n - record_mark_length &&
           is_rpc_call(payload, record_mark_length);
}

} // namespace

extern "C" {

void quon_search_nfs(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_nfs_call(quon::payload_of(module), module->packet.tcp_header != nullptr)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_NFS, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_nfs_dissector(quon_module *module) {
    quon_add_dissector("NFS", module, quon_search_nfs,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_NFS);
    // The shorter of the two minimums: over TCP the record mark adds 4 bytes.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, minimum_udp_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NFS, &gate);
}

} // extern "C"
