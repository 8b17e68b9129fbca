// Time of quon_xss_detect (all five start states) on what the URL check
// hands it: short benign query values, 1 KiB of text, and attack values
// (which stop at the first start state that reports them).

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> short_benign = {
    "1",          "42",          "apple pie",  "john@example.com", "2024-05-01", "en-US",
    "Tom & Jerry", "a < b",      "page2",      "O'Reilly",         "x<3",        "<b>",
};

const std::vector<std::string> attacks = {
    "<script>alert(1)</script>",
    "\" onmouseover=alert(1) x=\"",
    "<img src=x onerror=alert(1)>",
    "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
    "<svg/onload=alert(1)>",
    "'><iframe src=javascript:alert(1)>",
};

// 1 KiB of prose with a little markup, none of it active.
std::string kilobyte_text() {
    const std::string sentence =
        "The quick brown fox jumps over the lazy dog; <b>bold</b> & <i>it</i> a < b. ";
    std::string text;
    while (text.size() < 1024)
        text += sentence;
    text.resize(1024);
    return text;
}

void run(benchmark::State &state, const std::vector<std::string> &values) {
    size_t bytes = 0;
    for (const std::string &value : values)
        bytes += value.size();
    for (auto _ : state)
        for (const std::string &value : values)
            benchmark::DoNotOptimize(quon_xss_detect(value.data(), value.size()));
    // Items are values: the time per item is the time per value.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_XssShortBenign(benchmark::State &state) { run(state, short_benign); }
void BM_XssKilobyteText(benchmark::State &state) { run(state, {kilobyte_text()}); }
void BM_XssAttacks(benchmark::State &state) { run(state, attacks); }

} // namespace

BENCHMARK(BM_XssShortBenign);
BENCHMARK(BM_XssKilobyteText);
BENCHMARK(BM_XssAttacks);
