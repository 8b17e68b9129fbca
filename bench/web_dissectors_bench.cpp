// What the dissectors beside HTTP (AJP, HTTP/2, PROXY header, FastCGI,
// JSON, JSON-RPC, MessagePack, MPEG-DASH) add to a packet of an unknown
// flow whose payload is random bytes, TCP or UDP, in a module with those
// protocols enabled and in one with them disabled (everything else the
// same); the difference of the two figures is their cost. Two ways:
// - FirstPacket: quon_classify_packet on a fresh flow, the whole road of a
//   flow's first packet (classify_bench has the engine's own figures);
// - Dispatch: the packet parsed into the view, the flow's classification
//   and exclusions reset, and the dispatch list of the packet's transport
//   run, which leaves out the first-packet work that swamps the
//   difference on a busy machine.

#include "quon/core/dissector.h"
#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/packet.h"
#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr const char *web_protocols[] = {"AJP",     "HTTP2",       "HAProxy",  "FastCGI",
                                         "JSON",    "JSON-RPC",    "MessagePack", "MpegDash"};
constexpr size_t payload_length = 200;
constexpr size_t packet_pool = 64;

// IPv4 packets from 10.0.0.1:40000 to 10.0.0.2:5000 with random payloads
// (a fixed seed), TCP PSH+ACK or UDP.
std::vector<std::vector<uint8_t>> packets(bool udp) {
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> pool;
    const size_t header = udp ? 8 : 20;
    for (size_t n = 0; n < packet_pool; n++) {
        std::vector<uint8_t> packet(20 + header + payload_length);
        for (size_t i = 20 + header; i < packet.size(); i++)
            packet[i] = static_cast<uint8_t>(random());
        const uint16_t total = static_cast<uint16_t>(packet.size());
        const uint8_t ip[20] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total),
                                0,    1, 0,  0, 64, static_cast<uint8_t>(udp ? 17 : 6),
                                0,    0, 10, 0, 0,  1, 10, 0, 0, 2};
        std::memcpy(packet.data(), ip, sizeof ip);
        uint8_t *l4 = packet.data() + 20;
        const uint8_t ports[4] = {0x9C, 0x40, 0x13, 0x88};
        std::memcpy(l4, ports, sizeof ports);
        if (udp) {
            l4[4] = static_cast<uint8_t>((8 + payload_length) >> 8);
            l4[5] = static_cast<uint8_t>(8 + payload_length);
            l4[6] = l4[7] = 0;
        } else {
            std::memset(l4 + 4, 0, 16);
            l4[7] = 1;       // sequence number
            l4[12] = 5 << 4; // no options
            l4[13] = 0x18;   // PSH ACK
            l4[14] = l4[15] = 0xFF;
        }
        pool.push_back(std::move(packet));
    }
    return pool;
}

quon_module *module_with(bool web_dissectors) {
    quon_module *module = quon_create_module(nullptr);
    if (!web_dissectors)
        for (const char *name : web_protocols)
            quon_set_config(module, name, "enable", "0");
    quon_finalize_initialization(module);
    return module;
}

void first_packet(benchmark::State &state, bool udp, bool web_dissectors) {
    quon_module *module = module_with(web_dissectors);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    const auto pool = packets(udp);
    size_t next = 0;
    uint64_t time_ms = 1000;
    for (auto _ : state) {
        // A fresh unknown flow for every packet.
        quon_release_flow_data(flow);
        std::memset(flow, 0, quon_flow_size());
        const std::vector<uint8_t> &packet = pool[next++ % packet_pool];
        benchmark::DoNotOptimize(quon_classify_packet(module, flow, packet.data(),
                                                      static_cast<uint16_t>(packet.size()),
                                                      time_ms++, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
    quon_dispose_flow(flow);
    quon_destroy_module(module);
}

void dispatch(benchmark::State &state, bool udp, bool web_dissectors) {
    quon_module *module = module_with(web_dissectors);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    const auto pool = packets(udp);
    // The flow's first packet: direction, sides and first guesses as in a host.
    quon_classify_packet(module, flow, pool[0].data(), static_cast<uint16_t>(pool[0].size()), 1000,
                         nullptr);
    const quon_dissector_entry *list = udp ? module->udp_dissectors : module->tcp_payload_dissectors;
    const uint32_t count = udp ? module->udp_dissector_count : module->tcp_payload_dissector_count;
    size_t next = 0;
    uint64_t time_ms = 1001;
    for (auto _ : state) {
        const std::vector<uint8_t> &packet = pool[next++ % packet_pool];
        quon_parse_packet(module, flow, &flow->l4, time_ms++, packet.data(),
                          static_cast<uint16_t>(packet.size()), nullptr);
        std::memset(flow->excluded_dissectors, 0, sizeof flow->excluded_dissectors);
        flow->app_protocol = 0;
        flow->master_protocol = 0;
        flow->extra_dissection = nullptr;
        flow->payload_packets = 1;
        const quon_selection_mask mask = quon_packet_selection_mask(&module->packet);
        benchmark::DoNotOptimize(quon_run_dissectors(module, flow, mask, list, count));
    }
    state.SetItemsProcessed(state.iterations());
    quon_dispose_flow(flow);
    quon_destroy_module(module);
}

void BM_FirstPacket_Tcp_WebDissectors(benchmark::State &state) { first_packet(state, false, true); }
void BM_FirstPacket_Tcp_Without(benchmark::State &state) { first_packet(state, false, false); }
void BM_FirstPacket_Udp_WebDissectors(benchmark::State &state) { first_packet(state, true, true); }
void BM_FirstPacket_Udp_Without(benchmark::State &state) { first_packet(state, true, false); }
void BM_Dispatch_Tcp_WebDissectors(benchmark::State &state) { dispatch(state, false, true); }
void BM_Dispatch_Tcp_Without(benchmark::State &state) { dispatch(state, false, false); }
void BM_Dispatch_Udp_WebDissectors(benchmark::State &state) { dispatch(state, true, true); }
void BM_Dispatch_Udp_Without(benchmark::State &state) { dispatch(state, true, false); }

BENCHMARK(BM_FirstPacket_Tcp_WebDissectors);
BENCHMARK(BM_FirstPacket_Tcp_Without);
BENCHMARK(BM_FirstPacket_Udp_WebDissectors);
BENCHMARK(BM_FirstPacket_Udp_Without);
BENCHMARK(BM_Dispatch_Tcp_WebDissectors);
BENCHMARK(BM_Dispatch_Tcp_Without);
BENCHMARK(BM_Dispatch_Udp_WebDissectors);
BENCHMARK(BM_Dispatch_Udp_Without);

} // namespace
