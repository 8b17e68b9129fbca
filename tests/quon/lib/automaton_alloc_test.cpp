// The automaton under allocator hooks that count blocks and can refuse them:
// everything goes through the hooks, and running out of memory in insertion or
// compilation leaves an automaton that still works.

#include "quon/lib/automaton.h"
#include "quon/lib/automaton_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

using automaton_test::test_automaton;
using automaton_test::trace;
using automaton_test::trace_callback;

namespace {

std::atomic<long> allocations_left{-1}; // -1: no limit
std::atomic<long> live_blocks{0};
std::atomic<long> refusals{0};

bool refuse() {
    long left = allocations_left.load();
    while (left > 0 && !allocations_left.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0)
        ++refusals;
    return left == 0;
}

void *counting_malloc(size_t size) {
    if (refuse())
        return nullptr;
    void *block = std::malloc(size);
    if (block != nullptr)
        ++live_blocks;
    return block;
}

void *counting_calloc(size_t count, size_t size) {
    if (refuse())
        return nullptr;
    void *block = std::calloc(count, size);
    if (block != nullptr)
        ++live_blocks;
    return block;
}

void *counting_realloc(void *old, size_t size) {
    if (refuse())
        return nullptr;
    void *block = std::realloc(old, size);
    if (block != nullptr && old == nullptr)
        ++live_blocks;
    return block;
}

void counting_free(void *block) {
    if (block != nullptr)
        --live_blocks;
    std::free(block);
}

class AutomatonMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        quon_install_allocators(counting_malloc, counting_free, counting_calloc, counting_realloc,
                                nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override { allocations_left = -1; }
};

const std::vector<std::string> host_patterns = {
    "example.com", "mail.",       "cdn.example.net", "ample",  "le.co", "static.",
    "xample.org",  "a",           "amp",             "com",    "net",   "exam",
    "ex",          "e.c",         "xn--",            "zz.top", "top",   "o",
    "m.e",         "mple.com.au", "api.service.io",  "ice.io", "vice",  "pi.s",
};
const std::vector<std::string> probe_texts = {
    "www.example.com", "mail.example.com", "cdn.example.net",   "api.service.io",
    "xn--fiqs8s.top",  "zz.top",           "mail.x.0",          "ample.mple.com.au",
    "no-match-here",   "",                 "exampleexample.org", "m.e.c.o"};

// Builds an automaton of all host patterns (owned texts).
void add_hosts(test_automaton &automaton) {
    uint32_t number = 0;
    for (const std::string &text : host_patterns) {
        ++number;
        const uint8_t flags = number % 5 == 0 ? QUON_AUTOMATON_END_ANCHORED : 0;
        ASSERT_EQ(automaton.add(text, number, flags), 0);
    }
}

TEST_F(AutomatonMemory, EveryBlockGoesThroughTheHooksAndComesBack) {
    const long before = live_blocks.load();
    quon_automaton *automaton = quon_automaton_create(trace_callback);
    ASSERT_NE(automaton, nullptr);
    for (const std::string &text : host_patterns) {
        quon_automaton_pattern pattern{};
        pattern.text = quon_duplicate_string(text.c_str());
        pattern.length = static_cast<uint16_t>(text.size());
        ASSERT_EQ(quon_automaton_add_pattern(automaton, &pattern), 0);
    }
    EXPECT_GT(live_blocks.load() - before, static_cast<long>(host_patterns.size()));
    ASSERT_EQ(quon_automaton_compile(automaton), 0);
    const long compiled = live_blocks.load();
    for (const std::string &text : probe_texts)
        trace(automaton, text);
    EXPECT_EQ(live_blocks.load(), compiled) << "searching allocates nothing";
    quon_automaton_release(automaton, QUON_AUTOMATON_RELEASE_WITH_TEXTS);
    EXPECT_EQ(live_blocks.load(), before);
}

TEST_F(AutomatonMemory, CreateFailsCleanly) {
    for (long limit = 0; limit < 2; ++limit) {
        const long before = live_blocks.load();
        allocations_left = limit;
        EXPECT_EQ(quon_automaton_create(nullptr), nullptr);
        allocations_left = -1;
        EXPECT_EQ(live_blocks.load(), before);
    }
}

TEST_F(AutomatonMemory, FailedInsertionStoresNothingAndLeavesTheAutomatonUsable) {
    // "abcdefghij" under "ab" needs an edge table for the second edge of
    // "ab", eight nodes and a match list.
    const std::vector<const char *> base = {"abz", "b", "c", "d", "e", "f", "g", "h"};
    test_automaton reference(trace_callback);
    for (const char *text : base)
        ASSERT_EQ(reference.add(text, 1), 0);
    ASSERT_EQ(reference.add("abcdefghij", 2), 0);
    ASSERT_EQ(reference.add("i", 3), 0);
    ASSERT_EQ(reference.compile(), 0);
    const std::string expected = trace(reference.get(), "xabcdefghij");

    int failures = 0;
    for (long limit = 0;; ++limit) {
        test_automaton automaton(trace_callback);
        for (const char *text : base)
            ASSERT_EQ(automaton.add(text, 1), 0);
        const uint64_t patterns_before = automaton.get()->pattern_count;
        allocations_left = limit;
        const int rc = automaton.add("abcdefghij", 2);
        allocations_left = -1;
        if (rc == 0)
            break;
        ++failures;
        ASSERT_EQ(rc, 5);
        EXPECT_EQ(automaton.get()->pattern_count, patterns_before);

        // The refused pattern is not there; adding it again works.
        ASSERT_EQ(automaton.add("i", 3), 0);
        ASSERT_EQ(automaton.add("abcdefghij", 2), 0) << "limit " << limit;
        ASSERT_EQ(automaton.compile(), 0);
        EXPECT_EQ(trace(automaton.get(), "xabcdefghij"), expected) << "limit " << limit;
    }
    EXPECT_GE(failures, 3);
}

TEST_F(AutomatonMemory, FailedCompilationStaysOpenAndResumes) {
    test_automaton reference(trace_callback);
    add_hosts(reference);
    ASSERT_EQ(reference.compile(), 0);
    std::vector<std::string> expected;
    for (const std::string &text : probe_texts)
        expected.push_back(trace(reference.get(), text));

    int failures = 0;
    for (long limit = 0;; ++limit) {
        test_automaton automaton(trace_callback);
        add_hosts(automaton);
        refusals = 0;
        allocations_left = limit;
        const int rc = automaton.compile();
        allocations_left = -1;
        if (rc == 0 && refusals.exchange(0) == 0)
            break; // compiled without meeting the limit
        if (rc != 0) {
            ++failures;
            ASSERT_EQ(rc, 5);
            EXPECT_EQ(automaton.get()->open, 1u);
            quon_automaton_text record{};
            EXPECT_EQ(automaton.search("example.com", record), -1);
            EXPECT_EQ(automaton.add("new", 99), 4) << "only compilation may continue";
            // A second failure part way, then a full run.
            allocations_left = limit / 2;
            const int again = automaton.compile();
            allocations_left = -1;
            if (again != 0) {
                ASSERT_EQ(automaton.compile(), 0);
            }
        }
        // Tables that could not grow stay sparse; the matches are the same.
        for (size_t k = 0; k < probe_texts.size(); ++k)
            EXPECT_EQ(trace(automaton.get(), probe_texts[k]), expected[k])
                << "limit " << limit << " text " << probe_texts[k];
        if (HasFailure())
            return;
    }
    EXPECT_GE(failures, 10);
}

} // namespace
