// Gaijin Entertainment's games and launcher over UDP: a 52-byte datagram
// opening 8F FF 00 with 82 FF 00 01 at offset 4, or a datagram over 100
// bytes whose text starts with one of the launcher's event names.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

#include <string_view>

namespace {

constexpr size_t short_length = 52;
constexpr uint8_t short_opening[] = {0x8F, 0xFF, 0x00};
constexpr uint8_t short_marker[] = {0x82, 0xFF, 0x00, 0x01};
constexpr size_t min_event_length = 101;
constexpr std::string_view event_names[] = {"embeddedupdater.", "app.start", "app.stage"};

bool gaijin_match(const quon::packet_reader &payload) {
    if (payload.size() == short_length && quon::game::bytes_at(payload, 0, short_opening) &&
        quon::game::bytes_at(payload, 4, short_marker))
        return true;
    if (payload.size() < min_event_length)
        return false;
    for (std::string_view name : event_names)
        if (payload.starts_with(name))
            return true;
    return false;
}

} // namespace

extern "C" {

void quon_search_gaijin_entertainment(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(gaijin_match(quon::payload_of(module))),
                      QUON_PROTO_GAIJINENTERTAINMENT);
}

void quon_register_gaijin_entertainment_dissector(quon_module *module) {
    quon_add_dissector("GaijinEntertainment", module, quon_search_gaijin_entertainment,
                       quon::game::udp_mask, 1, QUON_PROTO_GAIJINENTERTAINMENT);
    // The short message or an event name, or exclusion.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, short_length, QUON_GATE_EXCLUDE),
                              {short_opening[0], 'e', 'a'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_GAIJINENTERTAINMENT, &gate);
}

} // extern "C"
