// Host names checked per second for generated (DGA) shapes through
// quon_check_host_dga, with Debian's public-suffix list loaded: 10,000
// names, half of them real (the patterns of the built-in host lists, some
// with a "www." or service label before them) and half random labels of 8
// to 24 letters and digits under common suffixes. Also the URL check on
// paths with and without random tokens.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char *suffix_list = "/usr/share/publicsuffix/public_suffix_list.dat";
constexpr size_t name_count = 10000;

const char *const suffixes[] = {"com", "net", "org", "de", "co.uk", "info", "io", "ru", "xyz"};
const char *const prefixes[] = {"", "www.", "api.", "m.", "static."};

struct name_set {
    quon_module *module = nullptr;
    std::vector<std::string> names;
    bool ready = false;
};

void collect_pattern(const char *pattern, uint64_t, void *user) {
    static_cast<std::vector<std::string> *>(user)->emplace_back(pattern);
}

std::string random_label(std::mt19937 &rng, const char *alphabet, size_t alphabet_size) {
    std::string label;
    const size_t length = 8 + rng() % 17;
    for (size_t i = 0; i < length; ++i)
        label += alphabet[rng() % alphabet_size];
    return label;
}

name_set build() {
    name_set set;
    set.module = quon_create_module(nullptr);
    if (!set.module || quon_load_suffix_list(set.module, suffix_list) != 0 ||
        quon_finalize_initialization(set.module) != 0)
        return set;
    std::vector<std::string> patterns;
    quon_dump_host_protocols(set.module, collect_pattern, &patterns);
    if (patterns.empty())
        return set;
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 rng(27);
    for (size_t i = 0; i < name_count; ++i) {
        const std::string prefix = prefixes[rng() % std::size(prefixes)];
        if (i % 2 == 0)
            set.names.push_back(prefix + patterns[rng() % patterns.size()]);
        else
            set.names.push_back(prefix + random_label(rng, alphabet, sizeof alphabet - 1) + "." +
                                suffixes[rng() % std::size(suffixes)]);
    }
    set.ready = true;
    return set;
}

const name_set &names() {
    static const name_set set = build();
    return set;
}

void BM_CheckHostDga(benchmark::State &state) {
    const name_set &set = names();
    if (!set.ready) {
        state.SkipWithError("no module, or Debian's public-suffix list is not installed");
        return;
    }
    size_t i = 0;
    size_t flagged = 0;
    for (auto _ : state) {
        const std::string &name = set.names[i++ % set.names.size()];
        flagged += quon_check_host_dga(set.module, nullptr, name.c_str(), true, false, false);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["flagged_ratio"] =
        static_cast<double>(flagged) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CheckHostDga);

void BM_CheckUrlDga(benchmark::State &state) {
    const name_set &set = names();
    if (!set.ready) {
        state.SkipWithError("no module, or Debian's public-suffix list is not installed");
        return;
    }
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 rng(28);
    std::vector<std::string> urls;
    for (size_t i = 0; i < 1000; ++i) {
        const std::string token = i % 2 ? random_label(rng, alphabet, sizeof alphabet - 1)
                                         : std::string("images");
        urls.push_back(set.names[i] + "/static/" + token + "/index.html?id=" + std::to_string(i));
    }
    size_t i = 0;
    size_t flagged = 0;
    for (auto _ : state)
        flagged += quon_check_url_dga(set.module, nullptr, urls[i++ % urls.size()].c_str());
    state.SetItemsProcessed(state.iterations());
    state.counters["flagged_ratio"] =
        static_cast<double>(flagged) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CheckUrlDga);

} // namespace
