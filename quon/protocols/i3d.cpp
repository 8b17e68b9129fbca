// i3D.net's game-server network over UDP. Its datagrams are at least 74
// bytes and open either with 00 01 or 00 02 followed by 00 46 00 03 CF A8,
// or with 90 67 or 90 78 and carry 00 03 CF A9 at offset 8 and the
// header-extension marker BE DE 00 03 at offset 12.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_length = 74;
constexpr uint8_t session_tail[] = {0x00, 0x46, 0x00, 0x03, 0xCF, 0xA8};
constexpr uint8_t media_marker[] = {0x00, 0x03, 0xCF, 0xA9, 0xBE, 0xDE, 0x00, 0x03};

bool i3d_match(const quon::packet_reader &payload) {
    if (payload.size() < min_length)
        return false;
    const uint16_t word = payload.be16(0);
    if ((word == 0x0001 || word == 0x0002) && quon::game::bytes_at(payload, 2, session_tail))
        return true;
    return (word == 0x9067 || word == 0x9078) && quon::game::bytes_at(payload, 8, media_marker);
}

} // namespace

extern "C" {

void quon_search_i3d(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(i3d_match(quon::payload_of(module))),
                      QUON_PROTO_I3D);
}

void quon_register_i3d_dissector(quon_module *module) {
    quon_add_dissector("i3D", module, quon_search_i3d, quon::game::udp_mask, 1, QUON_PROTO_I3D);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 74, QUON_GATE_EXCLUDE), {0x00, 0x90}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_I3D, &gate);
}

} // extern "C"
