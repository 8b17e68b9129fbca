// Keystream throughput of the datagram cipher: each engine ctr_crypt can
// take (AVX2, SSE2) against the one-block-at-a-time path.

#include "tap/common/cipher.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using crypt_fn = int (*)(uint8_t *, const uint8_t *, uint64_t, ctr_counter_block *,
                         const cipher_context *);

void run(benchmark::State &state, crypt_fn crypt) {
    const std::string key = "benchmark key string";
    cipher_context *context = nullptr;
    cipher_key_setup(&context, key.data(), static_cast<int>(key.size()));
    const size_t length = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> input(length, 0x5A);
    std::vector<uint8_t> output(length);
    for (auto _ : state) {
        ctr_counter_block counter{length, length};
        crypt(output.data(), input.data(), length, &counter, context);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
    cipher_key_free(context);
}

int crypt_sse2(uint8_t *output, const uint8_t *input, uint64_t length, ctr_counter_block *counter,
               const cipher_context *context) {
    return ctr_crypt_with(cipher_path::sse2, output, input, length, counter, context);
}

int crypt_avx2(uint8_t *output, const uint8_t *input, uint64_t length, ctr_counter_block *counter,
               const cipher_context *context) {
    return ctr_crypt_with(cipher_path::avx2, output, input, length, counter, context);
}

void BM_CtrCryptAvx2(benchmark::State &state) {
    if (!cipher_avx2_available()) {
        state.SkipWithError("this CPU has no AVX2");
        return;
    }
    run(state, crypt_avx2);
}
void BM_CtrCryptSse2(benchmark::State &state) { run(state, crypt_sse2); }
void BM_CtrCryptSingleBlock(benchmark::State &state) { run(state, ctr_crypt_single_blocks); }

BENCHMARK(BM_CtrCryptAvx2)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK(BM_CtrCryptSse2)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK(BM_CtrCryptSingleBlock)->Arg(64)->Arg(1500)->Arg(65536);

} // namespace
