// Epic Games' online services over UDP. The first datagram of a flow is at
// least 34 bytes, with bit 08 of its fourth byte clear and bytes 10 to 33
// zero; its leading 32-bit word is remembered with its direction. The
// answer comes from the other side and repeats that word with bit 08 set.
// Packets of the first packet's direction are let pass while the flow has
// at most three packets with payload.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

using quon::game::verdict;

constexpr size_t min_request_length = 34;
constexpr size_t zero_from = 10;
constexpr size_t min_reply_length = 5;
constexpr uint32_t reply_bit = 0x08;
constexpr uint16_t waiting_packets = 3;

verdict first_packet_verdict(quon_flow *flow, const quon_packet_view &view,
                             const quon::packet_reader &payload) {
    if (payload.size() < min_request_length || (payload.u8(3) & reply_bit) != 0)
        return verdict::exclude;
    for (size_t i = zero_from; i < min_request_length; i++)
        if (payload.u8(i) != 0)
            return verdict::exclude;
    quon_udp_state &udp = flow->l4.udp;
    udp.epicgames_first_word = payload.be32(0);
    udp.epicgames_first_direction = view.direction;
    udp.dissector_marks |= quon_udp_state_in_use;
    return verdict::wait;
}

verdict epicgames_verdict(quon_flow *flow, const quon_packet_view &view) {
    const quon::packet_reader payload = quon::payload_of(view);
    if (flow->payload_packets == 1)
        return first_packet_verdict(flow, view, payload);
    const quon_udp_state &udp = flow->l4.udp;
    if (view.direction == udp.epicgames_first_direction)
        return flow->payload_packets <= waiting_packets ? verdict::wait : verdict::exclude;
    return quon::game::match_or_exclude(payload.size() >= min_reply_length &&
                                        payload.be32(0) == (udp.epicgames_first_word | reply_bit));
}

} // namespace

extern "C" {

void quon_search_epicgames(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow, epicgames_verdict(flow, quon::packet_of(module)),
                      QUON_PROTO_EPICGAMES);
}

void quon_register_epicgames_dissector(quon_module *module) {
    quon_add_dissector("EpicGames", module, quon_search_epicgames, quon::game::udp_mask, 1,
                       QUON_PROTO_EPICGAMES);
}

} // extern "C"
