// The shared driver of the dissector fuzz targets: the input becomes a few
// packets of one flow, handed to quon_classify_packet on a module with
// every built-in dissector registered.
//
// Input: one set-up byte, then packets, each a control byte, a length byte
// and that many payload bytes (cut at the end of the input), at most
// `max_packets` of them.
// - Set-up byte: bits 0-4 pick the row of the target's endpoint table
//   (modulo its size: transport, server port and client port), bit 5 IPv6 instead of
//   IPv4, bit 6 a TCP handshake before the first payload.
// - Control byte: bit 0 the direction (1: from the server); bits 1-3 pick
//   one of the target's openings (modulo their count), put in front of the
//   payload bytes so that short inputs reach past a protocol's first
//   tests.
// TCP sequence numbers follow the payloads of each side.
#ifndef ZOLT_FUZZ_FLOW_DRIVER_H
#define ZOLT_FUZZ_FLOW_DRIVER_H

#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace zolt_fuzz {

struct flow_endpoint {
    uint8_t ip_protocol; // 6 TCP, 17 UDP, any other: payload right after the IP header
    uint16_t server_port;
    uint16_t client_port = 40000;
    // The server's address, when not the default 10.0.0.2 or 2001:db8::2:
    // discovery beacons go to broadcast and multicast addresses.
    const uint8_t *server_ipv4 = nullptr; // 4 bytes
    const uint8_t *server_ipv6 = nullptr; // 16 bytes
};

constexpr size_t max_packets = 16;

class flow_driver {
public:
    flow_driver(const flow_endpoint &endpoint, bool ipv6)
        : endpoint_(endpoint), ipv6_(ipv6) {}

    // One packet from the client (direction 0) or the server.
    std::vector<uint8_t> packet(int direction, const uint8_t *payload, size_t length,
                                uint8_t tcp_flags = 0x18) {
        const bool tcp = endpoint_.ip_protocol == 6;
        const bool udp = endpoint_.ip_protocol == 17;
        const size_t ip_length = ipv6_ ? 40 : 20;
        const size_t l4_length = tcp ? 20 : udp ? 8 : 0;
        std::vector<uint8_t> bytes(ip_length + l4_length + length);
        uint8_t *ip = bytes.data();
        uint8_t *l4 = ip + ip_length;
        uint8_t client[16] = {10, 0, 0, 1};
        uint8_t server[16] = {10, 0, 0, 2};
        if (ipv6_) {
            const uint8_t prefix[4] = {0x20, 0x01, 0x0d, 0xb8}; // documentation prefix
            std::memcpy(client, prefix, 4);
            std::memcpy(server, prefix, 4);
            client[15] = 1;
            server[15] = 2;
        }
        if (ipv6_ && endpoint_.server_ipv6)
            std::memcpy(server, endpoint_.server_ipv6, 16);
        if (!ipv6_ && endpoint_.server_ipv4)
            std::memcpy(server, endpoint_.server_ipv4, 4);
        const uint8_t *source = direction ? server : client;
        const uint8_t *destination = direction ? client : server;
        if (ipv6_) {
            const size_t payload_length = l4_length + length;
            ip[0] = 0x60;
            ip[4] = static_cast<uint8_t>(payload_length >> 8);
            ip[5] = static_cast<uint8_t>(payload_length);
            ip[6] = endpoint_.ip_protocol;
            ip[7] = 64;
            std::memcpy(ip + 8, source, 16);
            std::memcpy(ip + 24, destination, 16);
        } else {
            const size_t total = bytes.size();
            ip[0] = 0x45;
            ip[2] = static_cast<uint8_t>(total >> 8);
            ip[3] = static_cast<uint8_t>(total);
            ip[8] = 64;
            ip[9] = endpoint_.ip_protocol;
            std::memcpy(ip + 12, source, 4);
            std::memcpy(ip + 16, destination, 4);
        }
        if (!tcp && !udp) {
            if (length)
                std::memcpy(l4, payload, length);
            return bytes;
        }
        const uint16_t client_port = endpoint_.client_port;
        const uint16_t source_port = direction ? endpoint_.server_port : client_port;
        const uint16_t destination_port = direction ? client_port : endpoint_.server_port;
        l4[0] = static_cast<uint8_t>(source_port >> 8);
        l4[1] = static_cast<uint8_t>(source_port);
        l4[2] = static_cast<uint8_t>(destination_port >> 8);
        l4[3] = static_cast<uint8_t>(destination_port);
        if (tcp) {
            uint32_t &seq = seq_[direction];
            for (int i = 0; i < 4; i++)
                l4[4 + i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
            seq += static_cast<uint32_t>(length) + ((tcp_flags & 0x02) ? 1 : 0);
            l4[12] = 5 << 4;
            l4[13] = tcp_flags;
            l4[14] = 0xFF;
            l4[15] = 0xFF;
        } else {
            const size_t udp_length = l4_length + length;
            l4[4] = static_cast<uint8_t>(udp_length >> 8);
            l4[5] = static_cast<uint8_t>(udp_length);
        }
        if (length)
            std::memcpy(l4 + l4_length, payload, length);
        return bytes;
    }

private:
    flow_endpoint endpoint_;
    bool ipv6_;
    uint32_t seq_[2] = {1000, 5000};
};

// A finalized module whose knobs `configure` (when given) set first;
// aborts when it cannot be made.
inline quon_module *finalized_module(bool (*configure)(quon_module *module)) {
    quon_module *created = quon_create_module(nullptr);
    if (!created || (configure && !configure(created)) ||
        quon_finalize_initialization(created) != 0)
        std::abort();
    return created;
}

inline quon_module *shared_module() {
    static quon_module *module = finalized_module(nullptr);
    return module;
}

// A target's last word on each payload before it is sent: the payload
// (opening first, `opening_length` bytes of it), the set-up byte and the
// packet's control byte. Bit 7 of the set-up byte is left to such hooks.
using payload_hook = void (*)(std::vector<uint8_t> &payload, size_t opening_length,
                              uint8_t setup, uint8_t control);

// A target's last word on each packet before it is fed: the IP packet as
// the driver built it, the set-up byte and the packet's control byte (a
// target that moves TCP sequence numbers, say).
using packet_hook = void (*)(std::vector<uint8_t> &packet, uint8_t setup, uint8_t control);

// Plays the input as one flow on a finalized module of the target's own
// (one with knobs of its own); see the top of this file.
inline void run_flow(quon_module *module, const uint8_t *data, size_t size,
                     std::span<const flow_endpoint> endpoints,
                     std::span<const std::string_view> openings, payload_hook hook = nullptr,
                     packet_hook last_hook = nullptr) {
    if (!module || size == 0 || endpoints.empty())
        return;
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    if (!flow)
        return;
    const uint8_t setup = data[0];
    const flow_endpoint &endpoint = endpoints[(setup & 0x1F) % endpoints.size()];
    flow_driver driver(endpoint, (setup & 0x20) != 0);
    uint64_t time_ms = 1000;
    auto feed = [&](const std::vector<uint8_t> &packet) {
        quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                             time_ms++, nullptr);
    };
    if ((setup & 0x40) && endpoint.ip_protocol == 6) {
        feed(driver.packet(0, nullptr, 0, 0x02));
        feed(driver.packet(1, nullptr, 0, 0x12));
        feed(driver.packet(0, nullptr, 0, 0x10));
    }
    size_t at = 1;
    for (size_t count = 0; count < max_packets && at + 2 <= size; count++) {
        const uint8_t control = data[at];
        const int direction = control & 1;
        const std::string_view opening =
            openings.empty() ? std::string_view() : openings[((data[at] >> 1) & 7) % openings.size()];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        std::vector<uint8_t> payload(opening.begin(), opening.end());
        payload.insert(payload.end(), data + at, data + at + length);
        at += length;
        if (hook)
            hook(payload, opening.size(), setup, control);
        std::vector<uint8_t> packet = driver.packet(direction, payload.data(), payload.size());
        if (last_hook)
            last_hook(packet, setup, control);
        feed(packet);
    }
    quon_release_flow(flow);
}

// Plays the input as one flow on the shared module (default knobs).
inline void run_flow(const uint8_t *data, size_t size, std::span<const flow_endpoint> endpoints,
                     std::span<const std::string_view> openings, payload_hook hook = nullptr,
                     packet_hook last_hook = nullptr) {
    run_flow(shared_module(), data, size, endpoints, openings, hook, last_hook);
}

} // namespace zolt_fuzz

#endif
