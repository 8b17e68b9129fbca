// Steam's in-home streaming discovery over UDP: broadcasts of at least 40
// bytes that open with FF FF FF FF and the signature 21 4C 5F A0, followed
// by a length-prefixed header and body.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_length = 40;
constexpr uint8_t signature[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x21, 0x4C, 0x5F, 0xA0};

} // namespace

extern "C" {

void quon_search_steam(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(payload.size() >= min_length &&
                                                   quon::game::bytes_at(payload, 0, signature)),
                      QUON_PROTO_STEAM);
}

void quon_register_steam_dissector(quon_module *module) {
    quon_add_dissector("Steam", module, quon_search_steam, quon::game::udp_mask, 1,
                       QUON_PROTO_STEAM);
    // The signature.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                              {signature[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_STEAM, &gate);
}

} // extern "C"
