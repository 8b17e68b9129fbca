// RTP and RTCP.
//
// An RTP packet opens with version 2 in the top bits of its first byte,
// then the marker bit and a 7-bit payload type, a sequence number, a time
// stamp and a source id, followed by 4 bytes per contributing source and,
// with the extension bit, an extension whose length in words stands in its
// own second half-word. RTCP shares the version bits, and its packet types
// 192..213 sit where a payload type would be with the marker bit set. Over
// TCP each packet carries RFC 4571's 2-byte length in front.
//
// Nothing else is fixed, so the dissector counts two packets with a valid
// header before it decides on the third (whose sequence number must not
// repeat the first one of its direction), or four RTCP packets. It records
// each side's payload type, with the EVS mode of the dynamic types 126 and
// 127 read from the payload's size and table-of-contents byte, and the
// audio or video class of the stream. Media flows that STUN set up are then
// handed to STUN's monitoring, which follows them on; otherwise the
// dissector watches the flow until both sides' payload types are known.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/tls.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace {

constexpr size_t rtp_header_size = 12;

// UDP ports whose traffic is never RTP: Ethereum's discovery (30303),
// multicast DNS (5353), LLMNR (5355), OMRON FINS (9600) and every well-known
// port as destination.
bool excluded_udp_ports(uint16_t source, uint16_t destination) {
    return source == 30303 || destination == 30303 || destination == 5353 ||
           destination == 5355 || destination == 9600 || destination <= 1023;
}

// The length of the header that the probe accepted: fixed part, CSRC
// list and extension.
size_t header_length(const quon::packet_reader &packet) {
    size_t length = rtp_header_size + 4 * static_cast<size_t>(packet.u8(0) & 0x0F);
    if (packet.u8(0) & 0x10)
        length += 4 + 4 * size_t{packet.be16(length + 2)};
    return length;
}

// EVS payload sizes (bytes) whose size alone gives the mode: the compact
// format's frames, where the mode is the frame's bit rate in bits per
// 20 ms after the 12-byte header.
bool evs_compact_size(size_t size) {
    static constexpr std::array<uint16_t, 8> exact = {18, 44, 45, 92, 132, 172, 252, 332};
    if (std::find(exact.begin(), exact.end(), size) != exact.end())
        return true;
    return (size >= 29 && size <= 36) || size == 48 || size == 52 || size == 53 || size == 58 ||
           size == 59 || size == 62 || size == 63 || (size >= 70 && size <= 73);
}

// The EVS or AMR-WB IO mode of a packet of payload type 126 or 127 (the
// codes of quon_rtp_payload_type_name); `mode` stays when nothing tells.
uint32_t evs_mode(const quon::packet_reader &packet, uint32_t mode) {
    const size_t size = packet.size();
    if (evs_compact_size(size))
        return static_cast<uint32_t>(8 * size - 96);
    const quon::packet_reader media = packet.from(header_length(packet));
    if (media.empty())
        return mode;
    const uint8_t first = media.u8(0);
    if (size == 19) {
        // A 2-byte header-full frame: an optional CMR byte (top bit set),
        // then the table of contents, whose low bits are the mode.
        const uint8_t toc = (first & 0x80) ? media.u8(1) : first;
        return toc & 0x0F;
    }
    if (first & 0x80)
        return (first & 0x0F) + 30u;
    return mode;
}

void exclude_rtp(quon_module *module, quon_flow *flow) {
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_RTP);
}

void reset_counters(quon_flow *flow) {
    flow->rtp_packets_seen = 0;
    flow->rtcp_packets_seen = 0;
}

// Records the payload type (and EVS mode) of the side that sent the
// packet when that side has none yet, and classifies the side's media.
void record_stream(quon_module *module, quon_flow *flow, const quon::packet_reader &packet) {
    const int side = quon_packet_from_initiator(module, flow) ? 0 : 1;
    quon_rtp_stream &stream = flow->rtp_streams[side];
    if (!stream.payload_type_set) {
        stream.payload_type = packet.u8(1) & 0x7F;
        stream.payload_type_set = 1;
        if ((stream.payload_type == 126 || stream.payload_type == 127) &&
            packet.size() > rtp_header_size) {
            stream.evs_mode = evs_mode(packet, stream.evs_mode);
            flow->multimedia_flow_types |= QUON_MEDIA_AUDIO;
        }
    }
    quon_classify_rtp_media(stream.payload_type, &flow->multimedia_flow_types, 0);
}

void rtp_search(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    quon::packet_reader packet = quon::payload_of(view);
    if (packet.empty() || view.retransmission)
        return;
    if (view.tcp_header) {
        if (packet.size() == 1) {
            exclude_rtp(module, flow);
            return;
        }
        packet = packet.from(2);
    }
    if (flow->payload_packets >= 4 && flow->rtp_packets_seen == 0 &&
        flow->rtcp_packets_seen == 0) {
        exclude_rtp(module, flow);
        return;
    }

    uint16_t sequence = 0;
    const int kind = quon_probe_rtp_header(module, packet.data(), packet.size(), &sequence);
    const uint8_t direction = view.direction;
    if (kind == 1) {
        if (flow->rtp_packets_seen < 2) {
            if (flow->rtp_packets_seen == 0) {
                flow->rtp_first_sequence[direction] = sequence;
                flow->rtp_sequence_seen[direction] = 1;
            }
            flow->rtp_packets_seen++;
            return;
        }
        // A UDP flow that another dissector is already following is left
        // to it.
        if (view.udp_header && (flow->l4.udp.dissector_marks & quon_udp_state_in_use))
            return;
        if (!flow->rtp_sequence_seen[direction] ||
            flow->rtp_first_sequence[direction] != sequence) {
            record_stream(module, flow, packet);
            quon_set_rtp_flow(module, flow, QUON_PROTO_RTP);
            return;
        }
        reset_counters(flow);
        exclude_rtp(module, flow);
        return;
    }
    if (kind == 2) {
        if (flow->rtp_packets_seen > 0)
            return;
        if (flow->rtcp_packets_seen == 3)
            quon_set_rtp_flow(module, flow, QUON_PROTO_RTCP);
        else
            flow->rtcp_packets_seen++;
        return;
    }
    if (flow->rtp_packets_seen == 0 && flow->rtcp_packets_seen == 0)
        return;
    uint16_t record_length = 0;
    // Only a whole STUN message counts: a payload that is not even a STUN
    // header is not a reason to keep counting.
    if (quon_parse_stun_message(module, flow, nullptr, nullptr) == 1 ||
        quon_probe_dtls_record(packet.data(), packet.size(), &record_length) == 1)
        return;
    reset_counters(flow);
    exclude_rtp(module, flow);
}

} // namespace

extern "C" {

bool quon_test_rtp_payload_type(uint8_t payload_type) {
    // The static and dynamic audio/video types; 35-95 are unassigned, and
    // RTCP's packet types (200-204) read as 72-76 without the marker bit.
    return payload_type >= 96 || payload_type <= 34;
}

int quon_probe_rtp_header(const quon_module *, const uint8_t *data, size_t length,
                          uint16_t *sequence) {
    const quon::packet_reader packet(data, data ? length : 0);
    if (packet.size() < 2 || (packet.u8(0) & 0xC0) != 0x80)
        return 0;
    const uint8_t second = packet.u8(1);
    if (packet.size() <= 11 || !quon_test_rtp_payload_type(second & 0x7F)) {
        if (second >= 192 && second <= 213 && packet.size() >= 8 &&
            packet.size() >= 4 * uint64_t{packet.be16(2)} + 4)
            return 2;
        return 0;
    }
    uint64_t header = rtp_header_size + 4 * static_cast<uint64_t>(packet.u8(0) & 0x0F);
    if (packet.u8(0) & 0x10) {
        // The extension's length lies in its second half-word.
        if (header + 4 > packet.size())
            return 0;
        header += 4 + 4 * uint64_t{packet.be16(header + 2)};
    }
    if (header > packet.size())
        return 0;
    if (sequence)
        *sequence = packet.be16(2);
    return 1;
}

int quon_classify_rtp_media(uint8_t payload_type, uint8_t *flags, uint16_t app) {
    if (!flags)
        return 0;
    auto mark = [flags](bool audio) {
        *flags |= audio ? QUON_MEDIA_AUDIO : QUON_MEDIA_VIDEO;
        return 1;
    };
    auto in = [payload_type](std::initializer_list<uint8_t> types) {
        return std::find(types.begin(), types.end(), payload_type) != types.end();
    };
    if (payload_type <= 34) {
        // RFC 3551's static types: audio 0 and 3-18, video 25, 26, 28 and
        // 31-34 (33, MPEG-2 TS, is neither).
        if (payload_type == 0 || (payload_type >= 3 && payload_type <= 18))
            return mark(true);
        if (in({25, 26, 28, 31, 32, 34}))
            return mark(false);
        return 0;
    }
    // Dynamic types, as each calling application assigns them.
    switch (app) {
    case QUON_PROTO_TEAMSCALL:
        if (in({103, 104, 106, 111, 112}) || (payload_type >= 114 && payload_type <= 118))
            return mark(true);
        if (payload_type >= 121 && payload_type <= 123)
            return mark(false);
        return 0;
    case QUON_PROTO_WHATSAPPCALL:
        if (payload_type == 120)
            return mark(true);
        if (in({97, 102}))
            return mark(false);
        return 0;
    case QUON_PROTO_FACEBOOKVOIP:
        if (in({96, 97, 101, 109}))
            return mark(true);
        if (payload_type == 127)
            return mark(false);
        return 0;
    case QUON_PROTO_SIGNALVOIP:
        if (payload_type == 102)
            return mark(true);
        if (in({108, 120}))
            return mark(false);
        return 0;
    case QUON_PROTO_TELEGRAMVOIP:
        if (payload_type == 111)
            return mark(true);
        if (payload_type == 106)
            return mark(false);
        return 0;
    case QUON_PROTO_GOOGLECALL:
        if (payload_type == 111)
            return mark(true);
        if (in({96, 100}))
            return mark(false);
        return 0;
    default:
        return 0;
    }
}

void quon_set_rtp_flow(quon_module *module, quon_flow *flow, uint16_t id) {
    if (!module || !flow)
        return;
    quon_set_flow_protocol(module, flow, id, 0, QUON_CONFIDENCE_DPI);
    if (module->config.rtp_search_for_stun) {
        if (flow->l4_protocol == quon_ip_tcp && quon_tcp_handshake_seen(flow))
            return;
        quon_start_stun_monitoring(module, flow, 1);
        return;
    }
    if (id == QUON_PROTO_RTP && !flow->extra_dissection &&
        !(flow->rtp_streams[0].payload_type_set && flow->rtp_streams[1].payload_type_set) &&
        module->config.rtp_max_packets_extra_dissection > 0) {
        flow->extra_dissection = quon_search_rtp_again;
        flow->extra_packet_budget =
            static_cast<uint16_t>(std::min(module->config.rtp_max_packets_extra_dissection, 255));
    }
}

int quon_search_rtp_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    rtp_search(module, flow);
    return flow->rtp_streams[0].payload_type_set && flow->rtp_streams[1].payload_type_set ? 0 : 1;
}

void quon_rtp_search(quon_module *module, quon_flow *flow) {
    if (module && flow)
        rtp_search(module, flow);
}

void quon_search_rtp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    if (view.tcp_header) {
        const quon::packet_reader payload = quon::payload_of(view);
        if (payload.size() >= 4 && size_t{payload.be16(0)} + 2 == payload.size())
            rtp_search(module, flow);
        else
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (view.udp_header &&
        excluded_udp_ports(quon::source_port_of(view), quon::destination_port_of(view))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    rtp_search(module, flow);
}

void quon_register_rtp_dissector(quon_module *module) {
    quon_add_dissector("RT(C)P", module, quon_search_rtp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       2, QUON_PROTO_RTP, QUON_PROTO_RTCP);
}

} // extern "C"
