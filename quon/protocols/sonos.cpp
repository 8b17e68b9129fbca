// Sonos speakers on the local network: 48-byte datagrams on port 12301
// between players, and the controller's exchanges with port 7080, which
// are short (below 200 bytes) or of 1001 to 1099 bytes. Both only to a
// private (not public, not multicast) IPv4 address, since players never
// talk this way across the internet.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t player_port = 12301;
constexpr size_t player_length = 48;
constexpr uint16_t controller_port = 7080;

bool is_multicast(uint32_t address) { return (address >> 28) == 0xE; }

bool sonos(const quon_packet_view &packet, const quon::packet_reader &payload) {
    const uint32_t destination = quon::ip_header_of(packet).be32(16);
    if (!packet.ipv4_header || quon_ipv4_is_public(destination) || is_multicast(destination))
        return false;
    const size_t n = payload.size();
    if (n == player_length && quon::either_port_is(packet, player_port))
        return true;
    return quon::destination_port_of(packet) == controller_port &&
           (n < 200 || (n >= 1001 && n <= 1099));
}

} // namespace

extern "C" {

void quon_search_sonos(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (sonos(packet, quon::payload_of(packet))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_SONOS, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_sonos_dissector(quon_module *module) {
    quon_add_dissector("Sonos", module, quon_search_sonos,
                       QUON_SELECT_IPV4_UDP_PAYLOAD, 1,
                       QUON_PROTO_SONOS);
    // The player and controller ports.
    constexpr quon_dissector_gate gate =
        quon_gate_ports({}, {player_port, controller_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SONOS, &gate);
}

} // extern "C"
