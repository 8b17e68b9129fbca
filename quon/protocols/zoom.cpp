// Zoom's media over UDP.
//
// Zoom wraps its RTP and RTCP packets in headers of its own. Towards its
// servers (UDP ports 8801-8810) every datagram opens with a small header
// whose first byte says what follows: 1 and 2 with the bytes "00 02" or
// "00 03" are session set-up, 3 and 4 are keep-alives and 5 carries a
// media message from offset 8 on. Between peers the datagrams open with
// 1F 02 01 00, end with four zero bytes, and hold a media message whose
// length is a big-endian word at 24; a second length word follows that
// message.
//
// A media message opens with its type byte: 13 screen sharing (RTP at 27),
// 15 audio (RTP at 19), 16 video (RTP at 24), 30 screen sharing (RTP at
// 20), 33-35 RTCP (at 16). The media found is kept in the flow's media
// flags; once there is one, the flow is Zoom over SRTP. Until then the
// dissector keeps reading the flow's next packets, within the `zoom`
// `max_packets_extra_dissection` budget.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>

namespace {

constexpr uint16_t first_server_port = 8801;
constexpr uint16_t last_server_port = 8810;
// The media message behind the server header of a type-5 datagram.
constexpr size_t server_media_offset = 8;
constexpr size_t server_media_minimum = 24;
// Server-form datagrams shorter than this are none of Zoom's.
constexpr size_t server_minimum = 9;
// Peer-to-peer form: its opening, the offset of the message length, and
// the shortest datagram that holds a header, a length and the trailer.
constexpr uint8_t peer_opening[4] = {0x1F, 0x02, 0x01, 0x00};
constexpr uint8_t peer_trailer[4] = {0, 0, 0, 0};
constexpr size_t peer_length_offset = 24;
constexpr size_t peer_minimum = 37;
// Keep-alives (types 3 and 4) alone say little: they count only once the
// flow has carried this many payload packets.
constexpr uint16_t keepalive_packets = 4;

constexpr uint8_t rtp_found = 1;
constexpr uint8_t rtcp_found = 2;

bool in_server_range(uint16_t port) {
    return port >= first_server_port && port <= last_server_port;
}

bool server_form(const quon_packet_view &view) {
    return in_server_range(quon::source_port_of(view)) ||
           in_server_range(quon::destination_port_of(view));
}

// What the RTP probe makes of the bytes from `offset` on: 1 RTP, 2 RTCP,
// 0 neither (also when the offset lies past the end).
int probe_at(const quon::packet_reader &message, size_t offset) {
    const quon::packet_reader inner = message.from(offset);
    return quon_probe_rtp_header(nullptr, inner.data(), inner.size(), nullptr);
}

// Server-form datagrams that hold a media message: type 5, long enough.
bool server_media_message(const quon::packet_reader &payload) {
    return payload.size() >= server_media_minimum && payload.u8(0) == 5;
}

// The peer-to-peer framing: opening, zero trailer and the two length words.
// The message length L and the word behind the message are added in 64 bits,
// and that word is read only once L leaves room for it, so a huge L fails
// instead of wrapping into a match.
bool peer_to_peer_form(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < peer_minimum || !payload.matches(0, peer_opening, sizeof(peer_opening)) ||
        !payload.matches(n - sizeof(peer_trailer), peer_trailer, sizeof(peer_trailer)))
        return false;
    const uint64_t message_length = payload.be32(peer_length_offset);
    if (message_length + 32 >= n)
        return false;
    const uint64_t trailing_length = payload.be32(message_length + 28);
    return n == message_length + trailing_length + 36;
}

void set_zoom(quon_module *module, quon_flow *flow) {
    const uint16_t master = flow->multimedia_flow_types != 0 ? QUON_PROTO_SRTP : 0;
    quon_set_flow_protocol(module, flow, QUON_PROTO_ZOOM, master, QUON_CONFIDENCE_DPI);
    const int32_t budget = module->config.zoom_max_packets_extra_dissection;
    if (!flow->extra_dissection && flow->master_protocol == 0 && budget > 0) {
        flow->extra_dissection = quon_search_zoom_again;
        flow->extra_packet_budget = static_cast<uint16_t>(std::min(budget, 255));
    }
}

} // namespace

extern "C" {

bool quon_zoom_media_check(quon_flow *flow, const uint8_t *buffer, size_t length) {
    const quon::packet_reader message(buffer, length);
    if (!flow || message.size() <= 15)
        return false;
    const size_t n = message.size();
    switch (message.u8(0)) {
    case 13:
        if (n <= 27)
            return false;
        if (probe_at(message, 27) == rtp_found)
            flow->multimedia_flow_types |= QUON_MEDIA_SCREEN_SHARING;
        return true;
    case 15:
        if (n < 20 || probe_at(message, 19) != rtp_found)
            return false;
        flow->multimedia_flow_types |= QUON_MEDIA_AUDIO;
        return true;
    case 16:
        if (n < 25 || probe_at(message, 24) != rtp_found)
            return false;
        flow->multimedia_flow_types |= QUON_MEDIA_VIDEO;
        return true;
    case 30:
        if (n <= 20 || probe_at(message, 20) != rtp_found)
            return false;
        flow->multimedia_flow_types |= QUON_MEDIA_SCREEN_SHARING;
        return true;
    case 33:
    case 34:
    case 35:
        return n != 16 && probe_at(message, 16) == rtcp_found;
    default:
        return false;
    }
}

int quon_search_zoom_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon::packet_reader payload = quon::payload_of(module);
    if (!payload.empty()) {
        bool media = false;
        if (flow->zoom_peer_to_peer) {
            media = quon_zoom_media_check(flow, payload.data(), payload.size());
        } else if (server_media_message(payload)) {
            const quon::packet_reader message = payload.from(server_media_offset);
            media = quon_zoom_media_check(flow, message.data(), message.size());
        }
        if (media)
            set_zoom(module, flow);
    }
    return flow->master_protocol == 0 ? 1 : 0;
}

void quon_search_zoom(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);

    if (!server_form(view)) {
        if (!peer_to_peer_form(payload)) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        flow->zoom_peer_to_peer = 1;
        set_zoom(module, flow);
        return;
    }

    if (payload.size() < server_minimum) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const uint8_t type = payload.u8(0);
    if ((type == 1 || type == 2) && payload.u8(1) == 0 &&
        (payload.u8(2) == 2 || payload.u8(2) == 3)) {
        set_zoom(module, flow);
        return;
    }
    if (type == 3 || type == 4) {
        if (flow->payload_packets >= keepalive_packets)
            set_zoom(module, flow);
        return;
    }
    if (server_media_message(payload)) {
        const quon::packet_reader message = payload.from(server_media_offset);
        if (quon_zoom_media_check(flow, message.data(), message.size())) {
            set_zoom(module, flow);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_zoom_dissector(quon_module *module) {
    quon_add_dissector("Zoom", module, quon_search_zoom,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_ZOOM);
    // The server message types and the peer-to-peer opening.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, server_minimum, QUON_GATE_EXCLUDE),
                              {0x01, 0x02, 0x03, 0x04, 0x05, peer_opening[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ZOOM, &gate);
}

} // extern "C"
