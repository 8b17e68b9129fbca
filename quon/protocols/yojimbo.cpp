// Yojimbo, a game networking library, over UDP: its netcode.io connection
// request is the byte 00 followed by the text "NETCODE " (the start of
// its version string "NETCODE 1.02").

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_length = 9;

} // namespace

extern "C" {

void quon_search_yojimbo(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(payload.size() >= min_length &&
                                                   payload.u8(0) == 0x00 &&
                                                   payload.matches(1, "NETCODE ")),
                      QUON_PROTO_YOJIMBO);
}

void quon_register_yojimbo_dissector(quon_module *module) {
    quon_add_dissector("Yojimbo", module, quon_search_yojimbo, quon::game::udp_mask, 1,
                       QUON_PROTO_YOJIMBO);
    // The netcode opening.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_YOJIMBO, &gate);
}

} // extern "C"
