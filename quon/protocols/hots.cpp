// Heroes of the Storm over UDP and IPv4, on Blizzard's game ports (1119,
// 1120, 3724, 6113). Its datagrams of 20 to 122 bytes carry 40 00 at
// offset 14, and open either with a kind byte 03 or 34 at offset 2 (and
// 00 at 3) or with fourteen zero bytes.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr uint16_t game_ports[] = {1119, 1120, 3724, 6113};
constexpr size_t min_length = 20;
constexpr size_t max_length = 122;
constexpr uint8_t marker[] = {0x40, 0x00};
constexpr size_t zero_opening = 14;

bool hots_match(const quon_packet_view &view) {
    bool on_game_port = false;
    for (uint16_t port : game_ports)
        on_game_port = on_game_port || quon::either_port_is(view, port);
    const quon::packet_reader payload = quon::payload_of(view);
    if (!on_game_port || payload.size() < min_length || payload.size() > max_length ||
        !quon::game::bytes_at(payload, 14, marker))
        return false;
    const uint8_t kind = payload.u8(2);
    if ((kind == 0x03 || kind == 0x34) && payload.u8(3) == 0x00)
        return true;
    for (size_t i = 0; i < zero_opening; i++)
        if (payload.u8(i) != 0)
            return false;
    return true;
}

} // namespace

extern "C" {

void quon_search_hots(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(hots_match(quon::packet_of(module))),
                      QUON_PROTO_HEROES_OF_THE_STORM);
}

void quon_register_hots_dissector(quon_module *module) {
    quon_add_dissector("HOTS", module, quon_search_hots, quon::game::ipv4_udp_mask, 1,
                       QUON_PROTO_HEROES_OF_THE_STORM);
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_min_payload({}, 20, QUON_GATE_EXCLUDE), {1119, 1120, 3724, 6113},
                        QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_HEROES_OF_THE_STORM, &gate);
}

} // extern "C"
