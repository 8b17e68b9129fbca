// Spotify: the desktop client's LAN discovery broadcasts "SpotUdp" from
// and to UDP port 57621, and over TCP the client's greeting to an access
// point opens with 00 04 00 00 and carries "R", 0E or 0F, "P" at
// offsets 6 to 8.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t discovery_port = 57621;

bool spotify(const quon_packet_view &packet, const quon::packet_reader &payload) {
    if (packet.udp_header)
        return quon::source_port_of(packet) == discovery_port &&
               quon::destination_port_of(packet) == discovery_port && payload.size() >= 7 &&
               payload.starts_with("SpotUdp");
    if (packet.tcp_header) {
        const uint8_t marker = payload.u8(7);
        return payload.size() >= 9 && payload.be32(0) == 0x00040000u && payload.u8(6) == 'R' &&
               (marker == 0x0E || marker == 0x0F) && payload.u8(8) == 'P';
    }
    return false;
}

} // namespace

extern "C" {

void quon_search_spotify(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (spotify(packet, quon::payload_of(packet))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_SPOTIFY, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_spotify_dissector(quon_module *module) {
    quon_add_dissector("SPOTIFY", module, quon_search_spotify,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SPOTIFY);
    // "SpotUdp" over UDP, a length word opening with zero over TCP.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 7, QUON_GATE_EXCLUDE), {0x00, 'S'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SPOTIFY, &gate);
}

} // extern "C"
