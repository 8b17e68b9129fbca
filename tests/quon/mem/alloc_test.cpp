#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(AllocatorHooks, TotalCountsRequestsNotReleases) {
    const uint64_t before = quon_get_allocated_bytes();
    void *block = quon_allocate_memory(100);
    ASSERT_NE(block, nullptr);
    block = quon_resize_memory(block, 300);
    ASSERT_NE(block, nullptr);
    quon_release_memory(block);
    EXPECT_EQ(quon_get_allocated_bytes() - before, 400u);

    const uint64_t before_zeroed = quon_get_allocated_bytes();
    void *zeroed = quon_allocate_zeroed(10, 8);
    quon_release_memory(zeroed);
    EXPECT_EQ(quon_get_allocated_bytes() - before_zeroed, 80u);
}

TEST(AllocatorHooks, DuplicateString) {
    EXPECT_EQ(quon_duplicate_string(nullptr), nullptr);
    char *empty = quon_duplicate_string("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    quon_release_memory(empty);
    char *copy = quon_duplicate_string("quon");
    EXPECT_STREQ(copy, "quon");
    quon_release_memory(copy);
}

TEST(AllocatorHooks, AlignedWithoutHook) {
    void *block = quon_allocate_aligned(16, 832);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    quon_release_aligned(block);
}

// Two sets of hooks that count their calls and forward to the system
// allocator. Hooks cannot be taken back once installed, so the tests that
// install them run in a child process (EXPECT_EXIT) and the rest of the
// program keeps the plain allocator.
struct hook_calls {
    int malloc_calls = 0;
    int free_calls = 0;
    int calloc_calls = 0;
    int realloc_calls = 0;
    int aligned_malloc_calls = 0;
    int aligned_free_calls = 0;
    int flow_malloc_calls = 0;
    int flow_free_calls = 0;
};
hook_calls first_set;
hook_calls second_set;

template <hook_calls &calls> void *count_malloc(size_t size) {
    ++calls.malloc_calls;
    return std::malloc(size);
}
template <hook_calls &calls> void count_free(void *block) {
    ++calls.free_calls;
    std::free(block);
}
template <hook_calls &calls> void *count_calloc(size_t count, size_t size) {
    ++calls.calloc_calls;
    return std::calloc(count, size);
}
template <hook_calls &calls> void *count_realloc(void *block, size_t size) {
    ++calls.realloc_calls;
    return std::realloc(block, size);
}
template <hook_calls &calls> void *count_aligned_malloc(size_t alignment, size_t size) {
    ++calls.aligned_malloc_calls;
    void *block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}
template <hook_calls &calls> void count_aligned_free(void *block) {
    ++calls.aligned_free_calls;
    std::free(block);
}
template <hook_calls &calls> void *count_flow_malloc(size_t size) {
    ++calls.flow_malloc_calls;
    return std::malloc(size);
}
template <hook_calls &calls> void count_flow_free(void *block) {
    ++calls.flow_free_calls;
    std::free(block);
}

// Collects failed checks of a child process; the child exits 1 with them on
// standard error, which EXPECT_EXIT then shows.
struct child_checks {
    std::string failures;
    void expect(bool holds, const char *what) {
        if (!holds)
            failures += std::string(what) + "\n";
    }
    [[noreturn]] void finish() {
        if (!failures.empty()) {
            std::fputs(failures.c_str(), stderr);
            std::exit(1);
        }
        std::exit(0);
    }
};

// One call of each basic operation.
void use_basic_operations() {
    void *block = quon_allocate_memory(16);
    block = quon_resize_memory(block, 32);
    quon_release_memory(block);
    quon_release_memory(quon_allocate_zeroed(2, 8));
}

[[noreturn]] void basic_group_child() {
    child_checks check;
    auto &m = count_malloc<first_set>;
    auto &f = count_free<first_set>;
    auto &c = count_calloc<first_set>;
    auto &r = count_realloc<first_set>;
    // Each incomplete group leaves the system allocator in place.
    const struct {
        quon_malloc_fn malloc_fn;
        quon_free_fn free_fn;
        quon_calloc_fn calloc_fn;
        quon_realloc_fn realloc_fn;
    } partial[] = {{m, nullptr, nullptr, nullptr},
                   {m, f, c, nullptr},
                   {nullptr, f, c, r},
                   {m, f, nullptr, r}};
    for (const auto &hooks : partial) {
        quon_install_allocators(hooks.malloc_fn, hooks.free_fn, hooks.calloc_fn,
                                hooks.realloc_fn, nullptr, nullptr, nullptr, nullptr);
        use_basic_operations();
    }
    const hook_calls none{};
    check.expect(std::memcmp(&first_set, &none, sizeof(none)) == 0,
                 "an incomplete group was installed");

    quon_install_allocators(m, f, c, r, nullptr, nullptr, nullptr, nullptr);
    use_basic_operations();
    check.expect(first_set.malloc_calls == 1, "malloc hook not used");
    check.expect(first_set.realloc_calls == 1, "realloc hook not used");
    check.expect(first_set.calloc_calls == 1, "calloc hook not used");
    check.expect(first_set.free_calls == 2, "free hook not used");

    // An incomplete second set keeps the first; there is no way back.
    quon_install_allocators(count_malloc<second_set>, count_free<second_set>,
                            count_calloc<second_set>, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
    quon_install_allocators(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
    use_basic_operations();
    check.expect(second_set.malloc_calls == 0, "incomplete second set installed");
    check.expect(first_set.malloc_calls == 2, "first set lost");
    char *copy = quon_duplicate_string("x");
    check.expect(copy != nullptr && first_set.malloc_calls == 3,
                 "duplicate_string does not go through the malloc hook");
    quon_release_memory(copy);
    check.finish();
}

TEST(AllocatorHooksDeathTest, BasicGroupInstallsOnlyWhenComplete) {
    EXPECT_EXIT(basic_group_child(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void aligned_pair_child() {
    child_checks check;
    quon_install_allocators(nullptr, nullptr, nullptr, nullptr,
                            count_aligned_malloc<first_set>, nullptr, nullptr, nullptr);
    void *block = quon_allocate_aligned(64, 100);
    check.expect(block != nullptr && reinterpret_cast<uintptr_t>(block) % 64 == 0,
                 "system aligned allocation");
    quon_release_aligned(block);
    check.expect(first_set.aligned_malloc_calls == 0, "aligned malloc alone installed");

    const uint64_t before = quon_get_allocated_bytes();
    quon_install_allocators(nullptr, nullptr, nullptr, nullptr,
                            count_aligned_malloc<first_set>,
                            count_aligned_free<first_set>, nullptr, nullptr);
    quon_release_aligned(quon_allocate_aligned(16, 832));
    check.expect(first_set.aligned_malloc_calls == 1 && first_set.aligned_free_calls == 1,
                 "aligned pair not used");
    check.expect(quon_get_allocated_bytes() - before == 832, "aligned size not counted");
    // The basic group was never given: still the system allocator.
    use_basic_operations();
    check.expect(first_set.malloc_calls == 0, "basic group installed by the aligned pair");
    check.finish();
}

TEST(AllocatorHooksDeathTest, AlignedPairInstallsOnlyWhenComplete) {
    EXPECT_EXIT(aligned_pair_child(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void flow_pair_child() {
    child_checks check;
    // Without a flow hook a flow is an ordinary counted allocation.
    uint64_t before = quon_get_allocated_bytes();
    void *flow = quon_allocate_flow(500);
    check.expect(flow != nullptr, "flow allocation failed");
    check.expect(quon_get_allocated_bytes() - before == 500,
                 "flow without hook not counted");
    quon_release_flow_memory(flow);

    quon_install_allocators(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            count_flow_malloc<first_set>, nullptr);
    quon_release_flow_memory(quon_allocate_flow(10));
    check.expect(first_set.flow_malloc_calls == 0, "flow malloc alone installed");

    quon_install_allocators(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            count_flow_malloc<first_set>, count_flow_free<first_set>);
    before = quon_get_allocated_bytes();
    flow = quon_allocate_flow(500);
    check.expect(quon_get_allocated_bytes() == before, "hooked flow allocation counted");
    quon_release_flow_memory(flow);
    check.expect(first_set.flow_malloc_calls == 1 && first_set.flow_free_calls == 1,
                 "flow pair not used");
    // The flow pair leaves ordinary allocations alone.
    use_basic_operations();
    check.expect(first_set.malloc_calls == 0 && first_set.flow_malloc_calls == 1,
                 "flow pair used for ordinary allocations");
    check.finish();
}

TEST(AllocatorHooksDeathTest, FlowPair) {
    EXPECT_EXIT(flow_pair_child(), ::testing::ExitedWithCode(0), "");
}

} // namespace
