// The Apple Filing Protocol over TCP, carried by the Data Stream Interface
// (DSI). Every DSI message opens with a 16-byte header: flags (0 request,
// 1 reply), command (1 CloseSession to 8 Attention), a request id, an
// error code or write offset, the big-endian length of the data that
// follows (at offset 8) and four reserved zero bytes. A segment holds at
// least the header and the data it announces. AFP's first messages
// (OpenSession, GetStatus and their replies) are small, so a long payload
// is not taken for a header: the flow is watched for its first few
// payload packets instead.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 16;
constexpr size_t longest_first_message = 128;
constexpr uint16_t max_waiting_packets = 5;
constexpr uint8_t last_flags = 1;
constexpr uint8_t first_command = 1;
constexpr uint8_t last_command = 8;

} // namespace

extern "C" {

void quon_search_afp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t length = payload.size();
    if (length < header_length) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (length > longest_first_message) {
        if (flow->payload_packets > max_waiting_packets)
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    // Computed in 64 bits: a data length near 2^32 never wraps into a match.
    const uint64_t announced = static_cast<uint64_t>(payload.be32(8)) + header_length;
    if (payload.u8(0) <= last_flags && payload.u8(1) >= first_command &&
        payload.u8(1) <= last_command && payload.be32(12) == 0 && length >= announced) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_AFP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_afp_dissector(quon_module *module) {
    quon_add_dissector("AFP", module, quon_search_afp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_AFP);
    // A payload shorter than the header excludes at once.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_AFP, &gate);
}

} // extern "C"
