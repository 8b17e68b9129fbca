#include "quon/core/quon.h"

#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- Bit counter ----

TEST(BitCounter, CountsSetBitsAndBytes) {
    struct row {
        std::vector<uint8_t> bytes;
        uint64_t set_bits;
    };
    const row rows[] = {
        {{}, 0},
        {{0xFF, 0x00, 0x0F}, 12},
        {std::vector<uint8_t>(8, 0xFF), 64},
        {{0x01, 0x03, 0x07, 0x0F, 0x1F}, 15},             // one word and a tail byte
        {{0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02}, 7}, // one word and three tail bytes
        {std::vector<uint8_t>(13, 0x81), 26},            // 8 + 4 + 1 bytes
    };
    for (const row &r : rows) {
        quon_bit_counter counter;
        ASSERT_EQ(quon_bit_counter_init(&counter), 0);
        quon_bit_counter_add(&counter, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()));
        EXPECT_EQ(counter.set_bits, r.set_bits) << r.bytes.size() << " bytes";
        EXPECT_EQ(counter.bytes_counted, r.bytes.size());
    }
}

TEST(BitCounter, AccumulatesAndReadsUnalignedBuffers) {
    // Starting one byte into the buffer puts every word off its alignment;
    // the sanitizer build would flag a misaligned read.
    std::vector<uint8_t> buffer(1 + 4 * 16 + 3, 0x55);
    quon_bit_counter counter;
    ASSERT_EQ(quon_bit_counter_init(&counter), 0);
    quon_bit_counter_add(&counter, buffer.data() + 1, static_cast<uint32_t>(buffer.size() - 1));
    quon_bit_counter_add(&counter, buffer.data(), 2);
    EXPECT_EQ(counter.set_bits, 4u * (buffer.size() - 1 + 2));
    EXPECT_EQ(counter.bytes_counted, buffer.size() - 1 + 2);

    EXPECT_EQ(quon_bit_counter_init(nullptr), -1);
    quon_bit_counter_add(nullptr, buffer.data(), 4); // ignored
}

// ---- HyperLogLog ----

TEST(HyperLogLog, InitChecksItsArguments) {
    quon_hll hll;
    errno = 0;
    EXPECT_EQ(quon_hll_init(nullptr, 10), -1);
    EXPECT_EQ(errno, EINVAL);
    for (uint8_t bits : {0, 3, 21, 255}) {
        errno = 0;
        EXPECT_EQ(quon_hll_init(&hll, bits), -1) << int(bits);
        EXPECT_EQ(errno, ERANGE) << int(bits);
    }
    for (uint8_t bits : {4, 20}) {
        ASSERT_EQ(quon_hll_init(&hll, bits), 0);
        EXPECT_EQ(hll.register_count, uint64_t{1} << bits);
        EXPECT_EQ(quon_hll_count(&hll), 0.0);
        quon_hll_destroy(&hll);
    }
}

TEST(HyperLogLog, OneItemTwice) {
    quon_hll hll;
    ASSERT_EQ(quon_hll_init(&hll, 10), 0);
    const char item[] = "zolt";
    EXPECT_EQ(quon_hll_add(&hll, item, 4), 1);
    EXPECT_EQ(quon_hll_add(&hll, item, 4), 0);
    EXPECT_NEAR(quon_hll_count(&hll), 1.0, 0.01);
    EXPECT_EQ(quon_hll_add(&hll, item, -1), 0);

    quon_hll_reset(&hll);
    EXPECT_EQ(quon_hll_count(&hll), 0.0);
    quon_hll_destroy(&hll);
}

// The register an item lands in and the rank it stores follow from its hash:
// the top bits pick the register, the trailing zeros give the rank, capped
// where they would reach the index bits.
TEST(HyperLogLog, RegisterIndexAndRankFollowTheHash) {
    constexpr uint8_t bits = 20;
    constexpr uint32_t seed = 0x5f61767a;
    quon_hll hll;
    ASSERT_EQ(quon_hll_init(&hll, bits), 0);
    bool saw_rank_one = false;
    bool saw_cap = false;
    for (uint32_t value = 0; value < 200000 && !(saw_rank_one && saw_cap); ++value) {
        const uint32_t hash = quon_murmur3_32(&value, 4, seed);
        const uint32_t index = hash >> (32 - bits);
        const bool capped = (hash & ((1u << (32 - bits)) - 1)) == 0;
        if ((hash & 1) == 0 && !capped)
            continue;
        quon_hll_reset(&hll);
        ASSERT_EQ(quon_hll_add_u32(&hll, value), 1);
        if (capped) {
            EXPECT_EQ(hll.registers[index], 33 - bits) << value;
            saw_cap = true;
        } else {
            EXPECT_EQ(hll.registers[index], 1) << value;
            saw_rank_one = true;
        }
    }
    EXPECT_TRUE(saw_rank_one);
    EXPECT_TRUE(saw_cap);
    quon_hll_destroy(&hll);
}

TEST(HyperLogLog, AddU32HashesTheValueBytes) {
    quon_hll by_value;
    quon_hll by_bytes;
    ASSERT_EQ(quon_hll_init(&by_value, 8), 0);
    ASSERT_EQ(quon_hll_init(&by_bytes, 8), 0);
    for (uint32_t value = 0; value < 1000; ++value) {
        quon_hll_add_u32(&by_value, value * 2654435761u);
        const uint32_t mixed = value * 2654435761u;
        quon_hll_add(&by_bytes, &mixed, 4);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char *>(by_value.registers), 256),
              std::string(reinterpret_cast<char *>(by_bytes.registers), 256));
    quon_hll_destroy(&by_value);
    quon_hll_destroy(&by_bytes);
}

// The relative standard error of HyperLogLog is about 1.04 / sqrt(m); every
// estimate here stays within three of those.
TEST(HyperLogLog, EstimateWithinTheStandardErrorBound) {
    for (uint8_t bits : {4, 6, 8, 10, 12, 14, 16, 20}) {
        quon_hll hll;
        ASSERT_EQ(quon_hll_init(&hll, bits), 0);
        const double bound = 3 * 1.04 / std::sqrt(double(uint64_t{1} << bits));
        uint32_t added = 0;
        for (uint32_t target : {100000u, 1000000u}) {
            for (; added < target; ++added)
                quon_hll_add_u32(&hll, added);
            const double estimate = quon_hll_count(&hll);
            const double error = std::fabs(estimate - target) / target;
            EXPECT_LE(error, bound) << "b=" << int(bits) << " n=" << target
                                    << " estimate=" << estimate;
        }
        quon_hll_destroy(&hll);
    }
}

// The estimate from given register contents, one row per range of the
// estimator.
TEST(HyperLogLog, CountFollowsTheRegisters) {
    const double two_32 = 4294967296.0;
    struct row {
        const char *range;
        uint8_t bits;
        uint8_t even_registers; // value of the registers with an even index
        uint8_t odd_registers;
        double expected;
    };
    const row rows[] = {
        // Small: half the registers empty, linear counting gives m ln 2.
        {"small", 6, 0, 1, 64 * std::log(2.0)},
        // Middle: the raw estimate alpha m^2 / sum 2^-r.
        {"middle", 10, 5, 5, 0.7213 / (1 + 1.079 / 1024) * 1024 * 32},
        // Large: corrected for the filling 32-bit hash space.
        {"large", 4, 24, 24,
         -two_32 * std::log(1 - 0.673 * 16 * std::ldexp(1.0, 24) / two_32)},
        // Saturated: the correction has no finite value; the raw estimate.
        {"saturated", 4, 29, 29, 0.673 * 16 * std::ldexp(1.0, 29)},
    };
    for (const row &r : rows) {
        quon_hll hll;
        ASSERT_EQ(quon_hll_init(&hll, r.bits), 0);
        for (uint64_t i = 0; i < hll.register_count; ++i)
            hll.registers[i] = i % 2 == 0 ? r.even_registers : r.odd_registers;
        EXPECT_NEAR(quon_hll_count(&hll), r.expected, r.expected * 1e-9) << r.range;
        quon_hll_destroy(&hll);
    }
}

TEST(HyperLogLog, WithoutRegistersStaysEmpty) {
    quon_hll hll;
    {
        const auto refuse_all = zolt_test::AllocationFailure::after(0);
        ASSERT_EQ(quon_hll_init(&hll, 12), 0);
        EXPECT_GE(refuse_all.refused(), 1u);
    }
    EXPECT_EQ(hll.registers, nullptr);
    EXPECT_EQ(quon_hll_add_u32(&hll, 7), 0);
    EXPECT_EQ(quon_hll_count(&hll), 0.0);
    quon_hll_reset(&hll);
    quon_hll_destroy(&hll);
}

// ---- Count-min sketch ----

TEST(CountMin, RowCountIsAPowerOfTwo) {
    struct row {
        uint32_t requested;
        uint16_t rows;
    };
    const row rows[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024},
                        {32768, 32768}, {40000, 32768}, {0xFFFFFFFF, 32768}};
    for (const row &r : rows) {
        quon_cms *sketch = quon_cms_create(r.requested);
        ASSERT_NE(sketch, nullptr) << r.requested;
        EXPECT_EQ(sketch->rows, r.rows) << r.requested;
        EXPECT_EQ(sketch->index_mask, uint32_t{r.rows} * 1024 - 1) << r.requested;
        quon_cms_destroy(sketch);
    }
}

TEST(CountMin, CountsKeys) {
    quon_cms *sketch = quon_cms_create(3);
    ASSERT_NE(sketch, nullptr);
    EXPECT_EQ(quon_cms_count(sketch, 5), 0u);
    quon_cms_add(sketch, 5);
    quon_cms_add(sketch, 5);
    EXPECT_EQ(quon_cms_count(sketch, 5), 2u);
    EXPECT_EQ(quon_cms_count(sketch, 7), 0u); // 7, 14, 21, 28: none shared with 5
    quon_cms_destroy(sketch);

    EXPECT_EQ(quon_cms_count(nullptr, 5), 0u);
    quon_cms_add(nullptr, 5);
    quon_cms_destroy(nullptr);
}

TEST(CountMin, SaturatesAndCapsTheCount) {
    quon_cms *sketch = quon_cms_create(2);
    ASSERT_NE(sketch, nullptr);
    const uint32_t key = 9;
    for (uint32_t row = 1; row <= sketch->rows; ++row)
        sketch->counters[(row * key) & sketch->index_mask] = UINT32_MAX - 1;
    quon_cms_add(sketch, key);
    quon_cms_add(sketch, key); // would wrap to 0 and undercount
    for (uint32_t row = 1; row <= sketch->rows; ++row)
        EXPECT_EQ(sketch->counters[(row * key) & sketch->index_mask], UINT32_MAX);
    EXPECT_EQ(quon_cms_count(sketch, key), 0x7FFFFFFFu);
    quon_cms_destroy(sketch);
}

TEST(CountMin, CreateFailsCleanly) {
    for (int successes : {0, 1}) {
        const auto refuse = zolt_test::AllocationFailure::after(static_cast<uint64_t>(successes));
        EXPECT_EQ(quon_cms_create(4), nullptr) << successes;
    }
}

// Skewed traffic over many keys: the sketch never undercounts, and the
// overestimate stays below e/w of the total for all but a small share of the
// keys (w = 1024 counters per row).
TEST(CountMin, NeverUndercountsAndStaysWithinItsBound) {
    for (uint32_t rows : {2u, 4u, 8u}) {
        quon_cms *sketch = quon_cms_create(rows);
        ASSERT_NE(sketch, nullptr);
        std::mt19937 random(rows);
        std::vector<uint32_t> keys(20000);
        for (uint32_t &key : keys)
            key = static_cast<uint32_t>(random());
        std::map<uint32_t, uint32_t> truth;
        uint64_t total = 0;
        std::geometric_distribution<size_t> pick(0.001);
        for (int i = 0; i < 200000; ++i) {
            const uint32_t key = keys[pick(random) % keys.size()];
            quon_cms_add(sketch, key);
            ++truth[key];
            ++total;
        }
        const double allowed_excess = std::exp(1.0) / 1024 * double(total);
        size_t beyond_bound = 0;
        for (const auto &[key, count] : truth) {
            const uint32_t estimate = quon_cms_count(sketch, key);
            ASSERT_GE(estimate, count) << "key " << key;
            if (double(estimate - count) > allowed_excess)
                ++beyond_bound;
        }
        const double failure_rate = std::exp(-double(rows));
        EXPECT_LE(double(beyond_bound), failure_rate * double(truth.size()) + 1)
            << rows << " rows, " << beyond_bound << " of " << truth.size();
        quon_cms_destroy(sketch);
    }
}

} // namespace
