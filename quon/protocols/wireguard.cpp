// WireGuard over UDP.
//
// Every message starts with a type byte and three zero bytes. The
// handshake initiation (type 1, 148 bytes; 204 in a variant with a larger
// payload) carries the sender's index at offset 4; the response (type 2,
// 92 bytes, or 100 in TunnelBear's variant) and the cookie reply (type 3,
// 64 bytes) carry the initiator's index as their receiver index (offset 8
// and 4); transport data (type 4) names the receiver's index at offset 4,
// which stays the same for all of a direction's data messages. A flow is
// WireGuard when a response or cookie reply answers the initiation's
// index, when an initiation comes on a flow that already carried traffic,
// or when each direction keeps to one index over its transport messages.
// Indexes are compared as the bytes stand (little-endian on the wire).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/vpn_provider.h"

namespace {

constexpr size_t min_message_length = 32;

constexpr uint8_t type_initiation = 1;
constexpr uint8_t type_response = 2;
constexpr uint8_t type_cookie_reply = 3;
constexpr uint8_t type_transport = 4;

// Values of quon_wireguard_state::stage.
constexpr uint8_t stage_none = 0;
constexpr uint8_t stage_initiation = 1; // + the direction value
constexpr uint8_t stage_transport = 3;  // + the direction value
constexpr uint8_t stage_transport_both = 5;

void exclude(quon_module *module, quon_flow *flow) {
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_WIREGUARD);
}

void set_wireguard(quon_module *module, quon_flow *flow, uint16_t sub_protocol) {
    const uint16_t provider = module->config.wireguard_subclassification_by_ip
                                  ? quon_vpn_provider_of(module, flow)
                                  : 0;
    const uint16_t app = provider ? provider : sub_protocol;
    if (app)
        quon_set_flow_protocol(module, flow, app, QUON_PROTO_WIREGUARD, QUON_CONFIDENCE_DPI);
    else
        quon_set_flow_protocol(module, flow, QUON_PROTO_WIREGUARD, 0, QUON_CONFIDENCE_DPI);
}

// A response or cookie reply: it answers an initiation of the other
// direction when its receiver index is that initiation's sender index.
void check_answer(quon_module *module, quon_flow *flow, const quon::packet_reader &payload,
                  size_t receiver_offset, uint16_t sub_protocol) {
    quon_wireguard_state &s = flow->wireguard;
    const uint8_t direction = quon::packet_of(module).direction;
    if (s.stage + direction != 2)
        return;
    if (payload.le32(receiver_offset) == s.index[direction ^ 1])
        set_wireguard(module, flow, sub_protocol);
    else
        exclude(module, flow);
}

} // namespace

extern "C" {

void quon_search_wireguard(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t size = payload.size();
    if (size < min_message_length || payload.u8(1) != 0 || payload.u8(2) != 0 ||
        payload.u8(3) != 0) {
        exclude(module, flow);
        return;
    }
    quon_wireguard_state &s = flow->wireguard;
    const uint8_t direction = quon::packet_of(module).direction;
    const uint8_t other = direction ^ 1;

    switch (payload.u8(0)) {
    case type_initiation:
        if (size != 148 && size != 204)
            break;
        s.index[direction] = payload.le32(4);
        s.stage = static_cast<uint8_t>(stage_initiation + direction);
        if (flow->packets >= 2)
            set_wireguard(module, flow, 0);
        return;
    case type_response:
        if (size != 92 && size != 100)
            break;
        check_answer(module, flow, payload, 8,
                     size == 100 && module->config.wireguard_subclassification_by_ip
                         ? QUON_PROTO_TUNNELBEAR
                         : 0);
        return;
    case type_cookie_reply:
        if (size != 64)
            break;
        check_answer(module, flow, payload, 4, 0);
        return;
    case type_transport: {
        flow->hinted_protocol = QUON_PROTO_WIREGUARD;
        const uint32_t index = payload.le32(4);
        if (s.stage == stage_none) {
            s.index[direction] = index;
            s.stage = static_cast<uint8_t>(stage_transport + direction);
        } else if (s.stage == stage_transport + other) {
            s.index[direction] = index;
            s.stage = stage_transport_both;
        } else if (s.stage == stage_transport_both) {
            if (index == s.index[direction])
                set_wireguard(module, flow, 0);
            else
                exclude(module, flow);
        }
        return;
    }
    default:
        break;
    }
    exclude(module, flow);
}

void quon_register_wireguard_dissector(quon_module *module) {
    quon_add_dissector("WireGuard", module, quon_search_wireguard,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_WIREGUARD);
    // The four message types.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_message_length, QUON_GATE_EXCLUDE),
        {type_initiation, type_response, type_cookie_reply, type_transport}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_WIREGUARD, &gate);
}

} // extern "C"
