// Path of Exile over TCP. Its client messages open with 00, 03 00 at
// offset 1 and 02 00 at offset 7. A 19-byte message carries 00 00 00 40
// at offset 14; a message of 26 to 49 bytes has 00 at offset 6, four zero
// bytes eight from its end and ends with 40 00 00 01.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr uint8_t version[] = {0x03, 0x00};
constexpr uint8_t kind[] = {0x02, 0x00};
constexpr size_t short_length = 19;
constexpr uint8_t short_marker[] = {0x00, 0x00, 0x00, 0x40};
constexpr size_t min_long_length = 26;
constexpr size_t max_long_length = 49;
constexpr uint8_t long_end[] = {0x40, 0x00, 0x00, 0x01};

bool path_of_exile_match(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < short_length || payload.u8(0) != 0x00 || !quon::game::bytes_at(payload, 1, version) ||
        !quon::game::bytes_at(payload, 7, kind))
        return false;
    if (n == short_length)
        return quon::game::bytes_at(payload, 14, short_marker);
    return n >= min_long_length && n <= max_long_length && payload.u8(6) == 0x00 &&
           payload.be32(n - 8) == 0 && quon::game::bytes_at(payload, n - 4, long_end);
}

} // namespace

extern "C" {

void quon_search_path_of_exile(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(path_of_exile_match(quon::payload_of(module))),
                      QUON_PROTO_PATHOFEXILE);
}

void quon_register_path_of_exile_dissector(quon_module *module) {
    quon_add_dissector("PathofExile", module, quon_search_path_of_exile, quon::game::tcp_mask, 1,
                       QUON_PROTO_PATHOFEXILE);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, short_length, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_PATHOFEXILE, &gate);
}

} // extern "C"
