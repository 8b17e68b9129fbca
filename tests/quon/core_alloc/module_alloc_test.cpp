// Allocation failures during module creation and finalization: fail the n-th
// allocation for every n up to the number a full run makes (within the long
// runs of pattern insertions, for a spread of n), and check that each
// failure is either tolerated or reported as one, and that nothing stays
// allocated. This program
// installs its own allocator hooks for good, so it lives apart from the other
// core tests.

#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "quon/lib/automaton.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

long fail_at = 0;     // 0: never fail; n: fail the n-th allocation from now
long calls = 0;       // allocations since the last arm()
long live_blocks = 0; // blocks handed out through the hooks and not freed

// While a module is watched, each allocation notes the finalization stage
// it falls in and whether it belongs to a run of pattern insertions into
// one of the module's automata (the automaton already has nodes but not yet
// all the patterns it will hold).
enum stage : uint8_t {
    stage_dispatch, // patterns, dissector registration and dispatch lists
    stage_ports,    // default-port trees
    stage_lists,    // categories, crypto layer, address lists
    stage_rest,     // risk masks, ALPN values, fingerprints, caches, compilation
};
struct allocation_note {
    stage at;
    bool inserting;
};
const quon_module *watched = nullptr;
uint64_t final_patterns[4] = {};
std::vector<allocation_note> *notes = nullptr;

stage stage_of(const quon_module *module) {
    if (module->risk_list_table)
        return stage_rest;
    if (module->categories_loaded)
        return stage_lists;
    if (module->tcp_payload_dissectors)
        return stage_ports;
    return stage_dispatch;
}

const quon_automaton *watched_automaton(const quon_module *module, int i) {
    const quon_automaton *automata[] = {module->host_automaton, module->tls_cert_automaton,
                                        module->host_risk_mask_automaton, module->alpn_automaton};
    return automata[i];
}

void note_allocation() {
    bool inside = false;
    for (int i = 0; i < 4; i++) {
        const quon_automaton *automaton = watched_automaton(watched, i);
        inside |= automaton && automaton->open && automaton->node_count > 0 &&
                  automaton->pattern_count < final_patterns[i];
    }
    notes->push_back({stage_of(watched), inside});
}

bool fail_now() {
    ++calls;
    if (watched)
        note_allocation();
    return calls == fail_at;
}

void *test_malloc(size_t size) {
    if (fail_now())
        return nullptr;
    void *block = std::malloc(size);
    live_blocks += block != nullptr;
    return block;
}

void *test_calloc(size_t count, size_t size) {
    if (fail_now())
        return nullptr;
    void *block = std::calloc(count, size);
    live_blocks += block != nullptr;
    return block;
}

void *test_realloc(void *block, size_t size) {
    if (fail_now())
        return nullptr;
    void *grown = std::realloc(block, size);
    live_blocks += block == nullptr && grown != nullptr;
    return grown;
}

void test_free(void *block) {
    live_blocks -= block != nullptr;
    std::free(block);
}

void arm(long n) {
    fail_at = n;
    calls = 0;
}

class FailingAllocator : public testing::Test {
protected:
    static void SetUpTestSuite() {
        quon_install_allocators(test_malloc, test_free, test_calloc, test_realloc, nullptr,
                                nullptr, nullptr, nullptr);
    }
    void SetUp() override { arm(0); }
    void TearDown() override { arm(0); }
};

TEST_F(FailingAllocator, FailedCreationLeavesNothingAllocated) {
    const long baseline = live_blocks;
    arm(0);
    quon_destroy_module(quon_create_module(nullptr));
    const long total = calls;
    ASSERT_GT(total, 10);
    ASSERT_EQ(live_blocks, baseline);

    std::set<std::string> messages;
    long failed = 0;
    for (long n = 1; n <= total; n++) {
        arm(n);
        testing::internal::CaptureStdout();
        quon_module *module = quon_create_module(nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        arm(0);
        if (module) {
            // A tolerated failure (a risk-mask table or a sub-protocol list)
            // still gives a complete registry.
            EXPECT_EQ(module->protocol_count, static_cast<uint32_t>(QUON_BUILTIN_PROTOCOLS)) << n;
            EXPECT_NE(module->protocol_address_table, nullptr) << n;
            quon_destroy_module(module);
        } else {
            failed++;
            if (!printed.empty())
                messages.insert(printed);
        }
        ASSERT_EQ(live_blocks, baseline) << "leak after failing allocation " << n;
    }
    EXPECT_GT(failed, 5);
    EXPECT_TRUE(messages.count("[QUON] Error allocating tree\n"));
    EXPECT_TRUE(messages.count("[QUON] Error allocating Patricia trees\n"));
    EXPECT_TRUE(messages.count("Error allocating set_default_config\n"));
}

struct finalization_outcome {
    std::set<std::string> fatal;
    std::set<std::string> tolerated;
};

// Fails the n-th allocation of finalization for each n of the list and
// checks the module's state and that nothing leaks.
void fail_finalization_at(const std::vector<long> &points, finalization_outcome &outcome) {
    const long baseline = live_blocks;
    for (long n : points) {
        quon_module *module = quon_create_module(nullptr);
        ASSERT_NE(module, nullptr);
        arm(n);
        testing::internal::CaptureStdout();
        const int result = quon_finalize_initialization(module);
        const std::string printed = testing::internal::GetCapturedStdout();
        arm(0);
        if (result == 0) {
            // A pattern, a port, a cache or the trimmed copy of the
            // dissector array may be missing; the module is finalized all
            // the same.
            EXPECT_NE(module->flags & QUON_MODULE_FINALIZED, 0);
            EXPECT_NE(module->dissectors, nullptr);
            if (!printed.empty())
                outcome.tolerated.insert(printed);
            quon_destroy_module(module);
            ASSERT_EQ(live_blocks, baseline) << "leak after failing allocation " << n;
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(module->flags & QUON_MODULE_FINALIZED, 0);
        outcome.fatal.insert(printed);
        // With memory back, a failed module still refuses: it is fit only for
        // destruction.
        EXPECT_EQ(quon_finalize_initialization(module), -1);
        EXPECT_EQ(module->flags & QUON_MODULE_FINALIZED, 0);
        quon_destroy_module(module);
        ASSERT_EQ(live_blocks, baseline) << "leak after failing allocation " << n;
    }
}

// Finalization inserts thousands of patterns (the built-in host lists,
// certificate fragments, risk-mask names, ALPN values): runs of small
// allocations whose failures all leave one pattern out. Every allocation
// outside those runs fails once; inside them a spread of points (each
// allocation kind of an insertion comes round) and the last one of each run.
// The stages of finalization are tested apart, so that they can run side by
// side.
class FailedFinalization : public FailingAllocator,
                           public testing::WithParamInterface<stage> {};

TEST_P(FailedFinalization, KeepsFailing) {
    quon_module *probe = quon_create_module(nullptr);
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(quon_finalize_initialization(probe), 0);
    for (int i = 0; i < 4; i++)
        final_patterns[i] = watched_automaton(probe, i)->pattern_count;
    quon_destroy_module(probe);
    ASSERT_GT(final_patterns[0], 1000u);

    probe = quon_create_module(nullptr);
    ASSERT_NE(probe, nullptr);
    std::vector<allocation_note> probed_notes;
    notes = &probed_notes;
    watched = probe;
    arm(0);
    const int probed = quon_finalize_initialization(probe);
    watched = nullptr;
    const long total = calls;
    quon_destroy_module(probe);
    ASSERT_EQ(probed, 0);
    ASSERT_EQ(static_cast<long>(probed_notes.size()), total);

    std::vector<long> points;
    long in_stage = 0;
    long sampled = 0;
    for (long n = 1; n <= total; n++) {
        const allocation_note &note = probed_notes[static_cast<size_t>(n - 1)];
        if (note.at != GetParam())
            continue;
        ++in_stage;
        const bool run_ends = note.inserting &&
                              (n == total || !probed_notes[static_cast<size_t>(n)].inserting);
        if (note.inserting && !run_ends && n % 97 != 0)
            continue;
        sampled += note.inserting;
        points.push_back(n);
    }
    ASSERT_GT(in_stage, 0);

    finalization_outcome outcome;
    fail_finalization_at(points, outcome);
    // Only the dissector array, the list block and the risk-list table are
    // fatal, and each failure says which.
    const std::string dissectors = "Error dissectors_init\n";
    const std::string risk_tree = "[QUON] Error allocating risk tree\n";
    switch (GetParam()) {
    case stage_dispatch:
        EXPECT_GT(sampled, 100); // the host lists
        EXPECT_EQ(outcome.fatal, std::set<std::string>{dissectors});
        break;
    case stage_ports:
        EXPECT_TRUE(outcome.fatal.empty());
        EXPECT_TRUE(outcome.tolerated.count("Not enough memory\n"));
        break;
    case stage_lists:
        EXPECT_EQ(outcome.fatal, std::set<std::string>{risk_tree});
        break;
    case stage_rest:
        EXPECT_GT(sampled, 5); // risk masks and ALPN values
        EXPECT_TRUE(outcome.fatal.empty());
        EXPECT_TRUE(outcome.tolerated.count("Error allocating lru cache (num_entries 32768)\n"));
        EXPECT_TRUE(
            outcome.tolerated.count("Error allocating lru fpc_dns_cache (num_entries 1024)\n"));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, FailedFinalization,
                         testing::Values(stage_dispatch, stage_ports, stage_lists, stage_rest));

TEST_F(FailingAllocator, RegistryGrowthFailureChangesNothing) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    const quon_protocol_entry *table = module->protocols;
    arm(1);
    EXPECT_EQ(quon_set_proto_defaults(module, 0, 1, 0, 600, "Grown", 5, 0, nullptr, nullptr, 1, 0),
              -1);
    arm(0);
    EXPECT_EQ(module->protocols, table);
    EXPECT_EQ(module->protocol_capacity, 512);
    EXPECT_EQ(module->protocol_count, static_cast<uint32_t>(QUON_BUILTIN_PROTOCOLS));
    EXPECT_EQ(module->custom_protocol_count, 0u);

    // A user id whose map cannot grow is dropped; the map stays as it was.
    ASSERT_EQ(quon_set_proto_defaults(module, 0, 1, 0, QUON_BUILTIN_PROTOCOLS, "Mine", 5, 0,
                                      nullptr, nullptr, 1, 0),
              0);
    arm(1);
    quon_set_custom_protocol_user_id(module, QUON_BUILTIN_PROTOCOLS, 2000);
    arm(0);
    EXPECT_EQ(module->custom_protocol_user_ids, nullptr);
    EXPECT_EQ(module->custom_protocol_user_id_capacity, 0);
    EXPECT_EQ(quon_internal_protocol_id(module, 2000), 0);

    // A sub-protocol list that cannot be allocated is left empty.
    arm(1);
    quon_set_subprotocols(module, 92, 91, -2, -1);
    arm(0);
    EXPECT_EQ(module->protocols[92].sub_protocols, nullptr);
    EXPECT_EQ(module->protocols[92].sub_protocol_count, 0u);
    quon_destroy_module(module);
}

} // namespace
