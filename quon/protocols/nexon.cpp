// Nexon's games over TCP: a 24-byte message opening 18 00 00 00 64 00 00
// 00 (its own little-endian length, 24, and the type 100), or a 20-byte
// one with 16 3A 99 2E at offset 4.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t login_length = 24;
constexpr uint8_t login_opening[] = {0x18, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00};
constexpr size_t keepalive_length = 20;
constexpr uint8_t keepalive_marker[] = {0x16, 0x3A, 0x99, 0x2E};

bool nexon_match(const quon::packet_reader &payload) {
    if (payload.size() == login_length)
        return quon::game::bytes_at(payload, 0, login_opening);
    return payload.size() == keepalive_length && quon::game::bytes_at(payload, 4, keepalive_marker);
}

} // namespace

extern "C" {

void quon_search_nexon(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(nexon_match(quon::payload_of(module))),
                      QUON_PROTO_NEXON);
}

void quon_register_nexon_dissector(quon_module *module) {
    quon_add_dissector("Nexon", module, quon_search_nexon, quon::game::tcp_mask, 1,
                       QUON_PROTO_NEXON);
    // The keep-alive is the shorter message.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, keepalive_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NEXON, &gate);
}

} // extern "C"
