// Ethereum: the devp2p node network and miners' pool connections.
//
// Over TCP two things are recognised on the first segment. A node's RLPx
// handshake to a listening port (30303 by default, up to 30305 on hosts that
// run several nodes) is a 300-600 byte encrypted blob whose third byte is 4
// (the 0x04 prefix of the uncompressed ephemeral key in the EIP-8 auth
// message, after its two-byte size). Anything else must be a pool's JSON:
// Ethereum stratum speaks "eth1.0" or carries a "worker" member.
//
// Over UDP the node discovery protocol (v4) sends packets of at least 99
// bytes (hash, signature, then the packet type at offset 97: ping 1 to
// ENR response 6) to or from port 30303; discovery is unicast, so a
// datagram to the limited broadcast or to an IPv6 link-local multicast
// group is something else.
//
// A recognised flow leaves its address pair in the mining cache.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/mining.h"

#include <string_view>

namespace {

constexpr size_t tcp_minimum = 11;
constexpr size_t handshake_shortest = 301;
constexpr size_t handshake_longest = 599;
constexpr uint8_t handshake_key_prefix = 4;
constexpr uint16_t first_node_port = 30300;
constexpr uint16_t last_node_port = 30305;

constexpr uint16_t discovery_port = 30303;
constexpr size_t discovery_shortest = 99;
constexpr size_t discovery_longest = 1279;
constexpr size_t discovery_type_offset = 97;
constexpr uint8_t first_discovery_type = 1;
constexpr uint8_t last_discovery_type = 6;

// Both stratum members open with a quote, so one pass over the quotes of the
// payload looks for both.
bool has_stratum_member(const quon::packet_reader &payload) {
    for (size_t at = payload.find(uint8_t{'"'}); at != quon::packet_reader::npos;
         at = payload.find(uint8_t{'"'}, at + 1))
        if (payload.matches(at, "\"eth1.0\"") || payload.matches(at, "\"worker\":"))
            return true;
    return false;
}

bool is_tcp_ethereum(const quon_packet_view &packet, const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < tcp_minimum)
        return false;
    if (n >= handshake_shortest && n <= handshake_longest &&
        payload.u8(2) == handshake_key_prefix) {
        const uint16_t destination = quon::destination_port_of(packet);
        return destination >= first_node_port && destination <= last_node_port;
    }
    return payload.find(uint8_t{'{'}) != quon::packet_reader::npos && has_stratum_member(payload);
}

// The limited broadcast, or an IPv6 destination in ff02:0000::/32.
bool to_broadcast_or_link_multicast(const quon_packet_view &packet) {
    const quon::packet_reader ip = quon::ip_header_of(packet);
    if (packet.ipv4_header)
        return ip.be32(16) == 0xFFFFFFFFu;
    if (packet.ipv6_header)
        return ip.be32(24) == 0xFF020000u;
    return true;
}

bool is_discovery(const quon_packet_view &packet, const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (to_broadcast_or_link_multicast(packet) || n < discovery_shortest ||
        n > discovery_longest || !quon::either_port_is(packet, discovery_port))
        return false;
    const uint8_t type = payload.u8(discovery_type_offset);
    return type >= first_discovery_type && type <= last_discovery_type;
}

} // namespace

extern "C" {

void quon_search_ethereum(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const bool found =
        packet.tcp_header ? is_tcp_ethereum(packet, payload) : is_discovery(packet, payload);
    if (!found) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_ETHEREUM, 0, QUON_CONFIDENCE_DPI);
    quon_remember_mining_pair(module, flow, QUON_PROTO_ETHEREUM);
}

void quon_register_ethereum_dissector(quon_module *module) {
    quon_add_dissector("Ethereum", module, quon_search_ethereum,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ETHEREUM);
    // Both transports exclude anything shorter than the TCP minimum.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, tcp_minimum, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ETHEREUM, &gate);
}

} // extern "C"
