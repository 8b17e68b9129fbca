// Parsing a client SYN with the usual Linux options, with and without the
// SYN fingerprint (its option walk, hash, OS-hint lookup and heap copy).

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/packet.h"
#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> linux_syn() {
    // IPv4 TTL 64, TCP SYN window 64240: MSS, SACK permitted, timestamps,
    // NOP, window scale 7.
    std::vector<uint8_t> packet = {
        0x45, 0, 0, 60, 0, 1, 0x40, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
        0x9c, 0x40, 0, 80, 0, 0, 0, 1, 0, 0, 0, 0, 0xa0, 0x02, 0xfa, 0xf0, 0, 0, 0, 0,
        0x02, 0x04, 0x05, 0xb4, 0x04, 0x02, 0x08, 0x0a, 0x00, 0x00, 0x00, 0x7b,
        0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x03, 0x07};
    return packet;
}

void parse_syn(benchmark::State &state, bool fingerprint) {
    quon_module *module = quon_create_module(nullptr);
    quon_set_config(module, nullptr, "metadata.tcp_fingerprint", fingerprint ? "enable" : "disable");
    quon_finalize_initialization(module);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    const std::vector<uint8_t> packet = linux_syn();
    for (auto _ : state) {
        const int result = quon_parse_packet(module, flow, &flow->l4, 1, packet.data(),
                                             static_cast<uint16_t>(packet.size()), nullptr);
        benchmark::DoNotOptimize(result);
        // A fresh flow each time: the fingerprint is made once per flow.
        quon_release_memory(flow->l4.tcp.tcp_fingerprint);
        flow->l4.tcp.tcp_fingerprint = nullptr;
    }
    quon_dispose_flow(flow);
    quon_destroy_module(module);
}

void syn_without_fingerprint(benchmark::State &state) { parse_syn(state, false); }
void syn_with_fingerprint(benchmark::State &state) { parse_syn(state, true); }

BENCHMARK(syn_without_fingerprint);
BENCHMARK(syn_with_fingerprint);

} // namespace
