// The capture-reading half of the pcap probe, shared with the pcap driver
// benchmark: the IP packet inside a frame of each link type the probe reads,
// and the flow key of an IP packet (version, VLAN, transport, the two
// endpoints in a fixed order) with its hash.
#pragma once

#include "quon/core/quon.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>

namespace pcap_flows {

inline constexpr int link_null = 0; // BSD loopback, family in host order
inline constexpr int link_ethernet = 1;
inline constexpr int link_raw_a = 12; // raw IP, as some systems number it
inline constexpr int link_raw_b = 14;
inline constexpr int link_loop = 108; // BSD loopback, family in network order
inline constexpr int link_raw = 101;
inline constexpr int link_ipv4 = 228; // raw IPv4 only
inline constexpr int link_ipv6 = 229; // raw IPv6 only
inline constexpr int link_cooked = 113;    // Linux cooked v1
inline constexpr int link_cooked_v2 = 276; // Linux cooked v2

struct Endpoint {
    uint8_t address[16] = {};
    uint16_t port = 0;
    bool operator<(const Endpoint &other) const {
        const int order = std::memcmp(address, other.address, sizeof(address));
        return order != 0 ? order < 0 : port < other.port;
    }
    bool operator==(const Endpoint &other) const {
        return std::memcmp(address, other.address, sizeof(address)) == 0 && port == other.port;
    }
};

struct FlowKey {
    uint8_t ip_version;
    uint16_t vlan;
    uint8_t transport;
    Endpoint low, high; // the two endpoints in a fixed order
    bool operator==(const FlowKey &other) const {
        return std::tie(ip_version, vlan, transport, low, high) ==
               std::tie(other.ip_version, other.vlan, other.transport, other.low, other.high);
    }
};

struct FlowKeyHash {
    size_t operator()(const FlowKey &key) const {
        // FNV-1a over the fields; the endpoints dominate.
        uint64_t hash = 0xCBF29CE484222325ull;
        auto mix = [&hash](const void *data, size_t length) {
            const auto *bytes = static_cast<const uint8_t *>(data);
            for (size_t i = 0; i < length; i++)
                hash = (hash ^ bytes[i]) * 0x100000001B3ull;
        };
        const size_t address_length = key.ip_version == 4 ? 4 : 16;
        mix(key.low.address, address_length);
        mix(key.high.address, address_length);
        const uint16_t ports[2] = {key.low.port, key.high.port};
        mix(ports, sizeof ports);
        const uint32_t rest = uint32_t{key.vlan} << 16 | uint32_t{key.transport} << 8 | key.ip_version;
        mix(&rest, sizeof rest);
        return static_cast<size_t>(hash);
    }
};

inline constexpr uint8_t tcp_fin = 0x01;
inline constexpr uint8_t tcp_syn = 0x02;
inline constexpr uint8_t tcp_rst = 0x04;
inline constexpr uint8_t tcp_ack = 0x10;

// The IP packet inside a frame of the capture's link type, and its VLAN id.
inline bool ip_of_frame(int link, const uint8_t *frame, uint32_t length, const uint8_t **ip,
                 uint32_t *ip_length, uint16_t *vlan) {
    size_t offset = 0;
    uint16_t ether_type = 0;
    *vlan = 0;
    switch (link) {
    case link_ethernet:
        if (length < 14)
            return false;
        ether_type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
        offset = 14;
        // 802.1Q and 802.1ad tags; the outermost tag names the VLAN.
        while (ether_type == 0x8100 || ether_type == 0x88A8 || ether_type == 0x9100) {
            if (length < offset + 4)
                return false;
            if (*vlan == 0)
                *vlan = static_cast<uint16_t>((frame[offset] << 8 | frame[offset + 1]) & 0x0FFF);
            ether_type = static_cast<uint16_t>(frame[offset + 2] << 8 | frame[offset + 3]);
            offset += 4;
        }
        break;
    case link_cooked:
        if (length < 16)
            return false;
        ether_type = static_cast<uint16_t>(frame[14] << 8 | frame[15]);
        offset = 16;
        break;
    case link_cooked_v2:
        if (length < 20)
            return false;
        ether_type = static_cast<uint16_t>(frame[0] << 8 | frame[1]);
        offset = 20;
        break;
    case link_raw:
    case link_ipv4:
    case link_ipv6:
    case link_raw_a:
    case link_raw_b:
        offset = 0;
        break;
    case link_null:
    case link_loop: {
        if (length < 4)
            return false;
        uint32_t family = 0;
        std::memcpy(&family, frame, 4);
        if (link == link_loop)
            family = ntohl(family);
        else if (family > 0xFFFF)
            family = __builtin_bswap32(family); // written on a host of the other order
        // AF_INET is 2 everywhere; AF_INET6 is 24, 28 or 30 on the BSDs.
        if (family != 2 && family != 24 && family != 28 && family != 30 && family != 10)
            return false;
        offset = 4;
        break;
    }
    default:
        return false;
    }
    if (ether_type != 0 && ether_type != 0x0800 && ether_type != 0x86DD)
        return false;
    if (length <= offset)
        return false;
    *ip = frame + offset;
    *ip_length = length - static_cast<uint32_t>(offset);
    const uint8_t version = (*ip)[0] >> 4;
    return version == 4 || version == 6;
}

inline bool later_ipv4_fragment(const uint8_t *ip, uint32_t length) {
    if (length < 20 || (ip[0] >> 4) != 4)
        return false;
    const uint16_t fragment = static_cast<uint16_t>(ip[6] << 8 | ip[7]);
    return (fragment & 0x1FFF) != 0;
}

// The key of the packet's flow, with the packet's own source and
// destination and its TCP flags (0 for other transports).
inline bool key_of(const uint8_t *ip, uint16_t length, uint16_t vlan, FlowKey *key, Endpoint *source,
            Endpoint *destination, uint8_t *tcp_flags) {
    const uint8_t *l4 = nullptr;
    uint16_t l4_length = 0;
    uint8_t transport = 0;
    if (quon_find_l4(ip, length, &l4, &l4_length, &transport, 0) != 0)
        return false;
    *source = Endpoint{};
    *destination = Endpoint{};
    const uint8_t version = ip[0] >> 4;
    if (version == 4) {
        std::memcpy(source->address, ip + 12, 4);
        std::memcpy(destination->address, ip + 16, 4);
    } else {
        std::memcpy(source->address, ip + 8, 16);
        std::memcpy(destination->address, ip + 24, 16);
    }
    if ((transport == 6 || transport == 17) && l4 && l4_length >= 4) {
        source->port = static_cast<uint16_t>(l4[0] << 8 | l4[1]);
        destination->port = static_cast<uint16_t>(l4[2] << 8 | l4[3]);
    }
    *tcp_flags = transport == 6 && l4 && l4_length >= 14 ? l4[13] : 0;
    key->ip_version = version;
    key->vlan = vlan;
    key->transport = transport;
    key->low = *source < *destination ? *source : *destination;
    key->high = *source < *destination ? *destination : *source;
    return true;
}

} // namespace pcap_flows
