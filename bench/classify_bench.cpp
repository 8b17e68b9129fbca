// Packets per second through quon_classify_packet for flows in three
// states: done (reported only), classified (no dispatch) and still
// classifying (parsed, tracked and offered to the dispatch lists).

#include "quon/core/flow.h"
#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// A UDP datagram from 10.0.0.1:40000 to 10.0.0.2:5000 with 200 payload
// bytes, IPv4 header checksum left 0 (the engine does not check it).
std::vector<uint8_t> udp_packet() {
    std::vector<uint8_t> packet(20 + 8 + 200, 0x5A);
    const uint8_t header[20] = {0x45, 0, 0,  228, 0, 1, 0,  0, 64, 17,
                                0,    0, 10, 0,   0, 1, 10, 0, 0,  2};
    std::memcpy(packet.data(), header, sizeof(header));
    const uint8_t udp[8] = {0x9C, 0x40, 0x13, 0x88, 0, 208, 0, 0};
    std::memcpy(packet.data() + 20, udp, sizeof(udp));
    return packet;
}

struct Setup {
    quon_module *module = nullptr;
    quon_flow *flow = nullptr;
    Setup() {
        module = quon_create_module(nullptr);
        quon_set_config(module, nullptr, "packets_limit_per_flow", "0");
        quon_finalize_initialization(module);
        flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    }
    ~Setup() {
        quon_dispose_flow(flow);
        quon_destroy_module(module);
    }
};

void run(benchmark::State &state, quon_flow_state flow_state) {
    Setup setup;
    const std::vector<uint8_t> packet = udp_packet();
    if (flow_state != QUON_FLOW_CLASSIFYING)
        quon_set_flow_protocol(setup.module, setup.flow, 5, 0, QUON_CONFIDENCE_DPI);
    uint64_t time_ms = 1000;
    for (auto _ : state) {
        // Keep the flow in the state measured: the end checks would move a
        // classified flow on to done, the final guess an unclassified one.
        setup.flow->state = flow_state;
        setup.flow->risk_checks_done = 1;
        benchmark::DoNotOptimize(quon_classify_packet(setup.module, setup.flow, packet.data(),
                                                      static_cast<uint16_t>(packet.size()),
                                                      time_ms++, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DoneFlow(benchmark::State &state) { run(state, QUON_FLOW_DONE); }
void BM_ClassifiedFlow(benchmark::State &state) { run(state, QUON_FLOW_CLASSIFIED); }
void BM_ClassifyingFlow(benchmark::State &state) { run(state, QUON_FLOW_CLASSIFYING); }

BENCHMARK(BM_DoneFlow);
BENCHMARK(BM_ClassifiedFlow);
BENCHMARK(BM_ClassifyingFlow);

} // namespace
