// League of Legends: Wild Rift over UDP. A 22-byte datagram opening
// 01 02 C8 41 and ending "A0B1" names it at once. Otherwise the flow must
// first carry the 69-byte announcement that opens 04 00 00 00, which the
// flow remembers; a 359-byte datagram opening 10 00 00 00 after it names
// the flow.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

using quon::game::verdict;

constexpr size_t hello_length = 22;
constexpr uint8_t hello_opening[] = {0x01, 0x02, 0xC8, 0x41};
constexpr size_t announcement_length = 69;
constexpr uint8_t announcement_opening[] = {0x04, 0x00, 0x00, 0x00};
constexpr size_t follow_up_length = 359;
constexpr uint8_t follow_up_opening[] = {0x10, 0x00, 0x00, 0x00};

verdict lol_wild_rift_verdict(quon_flow *flow, const quon::packet_reader &payload) {
    quon_udp_state &udp = flow->l4.udp;
    switch (payload.size()) {
    case hello_length:
        return quon::game::match_or_exclude(quon::game::bytes_at(payload, 0, hello_opening) &&
                                            payload.matches(18, "A0B1"));
    case announcement_length:
        if (!quon::game::bytes_at(payload, 0, announcement_opening))
            return verdict::exclude;
        udp.lolwildrift_announced = 1;
        udp.dissector_marks |= quon_udp_state_in_use;
        return verdict::wait;
    case follow_up_length:
        return quon::game::match_or_exclude(udp.lolwildrift_announced &&
                                            quon::game::bytes_at(payload, 0, follow_up_opening));
    default:
        return verdict::exclude;
    }
}

} // namespace

extern "C" {

void quon_search_lol_wild_rift(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow, lol_wild_rift_verdict(flow, quon::payload_of(module)),
                      QUON_PROTO_LOLWILDRIFT);
}

void quon_register_lol_wild_rift_dissector(quon_module *module) {
    quon_add_dissector("LoLWildRift", module, quon_search_lol_wild_rift, quon::game::udp_mask, 1,
                       QUON_PROTO_LOLWILDRIFT);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 22, QUON_GATE_EXCLUDE), {0x01, 0x04, 0x10}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_LOLWILDRIFT, &gate);
}

} // extern "C"
