// RakNet, the game networking library (Minecraft Bedrock and many others),
// over UDP.
//
// A datagram opens with its message id. Unconnected ("offline") messages
// carry a 16-byte magic; connected traffic travels in frame sets (ids 80
// to 8D: a 3-byte sequence number, then frames of a flag byte, a bit
// length and reliability-dependent indexes) that the peer acknowledges
// with ACK (C0) and NACK (A0) lists of ranges and single numbers.
//
// The messages of a fixed size are common shapes, so each needs a number
// of packets with payload in the flow before it names it. ACK lists and
// frame sets are walked to their last byte; since a frame set opens like
// an RTP header, they wait while the RTP dissector has counted RTP or
// RTCP on the flow. A flow whose first datagram was a large offline
// message (the MTU probe, at least 1,200 bytes) is RakNet whatever follows
// that this walk cannot read.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

using quon::game::verdict;

constexpr uint8_t offline_magic[] = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                     0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};
constexpr size_t magic_offsets[] = {1, 9, 17, 32};
constexpr size_t min_probe_length = 1200;
constexpr size_t min_length = 7;
constexpr uint16_t max_mtu = 1500;
constexpr uint8_t max_protocol_version = 10;

// How a datagram reads: not at all, as a message that needs `packets`
// payload packets in the flow, or as an ACK list or frame set, which
// stand on their own.
struct reading {
    enum kind_t { none, sized, walked } kind = none;
    uint16_t packets = 0;
};

constexpr reading unread{};
constexpr reading needs(uint16_t packets) { return {reading::sized, packets}; }
constexpr reading walked{reading::walked, 0};

// 10 (connection accepted) and 13 (new incoming connection) list ten
// system addresses: a family byte, then 6 (IPv4) or 18 (IPv6) more bytes;
// an unknown family takes 3. After them come two 8-byte times. Ten IPv6
// records from offset 6 end at 196, so the sum never passes 255.
reading address_records(const quon::packet_reader &payload, uint64_t offset) {
    for (int record = 0; record < 10; record++) {
        const uint8_t family = offset + 1 < payload.size() ? payload.u8(offset) : 0;
        offset += family == 4 ? 7 : family == 6 ? 19 : 3;
    }
    return payload.size() == offset + 16 ? needs(3) : unread;
}

// An ACK or NACK: a 16-bit record count, then records of 7 bytes (00, a
// range of two 24-bit numbers) or 4 bytes (01, one number) that end the
// datagram exactly.
reading acknowledgements(const quon::packet_reader &payload) {
    const uint16_t records = payload.be16(1);
    uint64_t offset = 3;
    for (uint16_t i = 0; i < records; i++) {
        if (offset + 4 > payload.size())
            return unread;
        const uint8_t kind = payload.u8(offset);
        if (kind > 1)
            return unread;
        offset += kind == 0 ? 7 : 4;
    }
    return offset == payload.size() ? walked : unread;
}

// A frame set: after the id and a 24-bit sequence number, frames of a flag
// byte (reliability in the top 3 bits, 0x10 split), a 16-bit payload
// length in bits, the indexes the reliability calls for, split details,
// and the payload; the frames end the datagram exactly.
reading frame_set(const quon::packet_reader &payload) {
    uint64_t offset = 4;
    while (offset + 3 <= payload.size()) {
        const uint8_t flags = payload.u8(offset);
        const uint16_t bits = payload.be16(offset + 1);
        if ((flags & 0x0F) != 0 || bits < 8)
            return unread;
        const uint8_t reliability = flags >> 5;
        uint64_t header = 0;
        if (reliability == 2 || reliability == 3 || reliability == 4)
            header += 3; // message index
        if (reliability == 1 || reliability == 4)
            header += 3; // sequence index
        if (reliability == 3 || reliability == 7)
            header += 4; // order index and channel
        if (flags & 0x10)
            header += 10; // split count, id and index
        offset += header + bits / 8 + 3;
    }
    return offset == payload.size() ? walked : unread;
}

// An MTU field within Ethernet's.
bool mtu_fits(const quon::packet_reader &payload, size_t offset) {
    return payload.be16(offset) <= max_mtu;
}

reading read_message(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    const uint8_t id = payload.u8(0);
    switch (id) {
    case 0x00: // connected ping
        return n == 8 ? needs(6) : unread;
    case 0x01: // unconnected pings: a time, the magic at 9, the client GUID
    case 0x02:
        return n == 32 || (n == 33 && quon::game::bytes_at(payload, 9, offline_magic)) ? needs(6)
                                                                                       : unread;
    case 0x03: // connected pong, connection request
    case 0x09:
        return n == 16 ? needs(6) : unread;
    case 0x05: // open connection request 1: the protocol version at 17
        return n >= 18 && payload.u8(17) <= max_protocol_version ? needs(6) : unread;
    case 0x06: // open connection reply 1: security flag, MTU
        return n == 28 && payload.u8(25) <= 1 && mtu_fits(payload, 26) ? needs(4) : unread;
    case 0x07: // open connection request 2: server address, MTU
        if (n <= 18)
            return unread;
        if (payload.u8(17) == 4)
            return n == 34 && mtu_fits(payload, 24) ? needs(3) : unread;
        if (payload.u8(17) == 6)
            return n == 46 && mtu_fits(payload, 36) ? needs(3) : unread;
        return unread;
    case 0x08: // open connection reply 2: client address, MTU
        if (n <= 26)
            return unread;
        if (payload.u8(25) == 4)
            return n == 35 && mtu_fits(payload, 32) ? needs(3) : unread;
        if (payload.u8(25) == 6)
            return n == 47 && mtu_fits(payload, 44) ? needs(3) : unread;
        return unread;
    case 0x10:
        return address_records(payload, 6);
    case 0x13:
        return address_records(payload, 4);
    case 0x15: // disconnection notification
    case 0xFE: // game data
        return needs(8);
    case 0x19: // incompatible protocol version
        if (n == 25)
            return payload.u8(17) <= max_protocol_version ? needs(3) : unread;
        // As RakNet writes it: the version, the magic at 2, the server GUID.
        return n == 26 && payload.u8(1) <= max_protocol_version &&
                       quon::game::bytes_at(payload, 2, offline_magic)
                   ? needs(3)
                   : unread;
    case 0x1C: // unconnected pong: a server description of the given length
        return n > 34 && payload.be16(33) != 0 && uint64_t{payload.be16(33)} == n - 35
                   ? needs(3)
                   : unread;
    case 0xA0:
    case 0xC0:
        return acknowledgements(payload);
    default:
        return id >= 0x80 && id <= 0x8D ? frame_set(payload) : unread;
    }
}

bool offline_probe(const quon::packet_reader &payload) {
    if (payload.size() < min_probe_length)
        return false;
    for (size_t offset : magic_offsets)
        if (quon::game::bytes_at(payload, offset, offline_magic))
            return true;
    return false;
}

// The RTP dissector, which runs first, counted this flow's packets as RTP
// or RTCP.
bool rtp_sighted(const quon_flow *flow) {
    return flow->rtp_sequence_seen[0] || flow->rtp_sequence_seen[1] ||
           flow->rtp_packets_seen > 0 || flow->rtcp_packets_seen > 0;
}

verdict raknet_verdict(quon_flow *flow, const quon::packet_reader &payload) {
    quon_udp_state &udp = flow->l4.udp;
    if (flow->payload_packets == 1 && offline_probe(payload)) {
        udp.raknet_offline_magic = 1;
        udp.dissector_marks |= quon_udp_state_in_use;
    }
    const reading message = payload.size() < min_length ? unread : read_message(payload);
    switch (message.kind) {
    case reading::sized:
        return flow->payload_packets < message.packets ? verdict::wait : verdict::classify;
    case reading::walked:
        return rtp_sighted(flow) ? verdict::wait : verdict::classify;
    case reading::none:
        break;
    }
    return udp.raknet_offline_magic ? verdict::classify : verdict::exclude;
}

} // namespace

extern "C" {

void quon_search_raknet(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow, raknet_verdict(flow, quon::payload_of(module)),
                      QUON_PROTO_RAKNET);
}

void quon_register_raknet_dissector(quon_module *module) {
    quon_add_dissector("RakNet", module, quon_search_raknet, quon::game::udp_mask, 1,
                       QUON_PROTO_RAKNET);
}

} // extern "C"
