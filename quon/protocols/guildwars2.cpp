// Guild Wars 2 over TCP: its login servers speak STS, a text protocol in
// the form of HTTP whose request lines read "P /Sts/Connect STS/1.0" or
// "P /Auth/StartTls STS/1.0", answered by "STS/1.0 400 Success". Only
// messages over 50 bytes are taken.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

#include <string_view>

namespace {

constexpr size_t min_length = 51;
constexpr std::string_view openings[] = {
    "P /Sts/Connect STS/1.0",
    "P /Auth/StartTls STS/1.0",
    "STS/1.0 400 Success",
};

bool guildwars2_match(const quon::packet_reader &payload) {
    if (payload.size() < min_length)
        return false;
    for (std::string_view opening : openings)
        if (payload.starts_with(opening))
            return true;
    return false;
}

} // namespace

extern "C" {

void quon_search_guildwars2(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(guildwars2_match(quon::payload_of(module))),
                      QUON_PROTO_GUILDWARS2);
}

void quon_register_guildwars2_dissector(quon_module *module) {
    quon_add_dissector("GuildWars2", module, quon_search_guildwars2, quon::game::tcp_mask, 1,
                       QUON_PROTO_GUILDWARS2);
    // Anything but a long enough opening excludes at once.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {'P', 'S'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_GUILDWARS2, &gate);
}

} // extern "C"
