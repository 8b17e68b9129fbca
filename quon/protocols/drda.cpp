// DRDA, the distributed relational database architecture of DB2 and
// Apache Derby.
//
// A DRDA message is a chain of data stream structures (DSS). Each opens
// with a 6-byte header: its length (2 bytes), the magic 0xD0, a format
// byte and a correlation id, followed by the DDM command's own length
// (2 bytes), which is the DSS length less those 6. A segment is DRDA when
// its first DSS is well formed and either reaches the segment's end or
// starts a chain of well-formed structures that ends exactly there.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t minimum_length = 10;
constexpr size_t header_length = 6;
constexpr uint8_t dss_magic = 0xd0;

// The DSS at `offset` has the magic and a DDM length 6 below its own.
bool is_dss_header(const quon::packet_reader &payload, size_t offset) {
    return payload.has(offset, 8) && payload.u8(offset + 2) == dss_magic &&
           payload.be16(offset) == static_cast<uint64_t>(payload.be16(offset + 6)) + header_length;
}

bool is_dss_chain(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < minimum_length || !is_dss_header(payload, 0))
        return false;
    uint64_t offset = payload.be16(0);
    if (offset >= n)
        return true;
    // Every length is at least 6, so the walk always moves forward.
    while (offset + minimum_length <= n) {
        if (!is_dss_header(payload, offset))
            return false;
        offset += payload.be16(offset);
        if (offset == n)
            return true;
    }
    return false;
}

} // namespace

extern "C" {

void quon_search_drda(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_dss_chain(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_DRDA, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_drda_dissector(quon_module *module) {
    quon_add_dissector("DRDA", module, quon_search_drda,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_DRDA);
    // A shorter payload excludes at once.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_DRDA, &gate);
}

} // extern "C"
