// The first packet of an unknown flow (random payload, TCP or UDP, to a
// port no dissector claims) through quon_classify_packet, on a module with
// every built-in dissector registered, and on one without the speed-test,
// proxy, port-mapping and tunnel-signature dissectors (Ookla, SOCKS,
// NAT-PMP, Cisco VPN, PPTP, Tailscale, Nebula, Cloudflare WARP, Hamachi,
// Yggdrasil, NetMotion, GearUP Booster, LagoFast, Mudfish, KCP, UltraSurf,
// VMware); the difference of the two is what they add to such a packet.

#include "quon/core/flow.h"
#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr const char *signature_protocols[] = {
    "Ookla",    "SOCKS",          "NAT-PMP", "CiscoVPN",  "PPTP",      "Tailscale",
    "Nebula",   "CloudflareWarp", "Hamachi", "Yggdrasil", "NetMotion", "GearUP_Booster",
    "LagoFast", "Mudfish",        "KCP",     "UltraSurf", "VMware"};
constexpr size_t payload_length = 120;
constexpr size_t pool_size = 32;

// IPv4 from 10.0.0.1:40000 to 10.0.0.2:40001, TCP PSH+ACK or UDP, with
// random payloads of a fixed seed.
std::vector<std::vector<uint8_t>> unknown_packets(bool udp) {
    std::mt19937 random(57);
    std::vector<std::vector<uint8_t>> pool(pool_size);
    const size_t l4_length = udp ? 8 : 20;
    for (std::vector<uint8_t> &packet : pool) {
        packet.assign(20 + l4_length + payload_length, 0);
        const size_t total = packet.size();
        uint8_t *ip = packet.data();
        ip[0] = 0x45; // version 4, 20-byte header
        ip[2] = static_cast<uint8_t>(total >> 8);
        ip[3] = static_cast<uint8_t>(total);
        ip[5] = 1;  // identification
        ip[8] = 64; // time to live
        ip[9] = udp ? 17 : 6;
        const uint8_t addresses[8] = {10, 0, 0, 1, 10, 0, 0, 2};
        std::memcpy(ip + 12, addresses, sizeof addresses);
        uint8_t *l4 = ip + 20;
        const uint8_t ports[4] = {0x9C, 0x40, 0x9C, 0x41};
        std::memcpy(l4, ports, sizeof ports);
        if (udp) {
            l4[4] = static_cast<uint8_t>((l4_length + payload_length) >> 8);
            l4[5] = static_cast<uint8_t>(l4_length + payload_length);
        } else {
            l4[7] = 1;              // sequence number
            l4[12] = 5 << 4;        // no options
            l4[13] = 0x18;          // PSH ACK
            l4[14] = l4[15] = 0xFF; // window
        }
        for (size_t i = 20 + l4_length; i < total; i++)
            packet[i] = static_cast<uint8_t>(random());
    }
    return pool;
}

void first_packet(benchmark::State &state, bool udp, bool signatures) {
    quon_module *module = quon_create_module(nullptr);
    if (!signatures)
        for (const char *name : signature_protocols)
            quon_set_config(module, name, "enable", "0");
    quon_finalize_initialization(module);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    const auto pool = unknown_packets(udp);
    size_t next = 0;
    uint64_t time_ms = 1000;
    for (auto _ : state) {
        quon_release_flow_data(flow);
        std::memset(flow, 0, quon_flow_size());
        const std::vector<uint8_t> &packet = pool[next++ % pool.size()];
        benchmark::DoNotOptimize(quon_classify_packet(
            module, flow, packet.data(), static_cast<uint16_t>(packet.size()), time_ms++, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
    quon_dispose_flow(flow);
    quon_destroy_module(module);
}

void BM_UnknownFirstPacket_Tcp_AllDissectors(benchmark::State &state) {
    first_packet(state, false, true);
}
void BM_UnknownFirstPacket_Tcp_WithoutSignatures(benchmark::State &state) {
    first_packet(state, false, false);
}
void BM_UnknownFirstPacket_Udp_AllDissectors(benchmark::State &state) {
    first_packet(state, true, true);
}
void BM_UnknownFirstPacket_Udp_WithoutSignatures(benchmark::State &state) {
    first_packet(state, true, false);
}

BENCHMARK(BM_UnknownFirstPacket_Tcp_AllDissectors);
BENCHMARK(BM_UnknownFirstPacket_Tcp_WithoutSignatures);
BENCHMARK(BM_UnknownFirstPacket_Udp_AllDissectors);
BENCHMARK(BM_UnknownFirstPacket_Udp_WithoutSignatures);

} // namespace
