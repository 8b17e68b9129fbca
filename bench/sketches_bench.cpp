// Cost of the per-packet bit counter and of the sketches' add operations.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_BitCounter(benchmark::State &state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    quon_bit_counter counter;
    quon_bit_counter_init(&counter);
    for (auto _ : state) {
        quon_bit_counter_add(&counter, data.data(), static_cast<uint32_t>(data.size()));
        benchmark::DoNotOptimize(counter.set_bits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_HllAdd(benchmark::State &state) {
    quon_hll hll;
    quon_hll_init(&hll, static_cast<uint8_t>(state.range(0)));
    uint32_t value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(quon_hll_add_u32(&hll, value++));
    quon_hll_destroy(&hll);
}

void BM_CmsAdd(benchmark::State &state) {
    quon_cms *sketch = quon_cms_create(static_cast<uint32_t>(state.range(0)));
    uint32_t key = 0;
    for (auto _ : state)
        quon_cms_add(sketch, key += 2654435761u);
    benchmark::DoNotOptimize(quon_cms_count(sketch, key));
    quon_cms_destroy(sketch);
}

} // namespace

BENCHMARK(BM_BitCounter)->Arg(64)->Arg(1460);
BENCHMARK(BM_HllAdd)->Arg(8)->Arg(14);
BENCHMARK(BM_CmsAdd)->Arg(4)->Arg(16);
