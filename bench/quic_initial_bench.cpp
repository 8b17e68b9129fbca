// Opening one QUIC client Initial (the 1200-byte example packet of version
// 1) through the crypto facade: key derivation from the destination
// connection id, header protection, GCM decryption and the tag check
// together, then the key derivation alone. Each iteration also copies the
// protected packet back into the buffer (1200 bytes). Last, the same packet
// as the first packet of a new UDP flow through quon_classify_packet: the
// QUIC dissector decrypts it and parses the ClientHello it carries (SNI,
// ALPN, JA4), with flow set-up and release in each iteration.

#include "quon/core/flow.h"
#include "tests/support/quic_initial.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

namespace quic = zolt_test::quic;

void BM_OpenClientInitial(benchmark::State &state) {
    const std::vector<uint8_t> protected_packet = zolt_test::from_hex(quic::client_initial_hex);
    std::vector<uint8_t> packet(protected_packet.size());
    for (auto _ : state) {
        std::copy(protected_packet.begin(), protected_packet.end(), packet.begin());
        const quic::opened_initial opened = quic::open_client_initial(packet);
        if (opened.result != 0) {
            state.SkipWithError("the packet did not open");
            break;
        }
        benchmark::DoNotOptimize(packet.data());
        benchmark::ClobberMemory();
    }
}

void BM_DeriveClientInitialKeys(benchmark::State &state) {
    const uint8_t connection_id[] = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
    quic::initial_keys keys;
    for (auto _ : state) {
        if (!quic::derive_client_keys(connection_id, keys)) {
            state.SkipWithError("derivation failed");
            break;
        }
        benchmark::DoNotOptimize(&keys);
    }
}

// The Initial in IPv4 and UDP, 10.0.0.1:40000 -> 10.0.0.2:443.
std::vector<uint8_t> udp_packet(const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> packet(28 + payload.size());
    const auto total = static_cast<uint16_t>(packet.size());
    const auto udp_length = static_cast<uint16_t>(8 + payload.size());
    const uint8_t header[28] = {0x45, 0, static_cast<uint8_t>(total >> 8),
                                static_cast<uint8_t>(total), 0, 1, 0, 0, 64, 17, 0, 0, 10, 0,
                                0, 1, 10, 0, 0, 2, 0x9c, 0x40, 0x01, 0xbb,
                                static_cast<uint8_t>(udp_length >> 8),
                                static_cast<uint8_t>(udp_length), 0, 0};
    std::memcpy(packet.data(), header, sizeof header);
    std::memcpy(packet.data() + 28, payload.data(), payload.size());
    return packet;
}

void BM_ClassifyClientInitial(benchmark::State &state) {
    quon_module *module = quon_create_module(nullptr);
    if (!module || quon_finalize_initialization(module) != 0) {
        state.SkipWithError("no module");
        return;
    }
    const std::vector<uint8_t> packet =
        udp_packet(zolt_test::from_hex(quic::client_initial_hex));
    uint64_t time_ms = 1'700'000'000'000;
    bool named = true;
    for (auto _ : state) {
        auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
        const quon_classification result = quon_classify_packet(
            module, flow, packet.data(), static_cast<uint16_t>(packet.size()), time_ms++, nullptr);
        named = named && flow->host_name != nullptr;
        benchmark::DoNotOptimize(result);
        quon_release_flow(flow);
    }
    if (!named)
        state.SkipWithError("the hello was not parsed");
    quon_destroy_module(module);
}

BENCHMARK(BM_OpenClientInitial);
BENCHMARK(BM_DeriveClientInitialKeys);
BENCHMARK(BM_ClassifyClientInitial);

} // namespace
