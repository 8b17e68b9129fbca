// Alibaba Cloud's agent connections over TCP. Every message starts with the
// magic CE FA BE BA; it is either a bare 8-byte heartbeat whose second word
// is not zero, or a framed message whose second word is the length of what
// follows the 8-byte header. Other payloads are waited out for the flow's
// first three payload packets.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t magic[] = {0xCE, 0xFA, 0xBE, 0xBA};
constexpr size_t header_length = 8;
constexpr uint16_t max_waiting_packets = 3;

bool alicloud_message(const quon::packet_reader &payload) {
    if (!payload.matches(0, magic, sizeof(magic)))
        return false;
    if (payload.size() == header_length)
        return payload.be32(4) != 0;
    // In 64 bits: a length near 2^32 never wraps onto a short payload.
    return uint64_t{payload.be32(4)} + header_length == payload.size();
}

} // namespace

extern "C" {

void quon_search_alicloud(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() < header_length) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (alicloud_message(payload)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ALICLOUD, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (flow->payload_packets > max_waiting_packets)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_alicloud_dissector(quon_module *module) {
    quon_add_dissector("AliCloud", module, quon_search_alicloud,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ALICLOUD);
    // A payload shorter than the header excludes at once.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ALICLOUD, &gate);
}

} // extern "C"
