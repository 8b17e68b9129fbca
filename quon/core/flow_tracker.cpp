// Flow tracking: what the engine learns from every usable packet before any
// dissector sees it. The packet gets a direction value (the same for all
// packets going the same way), the TCP handshake and sequence numbers are
// followed (which tells a retransmitted segment), the two ends are named
// client and server once, and the flow's counters grow.
//
// Direction values come from the addresses and, for TCP and UDP, from the
// ports: the side with the lower port sends in direction 1. They say nothing
// about who opened the flow; `initiator_direction` maps them to that.

#include "quon/core/packet.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr uint16_t counter_limit = 65000;

void count(uint16_t &counter) {
    if (counter < counter_limit)
        counter++;
}

// Printable bytes as they are (with TAB, LF, VT, FF, CR), anything else as
// '.', up to the module's limit. An allocation failure only skips this.
void track_payload(const quon_module *module, quon_flow *flow, const quon_packet_view &view) {
    const uint16_t limit = module->payload_track_limit;
    if (limit == 0 || view.payload_length == 0 || !view.payload)
        return;
    if (!flow->payload_track) {
        flow->payload_track = static_cast<uint8_t *>(quon_allocate_memory(limit + 1u));
        if (!flow->payload_track)
            return;
        flow->payload_track_length = 0;
    }
    flow->payload_track_packet_start = flow->payload_track_length;
    for (uint16_t i = 0; i < view.payload_length && flow->payload_track_length < limit; i++) {
        const uint8_t byte = view.payload[i];
        const bool keep = (byte >= 0x20 && byte <= 0x7E) || (byte >= 9 && byte <= 13);
        flow->payload_track[flow->payload_track_length++] = keep ? byte : '.';
    }
}

} // namespace

void quon_hide_tracked_packet(quon_flow *flow) {
    if (!flow || !flow->payload_track)
        return;
    for (uint16_t i = flow->payload_track_packet_start; i < flow->payload_track_length; i++)
        flow->payload_track[i] = '*';
}

namespace {

void raise_tcp_issue(quon_module *module, quon_flow *flow, const char *text) {
    quon_raise_risk(module, flow, QUON_TCP_ISSUES, text);
}

bool all_zero(const uint8_t *bytes, uint16_t length) {
    for (uint16_t i = 0; i < length; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

struct ports {
    uint16_t source;      // host order
    uint16_t destination; // host order
};

ports ports_of(const quon_packet_view &view) {
    quon::packet_reader header;
    if (view.tcp_header)
        header = quon::tcp_header_of(view);
    else if (view.udp_header)
        header = quon::udp_header_of(view);
    else
        return {0, 0};
    return {header.be16(0), header.be16(2)};
}

// Sequence tracking of one TCP segment; marks the view's `retransmission`.
void track_sequence(const quon_module *module, const quon_flow *flow, quon_tcp_state &tcp,
                    quon_packet_view &view, const quon::packet_reader &header) {
    const uint8_t flags = header.u8(13);
    const uint8_t d = view.direction;
    const uint32_t seq = header.be32(4);
    const uint32_t ack = header.be32(8);
    const uint16_t length = view.payload_length;
    const bool syn = flags & quon_tcp_syn;
    const bool has_ack = flags & quon_tcp_ack;

    // Zero-window probes and keep-alives of some stacks: a few zero bytes
    // in an ACK without PSH are not new data.
    if (module->config.tcp_ack_payload_heuristic && has_ack && !(flags & quon_tcp_psh) &&
        length >= 2 && length <= 7 && all_zero(view.payload, length)) {
        view.retransmission = 1;
    } else if (tcp.next_seq[0] == 0 || tcp.next_seq[1] == 0) {
        tcp.next_seq[d] = syn ? seq + 1 : seq + length;
        if (has_ack)
            tcp.next_seq[1 - d] = ack;
    } else if (syn) {
        tcp.next_seq[d] = seq + 1;
        if (has_ack)
            tcp.next_seq[1 - d] = ack;
    } else if (length > 0) {
        // Modulo 2^32: a small step forward is in order, anything else lies
        // behind what was already seen (or implausibly far ahead).
        if (seq - tcp.next_seq[d] <= module->max_sequence_gap) {
            tcp.next_seq[d] = seq + length;
        } else {
            if (tcp.last_payload_length != 0)
                view.retransmission = 1;
            if (tcp.next_seq[d] - seq < length && flow->packets_seen > 1)
                tcp.next_seq[d] = seq + length;
        }
    }
    if (flags & quon_tcp_rst)
        tcp.next_seq[0] = tcp.next_seq[1] = 0;
    tcp.last_payload_length = length;
}

void track_tcp(quon_module *module, quon_flow *flow, quon_tcp_state &tcp,
               quon_packet_view &view) {
    const quon::packet_reader header = quon::tcp_header_of(view);
    const uint8_t flags = header.u8(13);
    const bool syn = flags & quon_tcp_syn;
    const bool ack = flags & quon_tcp_ack;

    if (syn && ack)
        tcp.synack_time_ms = view.time_ms;
    else if (syn)
        tcp.syn_time_ms = view.time_ms;
    else if (ack && tcp.first_ack_time_ms == 0)
        tcp.first_ack_time_ms = view.time_ms;

    const ports p = ports_of(view);
    if (p.source != p.destination)
        view.direction = p.source < p.destination ? 1 : 0;
    if (const char *scan = quon_tcp_scan_text(flags, view.direction))
        raise_tcp_issue(module, flow, scan);

    tcp.flags_seen[view.direction] |= flags;

    if (!view.input_info || view.input_info->handshake_seen == 0) {
        if (syn && !ack) {
            if (tcp.handshake == 0)
                tcp.handshake = quon_handshake_syn;
        } else if (syn && ack) {
            if (tcp.handshake == quon_handshake_syn)
                tcp.handshake |= quon_handshake_synack;
        } else if (ack) {
            if ((tcp.handshake & (quon_handshake_syn | quon_handshake_synack)) ==
                (quon_handshake_syn | quon_handshake_synack))
                tcp.handshake |= quon_handshake_ack;
        }
    }

    track_sequence(module, flow, tcp, view, header);
}

void copy_address(quon_ip_address &out, const quon_packet_view &view, bool source) {
    std::memset(&out, 0, sizeof out);
    const quon::packet_reader ip = quon::ip_header_of(view);
    if (view.ipv4_header)
        ip.copy(source ? 12 : 16, out.bytes, 4);
    else if (view.ipv6_header)
        ip.copy(source ? 8 : 24, out.bytes, 16);
}

// Decides once which side opened the flow: a host hint first, then the
// handshake, then the convention that servers sit on ports below 1024.
void fix_sides(quon_flow *flow, quon_tcp_state *tcp, const quon_packet_view &view) {
    flow->sides_fixed = 1;
    const quon_input_info *hint = view.input_info;
    const bool is_tcp = view.tcp_header != nullptr;
    if (is_tcp && hint && hint->handshake_seen == 1)
        tcp->handshake = quon_handshake_complete;

    const uint8_t current = view.direction;
    const uint8_t other = current ^ 1;
    uint8_t initiator = current;
    const ports p = ports_of(view);
    if (hint && hint->initiator != 0) {
        initiator = hint->initiator == 1 ? current : other;
    } else if (is_tcp && (quon::tcp_header_of(view).u8(13) & (quon_tcp_syn | quon_tcp_ack)) ==
                             (quon_tcp_syn | quon_tcp_ack)) {
        initiator = other;
    } else if (is_tcp && (quon::tcp_header_of(view).u8(13) & quon_tcp_syn)) {
        initiator = current;
    } else if (p.source < 1024 && p.destination > 1024) {
        initiator = other; // the sender is a server
    }
    flow->initiator_direction = initiator;

    const bool from_initiator = current == initiator;
    copy_address(flow->client_address, view, from_initiator);
    copy_address(flow->server_address, view, !from_initiator);
    // The flow keeps ports in network order.
    const uint16_t source_port = htons(p.source);
    const uint16_t destination_port = htons(p.destination);
    flow->client_port = from_initiator ? source_port : destination_port;
    flow->server_port = from_initiator ? destination_port : source_port;
}

} // namespace

const char *quon_tcp_scan_text(uint8_t tcp_flags, uint8_t direction) {
    if (tcp_flags == 0)
        return "TCP NULL scan";
    if (tcp_flags == (quon_tcp_fin | quon_tcp_psh | quon_tcp_urg))
        return "TCP XMAS scan";
    if (tcp_flags == quon_tcp_fin && direction == 0)
        return "TCP FIN scan";
    return nullptr;
}

void quon_track_connection(quon_module *module, quon_flow *flow, quon_transport_state *transport) {
    if (!module || !flow)
        return;
    quon_packet_view &view = quon::packet_of(module);
    quon_tcp_state &tcp = (transport ? transport : &flow->l4)->tcp;

    track_payload(module, flow, view);

    view.retransmission = 0;
    view.direction = 0;
    const quon::packet_reader ip = quon::ip_header_of(view);
    if (view.ipv4_header) {
        view.direction = ip.be32(12) < ip.be32(16) ? 1 : 0;
    } else if (view.ipv6_header) {
        // Byte by byte from the first, as the numbers compare.
        view.direction = ip.text(8, 16) < ip.text(24, 16) ? 1 : 0;
        flow->is_ipv6 = 1;
    }

    if (view.tcp_header) {
        track_tcp(module, flow, tcp, view);
    } else if (view.udp_header) {
        const ports p = ports_of(view);
        if (p.source != p.destination)
            view.direction = p.source < p.destination ? 1 : 0;
    }

    if (!flow->sides_fixed)
        fix_sides(flow, &tcp, view);

    count(flow->packets);
    count(flow->packets_by_direction[view.direction]);
    if (view.payload_length > 0) {
        count(flow->payload_packets);
        count(flow->payload_packets_by_direction[view.direction]);
    }

    if (view.input_info && view.input_info->initiator == 0)
        view.input_info->initiator = view.direction == flow->initiator_direction ? 1 : 2;
    flow->last_packet_time_ms = view.time_ms;
}

extern "C" {

bool quon_packet_from_initiator(const quon_module *module, const quon_flow *flow) {
    if (!module || !flow)
        return false;
    return quon::packet_of(module).direction == flow->initiator_direction;
}

bool quon_packet_from_responder(const quon_module *module, const quon_flow *flow) {
    if (!module || !flow)
        return false;
    return quon::packet_of(module).direction != flow->initiator_direction;
}

bool quon_tcp_handshake_seen(const quon_flow *flow) {
    if (!flow)
        return false;
    if (flow->l4_protocol != quon_ip_tcp)
        return true;
    return (flow->l4.tcp.handshake & quon_handshake_complete) == quon_handshake_complete;
}

uint64_t quon_flow_time_seconds(const quon_flow *flow) {
    return flow ? flow->last_packet_time_ms / 1000 : 0;
}

} // extern "C"
