#include "support/packet_builder.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstring>
#include <stdexcept>

namespace zolt_test {

namespace {

void put16(Bytes &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put32(Bytes &out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value));
}

void set16(Bytes &out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

uint16_t checksum(const uint8_t *bytes, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (length % 2)
        sum += static_cast<uint32_t>(bytes[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void parse_address(int family, std::string_view text, uint8_t *out) {
    const std::string copy(text);
    if (inet_pton(family, copy.c_str(), out) != 1)
        throw std::invalid_argument("bad address " + copy);
}

// Pads an extension header (next-header byte + length byte + body) to a
// multiple of 8 with a PadN-free zero fill.
Bytes padded_extension_body(Bytes body) {
    while ((body.size() + 2) % 8)
        body.push_back(0);
    return body;
}

} // namespace

PacketBuilder PacketBuilder::ipv4(std::string_view source, std::string_view destination) {
    PacketBuilder builder;
    builder.version_ = 4;
    parse_address(AF_INET, source, builder.source_);
    parse_address(AF_INET, destination, builder.destination_);
    return builder;
}

PacketBuilder PacketBuilder::ipv6(std::string_view source, std::string_view destination) {
    PacketBuilder builder;
    builder.version_ = 6;
    parse_address(AF_INET6, source, builder.source_);
    parse_address(AF_INET6, destination, builder.destination_);
    return builder;
}

PacketBuilder &PacketBuilder::ip_options(Bytes options) {
    ip_options_ = std::move(options);
    return *this;
}
PacketBuilder &PacketBuilder::ihl(uint8_t words) {
    ihl_ = words;
    return *this;
}
PacketBuilder &PacketBuilder::total_length(uint16_t length) {
    total_length_ = length;
    return *this;
}
PacketBuilder &PacketBuilder::payload_length_field(uint16_t length) {
    payload_length_field_ = length;
    return *this;
}
PacketBuilder &PacketBuilder::fragment(uint16_t offset_units, bool more_fragments) {
    fragment_units_ = offset_units;
    more_fragments_ = more_fragments;
    return *this;
}
PacketBuilder &PacketBuilder::protocol(uint8_t number) {
    protocol_ = number;
    return *this;
}
PacketBuilder &PacketBuilder::ttl(uint8_t hops) {
    ttl_ = hops;
    return *this;
}
PacketBuilder &PacketBuilder::trailer(Bytes bytes) {
    trailer_ = std::move(bytes);
    return *this;
}

PacketBuilder &PacketBuilder::hop_by_hop(Bytes body) {
    return extension(0, padded_extension_body(std::move(body)));
}
PacketBuilder &PacketBuilder::routing(Bytes body) {
    if (body.empty())
        body = {0, 0, 0, 0, 0, 0}; // type 0, segments left 0, reserved
    return extension(43, padded_extension_body(std::move(body)));
}
PacketBuilder &PacketBuilder::destination_options(Bytes body) {
    return extension(60, padded_extension_body(std::move(body)));
}
PacketBuilder &PacketBuilder::ipv6_fragment(uint16_t offset_units, bool more_fragments,
                                            uint32_t identification) {
    // Reserved byte, then offset (13 bits) << 3 | M, then the identification.
    Bytes body;
    body.push_back(0);
    put16(body, static_cast<uint16_t>(offset_units << 3 | (more_fragments ? 1 : 0)));
    put32(body, identification);
    extensions_.push_back({44, std::move(body)});
    return *this;
}
PacketBuilder &PacketBuilder::extension(uint8_t type, Bytes body) {
    extensions_.push_back({type, std::move(body)});
    return *this;
}

PacketBuilder &PacketBuilder::tcp(uint16_t source_port, uint16_t destination_port) {
    transport_ = Transport::tcp;
    source_port_ = source_port;
    destination_port_ = destination_port;
    return *this;
}
PacketBuilder &PacketBuilder::udp(uint16_t source_port, uint16_t destination_port) {
    transport_ = Transport::udp;
    source_port_ = source_port;
    destination_port_ = destination_port;
    return *this;
}
PacketBuilder &PacketBuilder::icmp(uint8_t type, uint8_t code) {
    transport_ = Transport::icmp;
    icmp_type_ = type;
    icmp_code_ = code;
    return *this;
}
PacketBuilder &PacketBuilder::flags(uint8_t tcp_flags) {
    tcp_flags_ = tcp_flags;
    return *this;
}
PacketBuilder &PacketBuilder::seq(uint32_t number) {
    seq_ = number;
    return *this;
}
PacketBuilder &PacketBuilder::ack_number(uint32_t number) {
    ack_ = number;
    return *this;
}
PacketBuilder &PacketBuilder::window(uint16_t size) {
    window_ = size;
    return *this;
}
PacketBuilder &PacketBuilder::tcp_options(Bytes options) {
    tcp_options_ = std::move(options);
    return *this;
}
PacketBuilder &PacketBuilder::data_offset(uint8_t words) {
    data_offset_ = words;
    return *this;
}
PacketBuilder &PacketBuilder::udp_length(uint16_t length) {
    udp_length_ = length;
    return *this;
}
PacketBuilder &PacketBuilder::payload(std::string_view text) {
    payload_.assign(text.begin(), text.end());
    return *this;
}
PacketBuilder &PacketBuilder::payload(Bytes bytes) {
    payload_ = std::move(bytes);
    return *this;
}
PacketBuilder &PacketBuilder::cut_to(size_t length) {
    cut_to_ = length;
    return *this;
}

Bytes PacketBuilder::build() const {
    // Transport header and payload.
    Bytes l4;
    uint8_t upper = 59; // no next header
    switch (transport_) {
    case Transport::tcp: {
        upper = 6;
        Bytes options = tcp_options_;
        while (options.size() % 4)
            options.push_back(0); // end-of-list padding
        put16(l4, source_port_);
        put16(l4, destination_port_);
        put32(l4, seq_);
        put32(l4, ack_);
        const uint8_t offset =
            data_offset_.value_or(static_cast<uint8_t>(5 + options.size() / 4));
        l4.push_back(static_cast<uint8_t>(offset << 4));
        l4.push_back(tcp_flags_);
        put16(l4, window_);
        put16(l4, 0); // checksum: not checked by the parser
        put16(l4, 0); // urgent pointer
        l4.insert(l4.end(), options.begin(), options.end());
        break;
    }
    case Transport::udp:
        upper = 17;
        put16(l4, source_port_);
        put16(l4, destination_port_);
        put16(l4, udp_length_.value_or(static_cast<uint16_t>(8 + payload_.size())));
        put16(l4, 0);
        break;
    case Transport::icmp:
        upper = version_ == 4 ? 1 : 58;
        l4.push_back(icmp_type_);
        l4.push_back(icmp_code_);
        put16(l4, 0);
        put32(l4, 0); // identifier and sequence, or unused
        break;
    case Transport::none:
        break;
    }
    l4.insert(l4.end(), payload_.begin(), payload_.end());
    // An ICMP message's checksum covers the message alone (ICMPv6's would
    // need the pseudo-header and stays 0).
    if (transport_ == Transport::icmp && version_ == 4)
        set16(l4, 2, checksum(l4.data(), l4.size()));
    if (protocol_)
        upper = *protocol_;

    Bytes packet;
    if (version_ == 4) {
        const size_t header = 20 + ip_options_.size();
        packet.push_back(static_cast<uint8_t>(0x40 | ihl_.value_or(static_cast<uint8_t>(header / 4))));
        packet.push_back(0);
        put16(packet, total_length_.value_or(static_cast<uint16_t>(header + l4.size())));
        put16(packet, 0x1234); // identification
        put16(packet, static_cast<uint16_t>((more_fragments_ ? 0x2000 : 0) | (fragment_units_ & 0x1FFF)));
        packet.push_back(ttl_);
        packet.push_back(upper);
        put16(packet, 0);
        packet.insert(packet.end(), source_, source_ + 4);
        packet.insert(packet.end(), destination_, destination_ + 4);
        packet.insert(packet.end(), ip_options_.begin(), ip_options_.end());
        set16(packet, 10, checksum(packet.data(), packet.size()));
    } else {
        Bytes chain;
        for (size_t i = 0; i < extensions_.size(); i++) {
            const uint8_t next = i + 1 < extensions_.size() ? extensions_[i + 1].type : upper;
            chain.push_back(next);
            const Bytes &body = extensions_[i].body;
            if (extensions_[i].type == 44) {
                chain.insert(chain.end(), body.begin(), body.end());
            } else {
                chain.push_back(static_cast<uint8_t>((body.size() + 2) / 8 - 1));
                chain.insert(chain.end(), body.begin(), body.end());
            }
        }
        const uint8_t first = extensions_.empty() ? upper : extensions_.front().type;
        put32(packet, 0x60000000);
        put16(packet, payload_length_field_.value_or(static_cast<uint16_t>(chain.size() + l4.size())));
        packet.push_back(first);
        packet.push_back(ttl_);
        packet.insert(packet.end(), source_, source_ + 16);
        packet.insert(packet.end(), destination_, destination_ + 16);
        packet.insert(packet.end(), chain.begin(), chain.end());
    }
    packet.insert(packet.end(), l4.begin(), l4.end());
    packet.insert(packet.end(), trailer_.begin(), trailer_.end());
    if (cut_to_ && *cut_to_ < packet.size())
        packet.resize(*cut_to_);
    return packet;
}

bool write_raw_ip_pcap(const std::string &path, const std::vector<TimedPacket> &packets) {
    pcap_t *dead = pcap_open_dead(DLT_RAW, 65535);
    if (!dead)
        return false;
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    if (!dumper) {
        pcap_close(dead);
        return false;
    }
    for (const TimedPacket &packet : packets) {
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(packet.time_ms / 1000);
        header.ts.tv_usec = static_cast<suseconds_t>(packet.time_ms % 1000 * 1000);
        header.caplen = header.len = static_cast<bpf_u_int32>(packet.bytes.size());
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, packet.bytes.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return true;
}

std::vector<TimedPacket> read_ip_packets(const std::string &path) {
    std::vector<TimedPacket> out;
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *capture = pcap_open_offline(path.c_str(), error);
    if (!capture)
        return out;
    const int link = pcap_datalink(capture);
    pcap_pkthdr *header = nullptr;
    const u_char *frame = nullptr;
    uint32_t frame_number = 0;
    while (pcap_next_ex(capture, &header, &frame) == 1) {
        frame_number++;
        size_t skip = 0;
        bool is_ip = true;
        const size_t length = header->caplen;
        switch (link) {
        case DLT_EN10MB:
            skip = 14;
            is_ip = length >= 14 && ((frame[12] == 0x08 && frame[13] == 0x00) ||
                                     (frame[12] == 0x86 && frame[13] == 0xDD));
            break;
        case DLT_LINUX_SLL:
            skip = 16;
            is_ip = length >= 16 && ((frame[14] == 0x08 && frame[15] == 0x00) ||
                                     (frame[14] == 0x86 && frame[15] == 0xDD));
            break;
        case DLT_NULL:
            skip = 4;
            break;
        case DLT_RAW:
        case 101:
            skip = 0;
            break;
        default:
            is_ip = false;
        }
        if (!is_ip || length <= skip)
            continue;
        const uint64_t ms = static_cast<uint64_t>(header->ts.tv_sec) * 1000 +
                            static_cast<uint64_t>(header->ts.tv_usec) / 1000;
        out.push_back({ms, Bytes(frame + skip, frame + length), frame_number});
    }
    pcap_close(capture);
    return out;
}

} // namespace zolt_test
