// ZeroMQ's transport protocol, ZMTP.
//
// ZMTP 2 and 3 peers open with a greeting whose first ten bytes are the
// signature: 0xFF, eight bytes of padding and 0x7F; the version and the
// security mechanism follow, often in a later segment. Peers fill the
// padding with the 64-bit number 1, which a ZMTP 1.0 peer reads as the
// length of an empty identity frame.
//
// ZMTP 1.0 peers open with that identity frame itself: a length byte (one
// more than the identity's length), the flags byte 0 (a final frame) and
// the identity, 01 00 when it is empty. A flow is ZMTP 1.0 when the first
// payload of each side is one whole identity frame.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t signature[] = {0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7f};

bool is_identity_frame(const quon::packet_reader &payload) {
    const uint8_t length = payload.u8(0);
    return payload.size() >= 2 && length >= 1 && size_t{length} + 1 == payload.size() &&
           payload.u8(1) == 0x00;
}

} // namespace

extern "C" {

void quon_search_zeromq(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    if (payload.matches(0, signature, sizeof(signature))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ZEROMQ, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    // A ZMTP 1.0 identity as the side's first payload: the other side's
    // first one was one too, or the dissector would have given up.
    const uint8_t side = view.direction & 1;
    if (!is_identity_frame(payload) || flow->payload_packets_by_direction[side] != 1) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (flow->payload_packets_by_direction[side ^ 1] > 0)
        quon_set_flow_protocol(module, flow, QUON_PROTO_ZEROMQ, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_zeromq_dissector(quon_module *module) {
    quon_add_dissector("ZeroMQ", module, quon_search_zeromq,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ZEROMQ);
    // A signature or an identity frame: two bytes at least.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 2, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ZEROMQ, &gate);
}

} // extern "C"
