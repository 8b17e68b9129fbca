#pragma once

// Readable test packets: an IP packet is described field by field and built
// into wire bytes, so that a case reads as "IPv4 with a 4-byte option, TCP
// SYN from 40000 to 80" instead of a hex dump.
//
//     auto bytes = PacketBuilder::ipv4("10.0.0.1", "10.0.0.2")
//                      .tcp(40000, 80).flags(tcp_syn).seq(1000)
//                      .payload("hello")
//                      .build();
//
// Lengths and the IPv4 header and ICMP checksums are filled in unless a case
// overrides them to build a faulty packet (ihl, total_length, data_offset,
// payload_length_field, cut_to).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt_test {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t tcp_fin = 0x01;
constexpr uint8_t tcp_syn = 0x02;
constexpr uint8_t tcp_rst = 0x04;
constexpr uint8_t tcp_psh = 0x08;
constexpr uint8_t tcp_ack = 0x10;
constexpr uint8_t tcp_urg = 0x20;

class PacketBuilder {
public:
    static PacketBuilder ipv4(std::string_view source, std::string_view destination);
    static PacketBuilder ipv6(std::string_view source, std::string_view destination);

    // ---- IP header ------------------------------------------------------
    // IPv4 options (padded to a multiple of 4 by the caller's bytes).
    PacketBuilder &ip_options(Bytes options);
    PacketBuilder &ihl(uint8_t words);              // overrides the computed IHL
    PacketBuilder &total_length(uint16_t length);   // IPv4 total length field
    PacketBuilder &payload_length_field(uint16_t length); // IPv6 payload length
    // IPv4 fragment offset in 8-byte units and the more-fragments bit.
    PacketBuilder &fragment(uint16_t offset_units, bool more_fragments);
    PacketBuilder &protocol(uint8_t number); // IP protocol / next header
    PacketBuilder &ttl(uint8_t hops);
    // Bytes after the IP datagram (Ethernet padding), not counted in its
    // length fields.
    PacketBuilder &trailer(Bytes bytes);

    // ---- IPv6 extension headers, in the order given ---------------------
    // Hop-by-hop, routing and destination options: `body` is padded to the
    // 8-byte multiple (length field = total / 8 - 1).
    PacketBuilder &hop_by_hop(Bytes body = {});
    PacketBuilder &routing(Bytes body = {});
    PacketBuilder &destination_options(Bytes body = {});
    // Fragment header with offset in 8-byte units.
    PacketBuilder &ipv6_fragment(uint16_t offset_units, bool more_fragments,
                                 uint32_t identification = 1);
    // An extension header given raw (next-header byte filled in).
    PacketBuilder &extension(uint8_t type, Bytes body);

    // ---- transport ------------------------------------------------------
    PacketBuilder &tcp(uint16_t source_port, uint16_t destination_port);
    PacketBuilder &udp(uint16_t source_port, uint16_t destination_port);
    PacketBuilder &icmp(uint8_t type, uint8_t code);   // ICMP or ICMPv6 by IP version
    PacketBuilder &flags(uint8_t tcp_flags);
    PacketBuilder &seq(uint32_t number);
    PacketBuilder &ack_number(uint32_t number);
    PacketBuilder &window(uint16_t size);
    PacketBuilder &tcp_options(Bytes options);
    PacketBuilder &data_offset(uint8_t words); // overrides the computed offset
    PacketBuilder &udp_length(uint16_t length);

    PacketBuilder &payload(std::string_view text);
    PacketBuilder &payload(Bytes bytes);

    // Keeps only the first `length` bytes of the built packet (a short
    // capture).
    PacketBuilder &cut_to(size_t length);

    Bytes build() const;

private:
    enum class Transport { none, tcp, udp, icmp };
    struct Extension {
        uint8_t type;
        Bytes body; // without the next-header byte
    };

    int version_ = 4;
    uint8_t source_[16] = {};
    uint8_t destination_[16] = {};
    Bytes ip_options_;
    std::optional<uint8_t> ihl_;
    std::optional<uint16_t> total_length_;
    std::optional<uint16_t> payload_length_field_;
    uint16_t fragment_units_ = 0;
    bool more_fragments_ = false;
    std::optional<uint8_t> protocol_;
    uint8_t ttl_ = 64;
    Bytes trailer_;
    std::vector<Extension> extensions_;

    Transport transport_ = Transport::none;
    uint16_t source_port_ = 0;
    uint16_t destination_port_ = 0;
    uint8_t icmp_type_ = 0;
    uint8_t icmp_code_ = 0;
    uint8_t tcp_flags_ = tcp_ack;
    uint32_t seq_ = 0;
    uint32_t ack_ = 0;
    uint16_t window_ = 65535;
    Bytes tcp_options_;
    std::optional<uint8_t> data_offset_;
    std::optional<uint16_t> udp_length_;
    Bytes payload_;
    std::optional<size_t> cut_to_;
};

// Writes packets as a pcap file with the raw-IP link type (101), one record
// per packet at the given millisecond times.
struct TimedPacket {
    uint64_t time_ms;
    Bytes bytes;
    uint32_t frame = 0; // 1-based frame number in the file it was read from
};
bool write_raw_ip_pcap(const std::string &path, const std::vector<TimedPacket> &packets);

// Reads the IP packets of a pcap file of link type Ethernet (1), raw IP
// (101/12), Linux cooked (113) or loopback/null (0); other frames and
// non-IP frames are skipped (frame numbers still count them).
std::vector<TimedPacket> read_ip_packets(const std::string &path);

} // namespace zolt_test
