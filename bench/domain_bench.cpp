// Registrable domains and domain classifier lookups per second, with
// Debian's public-suffix list loaded and 10,000 classifier entries.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr const char *suffix_list = "/usr/share/publicsuffix/public_suffix_list.dat";
constexpr size_t entry_count = 10000;
constexpr size_t lookup_names = 4096;

const char *const syllables[] = {"ka", "lo", "mi", "net", "tro", "zen", "ax", "ve",   "qui", "stor",
                                 "bit", "on", "ra", "cl", "oud", "py", "fy", "data", "x",   "web"};
const char *const suffixes[] = {"com",    "net",    "org",   "de",     "co.uk", "fr",
                                "com.au", "co.jp",  "io",    "com.br", "ru",    "gov.uk",
                                "edu",    "ac.uk",  "co.za", "info",   "nl",    "it"};
const char *const prefixes[] = {"www.", "api.", "cdn-3.", "static.eu.", "", "m."};

std::string random_label(std::mt19937 &rng) {
    std::string label;
    const unsigned parts = 2 + rng() % 3;
    for (unsigned i = 0; i < parts; ++i)
        label += syllables[rng() % std::size(syllables)];
    return label;
}

struct domain_set {
    quon_module *module = nullptr;
    quon_domain_classes *classes = nullptr;
    std::vector<std::string> names;
    bool ready = false;
};

// Entries are registrable domains; half of the looked-up names are a host
// under an entry, half are names no entry covers.
const domain_set &domains() {
    static const domain_set set = [] {
        domain_set built;
        built.module = quon_create_module(nullptr);
        if (!built.module || quon_load_suffix_list(built.module, suffix_list) != 0)
            return built;
        built.classes = quon_domain_classes_create();
        std::mt19937 rng(10000);
        std::unordered_set<std::string> seen;
        std::vector<std::string> entries;
        while (entries.size() < entry_count) {
            std::string domain = random_label(rng) + "." + suffixes[rng() % std::size(suffixes)];
            if (seen.insert(domain).second) {
                quon_domain_classes_add(built.module, built.classes, 100, domain.c_str());
                entries.push_back(std::move(domain));
            }
        }
        for (size_t i = 0; i < lookup_names; ++i) {
            const std::string prefix = prefixes[rng() % std::size(prefixes)];
            if (i % 2 == 0)
                built.names.push_back(prefix + entries[rng() % entries.size()]);
            else
                built.names.push_back(prefix + random_label(rng) + "-x." +
                                      suffixes[rng() % std::size(suffixes)]);
        }
        built.ready = true;
        return built;
    }();
    return set;
}

void BM_RegistrableDomain(benchmark::State &state) {
    const domain_set &set = domains();
    if (!set.ready) {
        state.SkipWithError("Debian's public-suffix list is not installed");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quon_registrable_domain(set.module, set.names[i].c_str()));
        i = (i + 1) % set.names.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RegistrableDomain);

void BM_ClassifierLookup(benchmark::State &state) {
    const domain_set &set = domains();
    if (!set.ready) {
        state.SkipWithError("Debian's public-suffix list is not installed");
        return;
    }
    size_t i = 0;
    size_t hits = 0;
    for (auto _ : state) {
        uint64_t id = 0;
        hits += quon_domain_classes_lookup(set.module, set.classes, &id, set.names[i].c_str());
        i = (i + 1) % set.names.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClassifierLookup);

} // namespace
