// Per-packet lookups of the foundations' caches and maps: the direct-mapped
// cache (private and shared, so the mutex's cost shows), the string map and
// the 64-bit bitmap.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void BM_LruLookup(benchmark::State &state) {
    quon_lru *cache = quon_lru_create(1024, 120, state.range(0) != 0);
    for (uint64_t key = 0; key < 1024; key += 2)
        quon_lru_store(cache, key, static_cast<uint16_t>(key), 100);
    uint64_t key = 0;
    for (auto _ : state) {
        uint16_t value = 0;
        benchmark::DoNotOptimize(quon_lru_lookup(cache, key++ & 1023, &value, false, 110));
    }
    quon_lru_destroy(cache);
}
BENCHMARK(BM_LruLookup)->Arg(0)->Arg(1)->ArgName("shared");

void BM_StrmapLookup(benchmark::State &state) {
    quon_strmap *map = nullptr;
    quon_strmap_create(&map);
    std::vector<std::string> keys;
    for (int i = 0; i < state.range(0); ++i) {
        keys.push_back("t13d1516h2_8daaf6152771_" + std::to_string(i * 7919));
        quon_strmap_insert(&map, keys.back().data(), static_cast<uint8_t>(keys.back().size()),
                           static_cast<uint64_t>(i), nullptr);
    }
    size_t next = 0;
    for (auto _ : state) {
        const std::string &key = keys[next++ % keys.size()];
        uint64_t value = 0;
        benchmark::DoNotOptimize(
            quon_strmap_lookup(map, key.data(), static_cast<uint32_t>(key.size()), &value));
    }
    quon_strmap_destroy(&map);
}
BENCHMARK(BM_StrmapLookup)->Arg(100)->Arg(100000);

void BM_Bitmap64Contains(benchmark::State &state) {
    quon_bitmap64 *bitmap = quon_bitmap64_create();
    for (uint64_t i = 0; i < 100000; ++i)
        quon_bitmap64_add(bitmap, (i % 16) << 32 | (i * 2654435761u & 0xFFFFFFFFu));
    uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quon_bitmap64_contains(bitmap, (i % 16) << 32 | (i * 40503u)));
        ++i;
    }
    quon_bitmap64_destroy(bitmap);
}
BENCHMARK(BM_Bitmap64Contains);

} // namespace
