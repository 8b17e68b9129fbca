// The Steam Datagram Relay's ping probes over UDP: datagrams of at least
// 100 bytes with the text "sdping" at offset 2.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_length = 100;

} // namespace

extern "C" {

void quon_search_steam_datagram_relay(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    quon::game::apply(
        module, flow,
        quon::game::match_or_exclude(payload.size() >= min_length && payload.matches(2, "sdping")),
        QUON_PROTO_STEAMDATAGRAMRELAY);
}

void quon_register_steam_datagram_relay_dissector(quon_module *module) {
    quon_add_dissector("SteamDatagramRelay", module, quon_search_steam_datagram_relay,
                       quon::game::udp_mask, 1, QUON_PROTO_STEAMDATAGRAMRELAY);
    // Shorter than a ping is not a relay.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_STEAMDATAGRAMRELAY, &gate);
}

} // extern "C"
