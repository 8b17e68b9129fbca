// Tencent's games over TCP. Messages over 50 bytes open with one of the
// games' fixed headers: 33 66 00 0B 00 0B; 43 66 AA 00 or AA 00 00 00
// with the session marker 10 E6 86 01 at offset 12 or 10; 42 15 F7 87
// with zero bytes at 6 and 7; or a zero 16-bit word, a 16-bit length of
// the bytes that follow it and the zlib header 78 01.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_length = 51;
constexpr uint8_t plain_header[] = {0x33, 0x66, 0x00, 0x0B, 0x00, 0x0B};
constexpr uint8_t session_header[] = {0x43, 0x66, 0xAA, 0x00};
constexpr uint8_t short_session_header[] = {0xAA, 0x00, 0x00, 0x00};
constexpr uint8_t session_marker[] = {0x10, 0xE6, 0x86, 0x01};
constexpr uint8_t mobile_header[] = {0x42, 0x15, 0xF7, 0x87};
constexpr uint8_t zlib_header[] = {0x78, 0x01};

bool tencent_match(const quon::packet_reader &payload) {
    using quon::game::bytes_at;
    const uint64_t n = payload.size();
    if (n < min_length)
        return false;
    return bytes_at(payload, 0, plain_header) ||
           (bytes_at(payload, 0, session_header) && bytes_at(payload, 12, session_marker)) ||
           (bytes_at(payload, 0, short_session_header) && bytes_at(payload, 10, session_marker)) ||
           (bytes_at(payload, 0, mobile_header) && payload.be16(6) == 0) ||
           (payload.be16(0) == 0 && payload.be16(2) + uint64_t{4} == n &&
            bytes_at(payload, 4, zlib_header));
}

} // namespace

extern "C" {

void quon_search_tencent_games(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(tencent_match(quon::payload_of(module))),
                      QUON_PROTO_TENCENTGAMES);
}

void quon_register_tencent_games_dissector(quon_module *module) {
    quon_add_dissector("TencentGames", module, quon_search_tencent_games, quon::game::tcp_mask, 1,
                       QUON_PROTO_TENCENTGAMES);
    // The five openings.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
        {plain_header[0], session_header[0], short_session_header[0], mobile_header[0], 0x00},
        QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TENCENTGAMES, &gate);
}

} // extern "C"
