// Every dissector at once: one flow through packet processing on the fully
// registered module, on any port that a protocol of the registry claims by
// default (or on one that none claims), so that the dissectors meet each
// other's traffic in the fixed dispatch order, with port hints and guesses
// as they fall.
//
// Input: four set-up bytes, then packets much as the shared flow driver
// reads them (a control byte, bit 0 the direction; a length byte; that many
// payload bytes, cut at the end of the input), at most
// zolt_fuzz::max_packets of them.
// - Byte 0: bits 0-1 the transport (0 TCP, 1 and 3 UDP, 2 another IP
//   protocol), bit 2 IPv6, bit 3 a TCP handshake first, bit 4 a packet
//   clock of this century (some dissectors compare time stamps in the
//   payload with it), bit 5 a client port from the same list as the
//   server's instead of an ephemeral one.
// - Bytes 1-2: the server port, an index into the port list (big-endian,
//   modulo its size); for another IP protocol, byte 1 picks the protocol.
// - Byte 3: the client port, an index into the port list when bit 5 says
//   so; otherwise 40000 plus the byte.
// Bit 1 of a packet's control byte makes its length byte count units of
// six bytes, for dissectors that want a full-sized datagram (a QUIC
// Initial) or several messages in one segment.

#include "flow_driver.h"

#include "quon/core/module.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// IP protocols the engine names without a port (ICMP, IGMP, IP in IP, EGP,
// GRE, ESP, AH, ICMPv6, OSPF, PIM, VRRP, PGM, SCTP), and a few it does not
// (HOPOPT, IPv6 in IP, L2TPv3, an experimental number).
constexpr uint8_t other_ip_protocols[] = {1,  2,   4,   8,   47,  50, 51, 58,
                                          89, 103, 112, 113, 132, 0,  41, 115, 253};

// Ports that no protocol of the registry claims are added from these.
constexpr uint16_t unassigned_candidates[] = {4, 1023, 40000, 49999, 58123, 61000, 65535};

bool claimed(const quon_port_span *spans, uint16_t port) {
    for (int i = 0; i < QUON_PORT_SPANS; i++)
        if (spans[i].first != 0 && port >= spans[i].first && port <= spans[i].last)
            return true;
    return false;
}

// Both ends of every default port span of every protocol, TCP and UDP
// together, plus the candidates above that no protocol claims.
std::vector<uint16_t> registry_ports(quon_module *module) {
    std::vector<uint16_t> ports;
    const quon_protocol_entry *table = quon_protocol_table(module);
    auto add_spans = [&](const quon_port_span *spans) {
        for (int i = 0; i < QUON_PORT_SPANS; i++) {
            if (spans[i].first == 0)
                continue;
            ports.push_back(spans[i].first);
            ports.push_back(spans[i].last);
        }
    };
    for (uint32_t id = 0; id < module->protocol_count; id++) {
        add_spans(table[id].tcp_ports);
        add_spans(table[id].udp_ports);
    }
    for (uint16_t port : unassigned_candidates) {
        bool taken = false;
        for (uint32_t id = 0; id < module->protocol_count && !taken; id++)
            taken = claimed(table[id].tcp_ports, port) || claimed(table[id].udp_ports, port);
        if (!taken)
            ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

const std::vector<uint16_t> &port_list() {
    static const std::vector<uint16_t> ports = registry_ports(zolt_fuzz::shared_module());
    return ports;
}

constexpr size_t setup_bytes = 4;
constexpr uint64_t this_century_ms = 1'700'000'000'000ull;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (port_list().empty())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < setup_bytes)
        return 0;
    quon_module *module = zolt_fuzz::shared_module();
    const std::vector<uint16_t> &ports = port_list();
    const uint8_t setup = data[0];
    const unsigned transport = setup & 3;
    zolt_fuzz::flow_endpoint endpoint{};
    if (transport == 2) {
        endpoint.ip_protocol = other_ip_protocols[data[1] % sizeof other_ip_protocols];
    } else {
        endpoint.ip_protocol = transport == 0 ? 6 : 17;
        endpoint.server_port = ports[((data[1] << 8) | data[2]) % ports.size()];
        endpoint.client_port = (setup & 0x20) ? ports[data[3] * 257u % ports.size()]
                                              : static_cast<uint16_t>(40000 + data[3]);
    }
    const bool tcp = endpoint.ip_protocol == 6;

    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    if (!flow)
        return 0;
    zolt_fuzz::flow_driver driver(endpoint, (setup & 0x04) != 0);
    uint64_t time_ms = (setup & 0x10) ? this_century_ms : 1000;
    auto feed = [&](const std::vector<uint8_t> &packet) {
        quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                             time_ms, nullptr);
        time_ms += 7;
    };
    if ((setup & 0x08) && tcp) {
        feed(driver.packet(0, nullptr, 0, 0x02));
        feed(driver.packet(1, nullptr, 0, 0x12));
        feed(driver.packet(0, nullptr, 0, 0x10));
    }
    size_t at = setup_bytes;
    for (size_t count = 0; count < zolt_fuzz::max_packets && at + 2 <= size; count++) {
        const int direction = data[at] & 1;
        size_t length = data[at + 1] * ((data[at] & 2) ? 6u : 1u);
        at += 2;
        length = std::min(length, size - at);
        feed(driver.packet(direction, data + at, length));
        at += length;
    }
    quon_release_flow(flow);
    return 0;
}
