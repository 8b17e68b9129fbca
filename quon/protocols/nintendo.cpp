// Nintendo's online play over UDP: datagrams of at least 49 bytes opening
// with the five bytes 32 AB 98 64 02 (the peer-to-peer layer's magic and
// its version).

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_length = 49;
constexpr uint8_t opening[] = {0x32, 0xAB, 0x98, 0x64, 0x02};

} // namespace

extern "C" {

void quon_search_nintendo(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(payload.size() >= min_length &&
                                                   quon::game::bytes_at(payload, 0, opening)),
                      QUON_PROTO_NINTENDO);
}

void quon_register_nintendo_dissector(quon_module *module) {
    quon_add_dissector("Nintendo", module, quon_search_nintendo, quon::game::udp_mask, 1,
                       QUON_PROTO_NINTENDO);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {opening[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NINTENDO, &gate);
}

} // extern "C"
