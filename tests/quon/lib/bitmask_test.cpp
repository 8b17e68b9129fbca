#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Owns a created mask for the length of a test.
struct scoped_mask {
    quon_bitmask mask{};
    explicit scoped_mask(uint16_t bits) { EXPECT_EQ(quon_bitmask_create(&mask, bits), 0); }
    ~scoped_mask() { quon_bitmask_destroy(&mask); }
    scoped_mask(const scoped_mask &) = delete;
    scoped_mask &operator=(const scoped_mask &) = delete;
};

TEST(Bitmask, FreshMaskIsClearAndBitsBeyondItReadAsSet) {
    scoped_mask m(10);
    EXPECT_EQ(m.mask.bit_count, 10);
    EXPECT_EQ(m.mask.word_count, 1);
    for (uint16_t bit = 0; bit < 10; bit++)
        EXPECT_EQ(quon_bitmask_test_bit(&m.mask, bit), 0) << bit;
    EXPECT_EQ(quon_bitmask_test_bit(&m.mask, 10), -1);
    EXPECT_EQ(quon_bitmask_test_bit(&m.mask, 31), -1);
    EXPECT_EQ(quon_bitmask_test_bit(nullptr, 0), -1);
}

TEST(Bitmask, SetClearAcrossWords) {
    scoped_mask m(100);
    EXPECT_EQ(m.mask.word_count, 4);
    // Each row: the bit to set and the value the test then returns.
    struct row {
        uint16_t bit;
        int32_t expected;
    } rows[] = {
        {0, 1}, {5, 1 << 5}, {32, 1}, {63, INT32_MIN}, {64, 1}, {99, 1 << 3},
    };
    for (const auto &r : rows) {
        quon_bitmask_set_bit(&m.mask, r.bit);
        EXPECT_EQ(quon_bitmask_test_bit(&m.mask, r.bit), r.expected) << r.bit;
    }
    // Neighbours stay clear.
    EXPECT_EQ(quon_bitmask_test_bit(&m.mask, 1), 0);
    EXPECT_EQ(quon_bitmask_test_bit(&m.mask, 31), 0);
    EXPECT_EQ(quon_bitmask_test_bit(&m.mask, 33), 0);
    EXPECT_EQ(m.mask.words[0], 0x21u);
    EXPECT_EQ(m.mask.words[1], 0x80000001u);

    for (const auto &r : rows) {
        quon_bitmask_clear_bit(&m.mask, r.bit);
        EXPECT_EQ(quon_bitmask_test_bit(&m.mask, r.bit), 0) << r.bit;
    }
    for (uint32_t i = 0; i < m.mask.word_count; i++)
        EXPECT_EQ(m.mask.words[i], 0u);
}

TEST(Bitmask, Bit31IsNegativeSoCallersCompareWithZero) {
    scoped_mask m(61);
    quon_bitmask_set_bit(&m.mask, 31);
    EXPECT_LT(quon_bitmask_test_bit(&m.mask, 31), 0);
    EXPECT_NE(quon_bitmask_test_bit(&m.mask, 31), -1);
}

TEST(Bitmask, FillAndZero) {
    scoped_mask m(61);
    quon_bitmask_fill(&m.mask);
    for (uint16_t bit = 0; bit < 61; bit++)
        EXPECT_NE(quon_bitmask_test_bit(&m.mask, bit), 0) << bit;
    quon_bitmask_zero(&m.mask);
    for (uint16_t bit = 0; bit < 61; bit++)
        EXPECT_EQ(quon_bitmask_test_bit(&m.mask, bit), 0) << bit;
    quon_bitmask_fill(nullptr);
    quon_bitmask_zero(nullptr);
}

TEST(Bitmask, BitsOutsideTheMaskChangeNothing) {
    scoped_mask m(40);
    quon_bitmask_set_bit(&m.mask, 40);
    quon_bitmask_set_bit(&m.mask, 63);
    quon_bitmask_set_bit(&m.mask, 65535);
    EXPECT_EQ(m.mask.words[0], 0u);
    EXPECT_EQ(m.mask.words[1], 0u);

    quon_bitmask_fill(&m.mask);
    quon_bitmask_clear_bit(&m.mask, 40);
    quon_bitmask_clear_bit(&m.mask, 63);
    EXPECT_EQ(m.mask.words[1], 0xFFFFFFFFu);

    quon_bitmask_set_bit(nullptr, 1);
    quon_bitmask_clear_bit(nullptr, 1);
}

TEST(Bitmask, SizesAtTheEdges) {
    scoped_mask empty(0);
    EXPECT_EQ(quon_bitmask_test_bit(&empty.mask, 0), -1);
    quon_bitmask_fill(&empty.mask);
    EXPECT_EQ(quon_bitmask_test_bit(&empty.mask, 0), -1);

    scoped_mask exact(32);
    EXPECT_EQ(exact.mask.word_count, 1);
    scoped_mask largest(65535);
    EXPECT_EQ(largest.mask.word_count, 2048);
    quon_bitmask_set_bit(&largest.mask, 65534);
    EXPECT_EQ(quon_bitmask_test_bit(&largest.mask, 65534), 1 << 30);
    EXPECT_EQ(quon_bitmask_test_bit(&largest.mask, 65535), -1);
}

TEST(Bitmask, DestroyEmptiesTheRecord) {
    quon_bitmask mask{};
    ASSERT_EQ(quon_bitmask_create(&mask, 64), 0);
    quon_bitmask_set_bit(&mask, 3);
    quon_bitmask_destroy(&mask);
    EXPECT_EQ(mask.words, nullptr);
    EXPECT_EQ(mask.bit_count, 0);
    EXPECT_EQ(mask.word_count, 0);
    // A destroyed mask answers like a missing one and ignores changes.
    EXPECT_EQ(quon_bitmask_test_bit(&mask, 3), -1);
    quon_bitmask_set_bit(&mask, 3);
    quon_bitmask_fill(&mask);
    quon_bitmask_destroy(&mask);
    quon_bitmask_destroy(nullptr);
    EXPECT_EQ(quon_bitmask_create(nullptr, 8), -1);
}

// calloc replacement that fails, to see a failed creation leave the record.
void *failing_calloc(size_t, size_t) { return nullptr; }

TEST(Bitmask, FailedCreationLeavesTheRecordAsItWas) {
    quon_bitmask mask{};
    mask.bit_count = 7;
    mask.word_count = 1;
    uint32_t word = 0x5;
    mask.words = &word;
    quon_install_allocators(std::malloc, std::free, failing_calloc, std::realloc, nullptr, nullptr,
                            nullptr, nullptr);
    const int result = quon_bitmask_create(&mask, 100);
    quon_install_allocators(std::malloc, std::free, std::calloc, std::realloc, nullptr, nullptr,
                            nullptr, nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(mask.bit_count, 7);
    EXPECT_EQ(mask.word_count, 1);
    EXPECT_EQ(mask.words, &word);
}

} // namespace
