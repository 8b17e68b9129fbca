// Host-name lookups per second against an automaton of 10,000 host patterns,
// and the time to build and compile such an automaton.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr size_t pattern_count = 10000;
constexpr size_t lookup_names = 4096;

const char *const syllables[] = {"ka", "lo", "mi", "net", "tro", "zen", "ax", "ve",   "qui", "stor",
                                 "bit", "on", "ra", "cl", "oud", "py", "fy", "data", "x",   "web"};
const char *const suffixes[] = {".com", ".net", ".org", ".io", ".de", ".co.uk", ".fr", ".app"};

std::string random_label(std::mt19937 &rng) {
    std::string label;
    const unsigned parts = 2 + rng() % 3;
    for (unsigned i = 0; i < parts; ++i)
        label += syllables[rng() % std::size(syllables)];
    if (rng() % 4 == 0)
        label += std::to_string(rng() % 100);
    return label;
}

std::string random_domain(std::mt19937 &rng) {
    return random_label(rng) + suffixes[rng() % std::size(suffixes)];
}

struct host_set {
    std::vector<std::string> patterns;
    std::vector<std::string> names;
};

// Patterns are registrable domains; half of the looked-up names are
// subdomains of a pattern (or the domain itself), half are names under a
// suffix no pattern has.
const host_set &hosts() {
    static const host_set set = [] {
        host_set built;
        std::mt19937 rng(10000);
        std::unordered_set<std::string> seen;
        while (built.patterns.size() < pattern_count) {
            std::string domain = random_domain(rng);
            if (seen.insert(domain).second)
                built.patterns.push_back(std::move(domain));
        }
        const char *const prefixes[] = {"www.", "api.", "cdn-3.", "static.eu.", ""};
        for (size_t i = 0; i < lookup_names; ++i) {
            if (i % 2 == 0)
                built.names.push_back(prefixes[rng() % std::size(prefixes)] +
                                      built.patterns[rng() % built.patterns.size()]);
            else
                built.names.push_back("host" + std::to_string(i) + "." + random_label(rng) +
                                      ".example");
        }
        return built;
    }();
    return set;
}

// Label-boundary filter in the manner of a host-name matcher: an accepted
// entry counts when it covers the whole name or starts after a '.'.
int label_boundary(quon_automaton_text *search, quon_automaton_text *, quon_automaton_result *result) {
    for (uint16_t k = 0; k < search->list_count && k < 31; ++k) {
        if (((search->accepted_mask >> k) & 1) == 0)
            continue;
        const quon_automaton_match_entry &entry = search->current_list[k];
        const uint32_t start = search->position - entry.length;
        if (start == 0 || search->text[start - 1] == '.') {
            result->payload = entry.payload;
            return 1;
        }
    }
    return 0;
}

quon_automaton *build(quon_automaton_match_fn callback, uint8_t flags) {
    quon_automaton *automaton = quon_automaton_create(callback);
    quon_automaton_set_features(automaton, QUON_AUTOMATON_FOLD_CASE);
    uint32_t number = 0;
    for (const std::string &text : hosts().patterns) {
        quon_automaton_pattern pattern{};
        pattern.text = const_cast<char *>(text.c_str());
        pattern.length = static_cast<uint16_t>(text.size());
        pattern.payload.number = ++number;
        pattern.match_flags = flags;
        quon_automaton_add_pattern(automaton, &pattern);
    }
    quon_automaton_compile(automaton);
    return automaton;
}

void lookups(benchmark::State &state, quon_automaton_match_fn callback, uint8_t flags) {
    quon_automaton *automaton = build(callback, flags);
    const std::vector<std::string> &names = hosts().names;
    size_t next = 0;
    int64_t found = 0;
    for (auto _ : state) {
        const std::string &name = names[next];
        next = (next + 1) % names.size();
        quon_automaton_text search{};
        search.text = name.c_str();
        search.text_length = static_cast<uint16_t>(name.size());
        quon_automaton_result result{};
        found += quon_automaton_match(automaton, &search, &result) == 1;
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_ratio"] =
        benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
    quon_automaton_release(automaton, QUON_AUTOMATON_RELEASE_NODES);
}

void BM_HostLookupEndAnchoredWithFilter(benchmark::State &state) {
    lookups(state, label_boundary, QUON_AUTOMATON_END_ANCHORED);
}
BENCHMARK(BM_HostLookupEndAnchoredWithFilter);

void BM_HostLookupUnanchored(benchmark::State &state) { lookups(state, nullptr, 0); }
BENCHMARK(BM_HostLookupUnanchored);

void BM_BuildAndCompile10k(benchmark::State &state) {
    hosts();
    for (auto _ : state) {
        quon_automaton *automaton = build(nullptr, QUON_AUTOMATON_END_ANCHORED);
        benchmark::DoNotOptimize(automaton);
        quon_automaton_release(automaton, QUON_AUTOMATON_RELEASE_NODES);
    }
}
BENCHMARK(BM_BuildAndCompile10k)->Unit(benchmark::kMillisecond);

} // namespace
