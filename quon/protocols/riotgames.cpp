// Riot Games over UDP: datagrams of at least 9 bytes that end with
// AA AA AA AA BB BB BB BB, or 53-byte ones that carry the two words
// 3C B1 1F 2D and EA 23 46 0C at offsets 45 and 49.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_trailer_length = 9;
constexpr uint8_t trailer[] = {0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB};
constexpr size_t marked_length = 53;
constexpr uint8_t marks[] = {0x3C, 0xB1, 0x1F, 0x2D, 0xEA, 0x23, 0x46, 0x0C};

bool riotgames_match(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n >= min_trailer_length && quon::game::bytes_at(payload, n - sizeof(trailer), trailer))
        return true;
    return n == marked_length && quon::game::bytes_at(payload, 45, marks);
}

} // namespace

extern "C" {

void quon_search_riotgames(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(riotgames_match(quon::payload_of(module))),
                      QUON_PROTO_RIOTGAMES);
}

void quon_register_riotgames_dissector(quon_module *module) {
    quon_add_dissector("RiotGames", module, quon_search_riotgames, quon::game::udp_mask, 1,
                       QUON_PROTO_RIOTGAMES);
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, min_trailer_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_RIOTGAMES, &gate);
}

} // extern "C"
