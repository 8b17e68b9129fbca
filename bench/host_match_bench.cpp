// Host names matched per second through quon_match_host_name against the
// full built-in host automaton: 10,000 names, half of them under a built-in
// pattern and half under no pattern, with Debian's public-suffix list
// loaded (so a miss also tries its registrable domain) and without it.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char *suffix_list = "/usr/share/publicsuffix/public_suffix_list.dat";
constexpr size_t name_count = 10000;

const char *const syllables[] = {"ka", "lo", "mi", "net", "tro", "zen", "ax", "ve",   "qui", "stor",
                                 "bit", "on", "ra", "cl", "oud", "py", "fy", "data", "x",   "web"};
const char *const suffixes[] = {"com", "net", "org", "de", "co.uk", "fr", "io", "com.br", "ru"};
const char *const prefixes[] = {"www.", "api.", "cdn-3.", "static.eu.", "", "m."};

struct name_set {
    quon_module *module = nullptr;
    std::vector<std::string> names;
    bool ready = false;
};

void collect_pattern(const char *pattern, uint64_t, void *user) {
    static_cast<std::vector<std::string> *>(user)->emplace_back(pattern);
}

name_set build(bool with_suffixes) {
    name_set set;
    set.module = quon_create_module(nullptr);
    if (!set.module)
        return set;
    if (with_suffixes && quon_load_suffix_list(set.module, suffix_list) != 0)
        return set;
    if (quon_finalize_initialization(set.module) != 0)
        return set;
    std::vector<std::string> patterns;
    quon_dump_host_protocols(set.module, collect_pattern, &patterns);
    std::mt19937 rng(26);
    for (size_t i = 0; i < name_count; ++i) {
        const std::string prefix = prefixes[rng() % std::size(prefixes)];
        if (i % 2 == 0) {
            set.names.push_back(prefix + patterns[rng() % patterns.size()]);
        } else {
            std::string label;
            for (unsigned part = 0; part < 3; ++part)
                label += syllables[rng() % std::size(syllables)];
            set.names.push_back(prefix + label + "-x." + suffixes[rng() % std::size(suffixes)]);
        }
    }
    set.ready = true;
    return set;
}

void run(benchmark::State &state, const name_set &set) {
    if (!set.ready) {
        state.SkipWithError("no module, or Debian's public-suffix list is not installed");
        return;
    }
    size_t i = 0;
    size_t found = 0;
    for (auto _ : state) {
        const std::string &name = set.names[i++ % set.names.size()];
        quon_host_match match{};
        found += quon_match_host_name(set.module, nullptr, name.data(),
                                      static_cast<uint16_t>(name.size()), &match, 0, false) != 0;
        benchmark::DoNotOptimize(match);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_ratio"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_MatchHostName(benchmark::State &state) {
    static const name_set set = build(false);
    run(state, set);
}
BENCHMARK(BM_MatchHostName);

void BM_MatchHostNameWithSuffixList(benchmark::State &state) {
    static const name_set set = build(true);
    run(state, set);
}
BENCHMARK(BM_MatchHostNameWithSuffixList);

} // namespace
