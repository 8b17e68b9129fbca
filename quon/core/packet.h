// The engine's per-packet steps before dispatch: parsing a packet into the
// module's view and tracking the flow it belongs to. Packet processing calls
// them in that order; dissectors only read what they leave behind.
#ifndef QUON_CORE_PACKET_H
#define QUON_CORE_PACKET_H

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/lib/packet_reader.h"

// IP protocol numbers the parser and the tracker tell apart.
constexpr uint8_t quon_ip_icmp = 1;
constexpr uint8_t quon_ip_tcp = 6;
constexpr uint8_t quon_ip_udp = 17;
constexpr uint8_t quon_ip_icmpv6 = 58;

// TCP flag bits of the header's 14th byte.
constexpr uint8_t quon_tcp_fin = 0x01;
constexpr uint8_t quon_tcp_syn = 0x02;
constexpr uint8_t quon_tcp_rst = 0x04;
constexpr uint8_t quon_tcp_psh = 0x08;
constexpr uint8_t quon_tcp_ack = 0x10;
constexpr uint8_t quon_tcp_urg = 0x20;

// Rebuilds the module's packet view from `length` bytes that start at the IP
// header. 0 when the packet is usable, 1 when not (too short, malformed, a
// later fragment, or of another transport than the flow's first packet).
int quon_parse_packet(quon_module *module, quon_flow *flow, quon_transport_state *transport,
                      uint64_t time_ms, const uint8_t *packet, uint16_t length,
                      quon_input_info *input_info);

// The per-packet update of the flow after a successful parse: payload
// tracking, direction, TCP handshake and sequence numbers, client and
// server, counters.
void quon_track_connection(quon_module *module, quon_flow *flow, quon_transport_state *transport);

// Empties every named header slot of the view.
void quon_clear_header_slots(quon_packet_view *view);

// The properties a packet offers to the dissectors' selection masks.
quon_selection_mask quon_packet_selection_mask(const quon_packet_view *packet);

// The TCP scan pattern that a segment's flags show, as the text of the
// TCP-issues risk, or NULL. `direction` is the packet's direction value
// after the port comparison: a FIN alone only counts in direction 0.
const char *quon_tcp_scan_text(uint8_t tcp_flags, uint8_t direction);

namespace quon {

inline quon_packet_view &packet_of(quon_module *module) { return module->packet; }
inline const quon_packet_view &packet_of(const quon_module *module) { return module->packet; }

// The current payload, for the dissectors.
inline packet_reader payload_of(const quon_packet_view &packet) {
    return {packet.payload, packet.payload_length};
}
inline packet_reader payload_of(const quon_module *module) {
    return payload_of(packet_of(module));
}

// The fixed IP header of the current packet (20 bytes of IPv4, 40 of IPv6).
inline packet_reader ip_header_of(const quon_packet_view &packet) {
    if (packet.ipv4_header)
        return {packet.ipv4_header, 20};
    if (packet.ipv6_header)
        return {packet.ipv6_header, 40};
    return {};
}

// The transport header of the current packet: the TCP header with its
// options (the parser checked that data offset x 4 bytes are there), the
// 8-byte UDP header.
inline packet_reader tcp_header_of(const quon_packet_view &packet) {
    if (!packet.tcp_header)
        return {};
    return {packet.tcp_header, static_cast<size_t>(packet.tcp_header[12] >> 4) * 4};
}
inline packet_reader udp_header_of(const quon_packet_view &packet) {
    return packet.udp_header ? packet_reader(packet.udp_header, 8) : packet_reader();
}

// The current packet's transport ports in host order; 0 when the packet is
// neither TCP nor UDP.
inline uint16_t source_port_of(const quon_packet_view &packet) {
    const uint8_t *l4 = packet.tcp_header ? packet.tcp_header : packet.udp_header;
    return l4 ? static_cast<uint16_t>(l4[0] << 8 | l4[1]) : 0;
}
inline uint16_t destination_port_of(const quon_packet_view &packet) {
    const uint8_t *l4 = packet.tcp_header ? packet.tcp_header : packet.udp_header;
    return l4 ? static_cast<uint16_t>(l4[2] << 8 | l4[3]) : 0;
}
// The packet's source or destination port is `port` (host order).
inline bool either_port_is(const quon_packet_view &packet, uint16_t port) {
    return source_port_of(packet) == port || destination_port_of(packet) == port;
}

} // namespace quon

#endif
