// The Elder Scrolls Online over TCP: the client's large login messages
// (600 bytes or more) are framed by a 32-bit length of what follows and
// carry the marker 8B C7 9C 01.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_length = 600;
constexpr uint8_t login_marker[] = {0x8B, 0xC7, 0x9C, 0x01};

bool teso_match(const quon::packet_reader &payload) {
    const uint64_t n = payload.size();
    if (n < min_length || payload.be32(0) + uint64_t{4} != n)
        return false;
    return quon_find_bytes(payload.data(), payload.size(), login_marker, sizeof(login_marker)) !=
           nullptr;
}

} // namespace

extern "C" {

void quon_search_teso(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(teso_match(quon::payload_of(module))),
                      QUON_PROTO_TES_ONLINE);
}

void quon_register_teso_dissector(quon_module *module) {
    quon_add_dissector("TES_Online", module, quon_search_teso, quon::game::tcp_mask, 1,
                       QUON_PROTO_TES_ONLINE);
    // A login message is long, and its length word fits three bytes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TES_ONLINE, &gate);
}

} // extern "C"
