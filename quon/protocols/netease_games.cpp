// NetEase Games over UDP: a 12-byte client hello (01, D0 01 at offset 2,
// 00 01 01 01 at offset 8) sent by the flow's initiator, or game datagrams
// opening B3 AF 8D E8 (at least 30 bytes) or 07 08 08 0C (at least 31).

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t hello_length = 12;
constexpr uint8_t hello_kind[] = {0xD0, 0x01};
constexpr uint8_t hello_tail[] = {0x00, 0x01, 0x01, 0x01};
constexpr uint8_t first_opening[] = {0xB3, 0xAF, 0x8D, 0xE8};
constexpr size_t min_first_length = 30;
constexpr uint8_t second_opening[] = {0x07, 0x08, 0x08, 0x0C};
constexpr size_t min_second_length = 31;

bool netease_match(const quon_module *module, const quon_flow *flow,
                   const quon::packet_reader &payload) {
    if (payload.size() == hello_length && quon_packet_from_initiator(module, flow) &&
        payload.u8(0) == 0x01 && quon::game::bytes_at(payload, 2, hello_kind) &&
        quon::game::bytes_at(payload, 8, hello_tail))
        return true;
    if (payload.size() >= min_first_length && quon::game::bytes_at(payload, 0, first_opening))
        return true;
    return payload.size() >= min_second_length && quon::game::bytes_at(payload, 0, second_opening);
}

} // namespace

extern "C" {

void quon_search_netease_games(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(
        module, flow,
        quon::game::match_or_exclude(netease_match(module, flow, quon::payload_of(module))),
        QUON_PROTO_NETEASEGAMES);
}

void quon_register_netease_games_dissector(quon_module *module) {
    quon_add_dissector("NetEaseGames", module, quon_search_netease_games, quon::game::udp_mask, 1,
                       QUON_PROTO_NETEASEGAMES);
    // The hello is the shortest message.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, hello_length, QUON_GATE_EXCLUDE),
                              {0x01, first_opening[0], second_opening[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NETEASEGAMES, &gate);
}

} // extern "C"
