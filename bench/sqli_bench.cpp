// Time of one SQL-injection check per query value: short ordinary values,
// 1 KiB values and attack values. Each iteration checks every value of its
// set once; the per-value time is the iteration time over the set's size.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Values under 32 bytes as forms and searches send them.
const std::vector<std::string> short_values = {
    "1234", "42", "0", "3.14", "apple pie", "alice", "O'Reilly", "search term",
    "alice@example.com", "bob.smith@example.org", "2026-12-17", "en-US", "true",
    "red,green,blue", "page 2", "the quick brown fox",
};

// Values an attacker sends: unions, tautologies, comments, delays, stacked
// statements, executable comments.
const std::vector<std::string> attack_values = {
    "1 UNION SELECT password FROM users", "' OR '1'='1", "admin'--", "1 and 1=1",
    "1 union--", "1--", "/*!50000 select*/ 1", "1; WAITFOR DELAY '0:0:5'--",
    "1' AND SLEEP(5)#", "-1 UNION ALL SELECT NULL,NULL,CONCAT(user(),0x3a,version())--",
    "\" or \"\"=\"", "1) OR (1=1",
};

// 1 KiB values: a long ordinary text and a long SQL-looking one.
std::vector<std::string> kib_values() {
    std::string prose;
    while (prose.size() < 1024)
        prose += "the quick brown fox jumps over the lazy dog, 1234 times; ";
    std::string sql;
    while (sql.size() < 1024)
        sql += "SELECT name, price FROM items WHERE id = 12 AND tag = 'sale' ";
    prose.resize(1024);
    sql.resize(1024);
    return {prose, sql};
}

void check_all(benchmark::State &state, const std::vector<std::string> &values) {
    char fingerprint[6];
    for (auto _ : state)
        for (const std::string &value : values)
            benchmark::DoNotOptimize(quon_sqli_check_text(value.data(), value.size(), fingerprint));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void BM_SqliShortBenign(benchmark::State &state) {
    check_all(state, short_values);
}

void BM_SqliKibValues(benchmark::State &state) {
    check_all(state, kib_values());
}

void BM_SqliAttacks(benchmark::State &state) {
    check_all(state, attack_values);
}

} // namespace

BENCHMARK(BM_SqliShortBenign);
BENCHMARK(BM_SqliKibValues);
BENCHMARK(BM_SqliAttacks);
