// Several threads on one shared cache, built with ThreadSanitizer by
// lru_threads_test.sh: stores, lookups (some consuming) and counter reads on
// keys that share slots. Exits non-zero when a count is off; the sanitizer
// itself fails the run on any data race.

#include "quon/core/quon.h"

#include <cstdio>
#include <thread>
#include <vector>

int main() {
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    quon_lru *cache = quon_lru_create(16, 30, true);
    if (cache == nullptr)
        return 2;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([cache, t] {
            for (int i = 0; i < rounds; ++i) {
                const uint64_t key = static_cast<uint64_t>(i % 40);
                const uint32_t now = static_cast<uint32_t>(i / 100);
                quon_lru_store(cache, key, static_cast<uint16_t>(t), now);
                uint16_t value = 0;
                quon_lru_lookup(cache, key ^ 1, &value, i % 3 == 0, now);
                if (i % 1000 == 0) {
                    quon_lru_counters counters{};
                    quon_lru_get_counters(cache, &counters);
                }
            }
        });
    }
    for (auto &worker : workers)
        worker.join();
    quon_lru_counters counters{};
    quon_lru_get_counters(cache, &counters);
    quon_lru_destroy(cache);
    const uint64_t expected = uint64_t{threads} * rounds;
    if (counters.inserts != expected || counters.searches != expected) {
        std::fprintf(stderr, "lost counts: %llu inserts, %llu searches, expected %llu\n",
                     static_cast<unsigned long long>(counters.inserts),
                     static_cast<unsigned long long>(counters.searches),
                     static_cast<unsigned long long>(expected));
        return 1;
    }
    return 0;
}
