// Viber. Its UDP messages open with their own length, little-endian, as
// its TCP frames do, and carry a message type at byte 2, followed by a
// zero byte 3 in most forms: type 03 of any length (the length word must
// count the datagram, since 03 00 at offset 2 is common elsewhere: TPKT,
// RakNet, many text lines), type 09 in 20 bytes,
// type 01 followed by 00 05 00, and types 25 and 27 in 34 bytes. Viber's
// calls also run RTP on such flows, so a flow on which RTP or RTCP headers
// were seen is left to RTP. Over TCP, the client's frames start with their
// own length, little-endian, and show FC at 6 with 80 at 9, or 03 80 at 4
// with 0A at 10.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint32_t limited_broadcast = 0xFFFFFFFFu;
constexpr size_t min_udp_payload = 6;
constexpr uint16_t short_payload_packets = 3;

bool to_or_from_broadcast(const quon_packet_view &packet) {
    if (!packet.ipv4_header)
        return false;
    const quon::packet_reader ip = quon::ip_header_of(packet);
    return ip.be32(12) == limited_broadcast || ip.be32(16) == limited_broadcast;
}

bool udp_message(const quon::packet_reader &payload) {
    const uint8_t type = payload.u8(2);
    const bool zero_after_type = payload.u8(3) == 0;
    switch (type) {
    case 0x03:
        return zero_after_type && payload.le16(0) == payload.size();
    case 0x09:
        return payload.size() == 20 && zero_after_type;
    case 0x01: {
        constexpr uint8_t after_type[] = {0x00, 0x05, 0x00};
        return payload.matches(3, after_type, sizeof(after_type));
    }
    case 0x25:
    case 0x27:
        return payload.size() == 34 && zero_after_type;
    default:
        return false;
    }
}

bool tcp_frame(const quon::packet_reader &payload) {
    if (payload.size() <= 10 || payload.le16(0) != payload.size())
        return false;
    constexpr uint8_t marker[] = {0x03, 0x80};
    return (payload.u8(6) == 0xFC && payload.u8(9) == 0x80) ||
           (payload.matches(4, marker, sizeof(marker)) && payload.u8(10) == 0x0A);
}

void search_udp(quon_module *module, quon_flow *flow, const quon_packet_view &packet) {
    if (to_or_from_broadcast(packet)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const quon::packet_reader payload = quon::payload_of(packet);
    if (payload.size() < min_udp_payload) {
        if (flow->payload_packets > short_payload_packets)
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (flow->rtp_packets_seen != 0 || flow->rtcp_packets_seen != 0 || !udp_message(payload)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_VIBER, 0, QUON_CONFIDENCE_DPI);
}

} // namespace

extern "C" {

void quon_search_viber(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (packet.udp_header) {
        search_udp(module, flow, packet);
        return;
    }
    if (packet.tcp_header) {
        if (tcp_frame(quon::payload_of(packet)))
            quon_set_flow_protocol(module, flow, QUON_PROTO_VIBER, 0, QUON_CONFIDENCE_DPI);
        else
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (flow->payload_packets > short_payload_packets)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_viber_dissector(quon_module *module) {
    quon_add_dissector("Viber", module, quon_search_viber,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_VIBER);
}

} // extern "C"
