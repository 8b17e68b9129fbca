// Packet parsing: from the IP header to the transport header and the
// payload, into the module's packet view.
//
// Every length the parser uses comes from the packet and is checked against
// the bytes that were really captured before anything is read through it:
// a short or inconsistent packet is "unusable" (1), never an out-of-bounds
// read. Later IPv4 and IPv6 fragments are unusable too, since their payload
// starts in the middle of a transport message.

#include "quon/core/packet.h"
#include "quon/core/tcp_fingerprint.h"

#include <cstring>

using quon::packet_reader;

namespace {

constexpr size_t ipv4_min_header = 20;
constexpr size_t ipv6_header = 40;

// IPv6 extension headers that share the (next header, length in 8-byte units
// beyond the first) layout.
constexpr uint8_t ipv6_hop_by_hop = 0;
constexpr uint8_t ipv6_routing = 43;
constexpr uint8_t ipv6_fragment = 44;
constexpr uint8_t ipv6_no_next_header = 59;
constexpr uint8_t ipv6_destination_options = 60;
constexpr uint8_t ipv6_mobility = 135;

constexpr uint8_t locate_refuse_ipv6 = 0x01;
constexpr uint8_t locate_refuse_ipv4 = 0x02;

void reset_view(quon_packet_view &view, uint64_t time_ms, const uint8_t *packet, uint16_t length,
                quon_input_info *input_info) {
    view.input_info = input_info;
    view.time_ms = time_ms;
    view.packet_length = length;
    view.ipv4_header = packet;
    view.ipv6_header = nullptr;
    view.tcp_header = nullptr;
    view.udp_header = nullptr;
    view.payload = nullptr;
    view.payload_length = 0;
    view.line_count = 0;
    view.lines_parsed = 0;
    view.empty_line_seen = 0;
    quon_clear_header_slots(&view);
}

} // namespace

extern "C" {

bool quon_ipv4_header_valid(quon_module *, const uint8_t *header, uint16_t length) {
    const packet_reader ip(header, length);
    const size_t header_length = static_cast<size_t>(ip.u8(0) & 0x0F) * 4;
    // The header itself must have been captured, and only a first fragment
    // (offset 0) carries the transport header, whatever the transport.
    if (ip.truncated() || header_length > length)
        return false;
    if ((ip.be16(6) & 0x1FFF) != 0)
        return false;
    if (ip.u8(9) != quon_ip_udp)
        return true;
    const uint16_t total_length = ip.be16(2);
    return total_length <= length && total_length >= header_length;
}

int quon_walk_ipv6_extensions(uint16_t remaining, const uint8_t **l4, uint16_t *l4_length,
                              uint8_t *next_header) {
    if (!l4 || !*l4 || !l4_length || !next_header)
        return 1;
    // `remaining` counts the captured bytes from *l4 on, `*l4_length` what
    // the IPv6 header says is left; every step must fit both.
    while (remaining > 1) {
        const packet_reader here(*l4, remaining);
        size_t step;
        switch (*next_header) {
        case ipv6_hop_by_hop:
        case ipv6_routing:
        case ipv6_destination_options:
        case ipv6_mobility:
            if (*l4_length <= 1)
                return 1;
            step = (static_cast<size_t>(here.u8(1)) + 1) * 8;
            if (step > remaining || step > *l4_length)
                return 1;
            *next_header = here.u8(0);
            break;
        case ipv6_fragment:
            step = 8;
            if (step > remaining || step > *l4_length)
                return 1;
            *next_header = here.u8(0);
            if ((here.be16(2) >> 3) != 0)
                return 1; // a later fragment
            break;
        case ipv6_no_next_header:
            return 1;
        default:
            return 0;
        }
        *l4 += step;
        remaining = static_cast<uint16_t>(remaining - step);
        *l4_length = static_cast<uint16_t>(*l4_length - step);
    }
    return 0;
}

int quon_locate_l4(quon_module *module, const uint8_t *packet, uint16_t length,
                   const uint8_t **l4_out, uint16_t *l4_length_out, uint8_t *protocol_out,
                   uint8_t flags) {
    if (!packet || length < ipv4_min_header)
        return 1;
    const packet_reader ip(packet, length);
    const uint8_t version = ip.u8(0) >> 4;
    const uint8_t *l4 = nullptr;
    uint16_t l4_length = 0;
    uint8_t protocol = 0;

    if (version == 4) {
        const size_t header_length = static_cast<size_t>(ip.u8(0) & 0x0F) * 4;
        if (header_length <= 16 || (flags & locate_refuse_ipv4) ||
            !quon_ipv4_header_valid(module, packet, length))
            return 1;
        const uint16_t total_length = ip.be16(2);
        const size_t effective =
            (total_length == 0 || total_length > length) ? length : total_length;
        l4 = packet + header_length; // header_length <= length was checked
        l4_length = effective > header_length ? static_cast<uint16_t>(effective - header_length) : 0;
        protocol = ip.u8(9);
    } else if (version == 6) {
        if (length < ipv6_header || (flags & locate_refuse_ipv6))
            return 1;
        const uint16_t payload_length = ip.be16(4);
        if (payload_length > length - ipv6_header)
            return 1;
        l4 = packet + ipv6_header;
        l4_length = payload_length;
        protocol = ip.u8(6);
        if (quon_walk_ipv6_extensions(static_cast<uint16_t>(length - ipv6_header), &l4, &l4_length,
                                      &protocol) != 0)
            return 1;
    } else {
        return 1;
    }

    if (l4_out)
        *l4_out = l4;
    if (l4_length_out)
        *l4_length_out = l4_length;
    if (protocol_out)
        *protocol_out = protocol;
    return 0;
}

int quon_find_l4(const uint8_t *packet, uint16_t length, const uint8_t **l4_out,
                 uint16_t *l4_length_out, uint8_t *protocol_out, uint8_t flags) {
    return quon_locate_l4(nullptr, packet, length, l4_out, l4_length_out, protocol_out, flags);
}

} // extern "C"

int quon_parse_packet(quon_module *module, quon_flow *flow, quon_transport_state *,
                      uint64_t time_ms, const uint8_t *packet, uint16_t length,
                      quon_input_info *input_info) {
    if (!module || !flow || length < ipv4_min_header)
        return 1;
    quon_packet_view &view = quon::packet_of(module);
    reset_view(view, time_ms, packet, length, input_info);
    if (!packet)
        return 1;

    const packet_reader ip(packet, length);
    const uint8_t version = ip.u8(0) >> 4;
    if (version == 4) {
        if ((ip.u8(0) & 0x0F) < 5)
            return 1;
    } else if (version == 6) {
        if (length < ipv6_header)
            return 1;
        view.ipv6_header = packet;
        view.ipv4_header = nullptr;
    } else {
        view.ipv4_header = nullptr;
        return 1;
    }

    const uint8_t *l4 = nullptr;
    uint16_t l4_length = 0;
    uint8_t protocol = 0;
    if (quon_locate_l4(module, packet, length, &l4, &l4_length, &protocol, 0) != 0)
        return 1;
    // The first usable packet fixes the flow's transport; a packet of
    // another transport cannot belong to the same flow's state.
    if (flow->l4_protocol != 0 && flow->l4_protocol != protocol)
        return 1;

    const packet_reader transport(l4, l4_length);
    switch (protocol) {
    case quon_ip_icmp:
    case quon_ip_icmpv6:
        if (l4_length < 8)
            return 1;
        view.payload = l4;
        view.payload_length = l4_length;
        break;
    case quon_ip_tcp: {
        if (l4_length < 20)
            return 1;
        view.tcp_header = l4;
        const size_t data_offset = transport.u8(12) >> 4;
        const size_t header_length = data_offset * 4;
        if (data_offset < 5 || header_length > l4_length)
            return 1;
        const uint8_t tcp_flags = transport.u8(13);
        if ((tcp_flags & (quon_tcp_syn | quon_tcp_ack)) == quon_tcp_syn &&
            module->config.tcp_fingerprint)
            quon_compute_tcp_fingerprint(module, flow, ip, transport.first(header_length));
        view.payload = l4 + header_length;
        view.payload_length = static_cast<uint16_t>(l4_length - header_length);
        break;
    }
    case quon_ip_udp:
        if (l4_length < 8)
            return 1;
        view.udp_header = l4;
        view.payload = l4 + 8;
        view.payload_length = static_cast<uint16_t>(l4_length - 8);
        break;
    default:
        view.payload = l4;
        view.payload_length = l4_length;
        break;
    }
    flow->l4_protocol = protocol;
    return 0;
}

quon_selection_mask quon_packet_selection_mask(const quon_packet_view *packet) {
    quon_selection_mask mask = QUON_SELECT_ANY_TRANSPORT;
    if (!packet)
        return mask;
    if (packet->ipv4_header)
        mask |= QUON_SELECT_IPV4 | QUON_SELECT_IPV4_OR_IPV6;
    else if (packet->ipv6_header)
        mask |= QUON_SELECT_IPV6 | QUON_SELECT_IPV4_OR_IPV6;
    if (packet->tcp_header)
        mask |= QUON_SELECT_TCP | QUON_SELECT_TCP_OR_UDP;
    else if (packet->udp_header)
        mask |= QUON_SELECT_UDP | QUON_SELECT_TCP_OR_UDP;
    if (packet->payload_length > 0)
        mask |= QUON_SELECT_PAYLOAD;
    if (!packet->retransmission)
        mask |= QUON_SELECT_NO_RETRANSMISSION;
    return mask;
}
