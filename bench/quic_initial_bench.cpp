// Opening one QUIC client Initial (the 1200-byte example packet of version
// 1) through the crypto facade: key derivation from the destination
// connection id, header protection, GCM decryption and the tag check
// together, then the key derivation alone. Each iteration also copies the
// protected packet back into the buffer (1200 bytes).

#include "tests/support/quic_initial.h"

#include <benchmark/benchmark.h>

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

BENCHMARK(BM_OpenClientInitial);
BENCHMARK(BM_DeriveClientInitialKeys);

} // namespace
