// Longest-match lookups per second on a prefix table of 100,000 random IPv4
// prefixes and on one of 100,000 random IPv6 prefixes. Half of the looked-up
// addresses fall inside a stored prefix (random host bits), half are random.
// Lengths are uniform over 16-32 (IPv4) and 16-128 (IPv6).

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int stored_prefixes = 100000;
constexpr size_t query_count = 1 << 16;

struct prepared {
    quon_prefix_table *table = nullptr;
    std::vector<quon_ip_address> queries;
};

quon_ip_address random_address(std::mt19937_64 &random, bool ipv6) {
    quon_ip_address address{};
    const uint64_t high = random();
    const uint64_t low = random();
    if (ipv6) {
        std::memcpy(address.bytes, &high, 8);
        std::memcpy(address.bytes + 8, &low, 8);
        address.bytes[15] |= 1; // keep it IPv6 (bytes 4-15 not all zero)
    } else {
        std::memcpy(address.bytes, &high, 4);
    }
    return address;
}

prepared build(bool ipv6) {
    std::mt19937_64 random(ipv6 ? 6 : 4);
    prepared setup;
    setup.table = quon_prefix_table_create();
    std::vector<std::pair<quon_ip_address, int>> stored;
    while (static_cast<int>(stored.size()) < stored_prefixes) {
        const quon_ip_address address = random_address(random, ipv6);
        const int bitlen = ipv6 ? 16 + static_cast<int>(random() % 113)
                                : 16 + static_cast<int>(random() % 17);
        if (quon_prefix_table_insert(setup.table, &address, static_cast<uint8_t>(bitlen), 1) == 0)
            stored.emplace_back(address, bitlen);
    }
    for (size_t i = 0; i < query_count; ++i) {
        quon_ip_address query = random_address(random, ipv6);
        if (i % 2 == 0) {
            // Inside a stored prefix: its leading bits, random bits after.
            const auto &[prefix, bitlen] = stored[random() % stored.size()];
            for (int bit = 0; bit < bitlen; ++bit) {
                const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
                query.bytes[bit >> 3] = static_cast<uint8_t>((query.bytes[bit >> 3] & ~mask) |
                                                             (prefix.bytes[bit >> 3] & mask));
            }
            if (ipv6)
                query.bytes[15] |= 1;
        }
        setup.queries.push_back(query);
    }
    return setup;
}

void longest_match(benchmark::State &state, bool ipv6) {
    prepared setup = build(ipv6);
    size_t next = 0;
    uint64_t found = 0;
    for (auto _ : state) {
        uint64_t value = 0;
        if (quon_prefix_table_match(setup.table, &setup.queries[next], &value) == 0)
            ++found;
        next = (next + 1) & (query_count - 1);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["hit_ratio"] =
        static_cast<double>(found) / static_cast<double>(state.iterations());
    quon_prefix_table_free(setup.table);
}

void BM_PrefixTableMatchIpv4(benchmark::State &state) { longest_match(state, false); }
void BM_PrefixTableMatchIpv6(benchmark::State &state) { longest_match(state, true); }

BENCHMARK(BM_PrefixTableMatchIpv4);
BENCHMARK(BM_PrefixTableMatchIpv6);

} // namespace
