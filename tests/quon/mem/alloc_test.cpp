#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

} // namespace
