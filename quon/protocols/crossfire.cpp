// CrossFire. Its UDP datagrams open with the four bytes C7 D9 19 99. Its
// TCP messages are framed by a start byte F1 and an end byte F2 and carry
// 01 00 00 00 at offset 2; only messages over 100 bytes are taken.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_udp_length = 8;
constexpr uint8_t udp_opening[] = {0xC7, 0xD9, 0x19, 0x99};
constexpr size_t min_tcp_length = 101;
constexpr uint8_t frame_start = 0xF1;
constexpr uint8_t frame_end = 0xF2;
constexpr uint8_t tcp_marker[] = {0x01, 0x00, 0x00, 0x00};

bool crossfire_match(const quon_packet_view &view) {
    const quon::packet_reader payload = quon::payload_of(view);
    const size_t n = payload.size();
    if (!view.tcp_header)
        return n >= min_udp_length && quon::game::bytes_at(payload, 0, udp_opening);
    return n >= min_tcp_length && payload.u8(0) == frame_start && payload.u8(n - 1) == frame_end &&
           quon::game::bytes_at(payload, 2, tcp_marker);
}

} // namespace

extern "C" {

void quon_search_crossfire(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(crossfire_match(quon::packet_of(module))),
                      QUON_PROTO_CROSSFIRE);
}

void quon_register_crossfire_dissector(quon_module *module) {
    quon_add_dissector("Crossfire", module, quon_search_crossfire, quon::game::tcp_or_udp_mask,
                       1, QUON_PROTO_CROSSFIRE);
    // The opening byte of either transport, or exclusion.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_udp_length, QUON_GATE_EXCLUDE),
                              {udp_opening[0], frame_start}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CROSSFIRE, &gate);
}

} // extern "C"
