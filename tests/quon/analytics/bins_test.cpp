#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// A bin record that releases its counters at the end of the test.
struct owned_bin {
    quon_bin bin;
    owned_bin(uint32_t kind, uint16_t count) { EXPECT_EQ(quon_bin_init(&bin, kind, count), 0); }
    owned_bin(uint32_t kind, const std::vector<uint64_t> &counters)
        : owned_bin(kind, static_cast<uint16_t>(counters.size())) {
        for (size_t i = 0; i < counters.size(); ++i)
            quon_bin_inc(&bin, static_cast<uint16_t>(i), counters[i]);
    }
    ~owned_bin() { quon_bin_free(&bin); }
    owned_bin(owned_bin &&other) noexcept : bin(other.bin) { other.bin.counters.any = nullptr; }
    owned_bin(const owned_bin &) = delete;
    owned_bin &operator=(const owned_bin &) = delete;
    std::vector<uint64_t> values() const {
        std::vector<uint64_t> result;
        for (uint16_t i = 0; i < bin.count; ++i)
            result.push_back(quon_bin_get(&bin, i));
        return result;
    }
};

TEST(Bins, InitKindsAndFailures) {
    for (uint32_t kind : {QUON_BIN_U8, QUON_BIN_U16, QUON_BIN_U32, QUON_BIN_U64}) {
        owned_bin b(kind, 5);
        EXPECT_EQ(b.bin.empty, 1);
        EXPECT_EQ(b.bin.count, 5);
        ASSERT_NE(b.bin.counters.any, nullptr);
        EXPECT_EQ(b.values(), std::vector<uint64_t>(5, 0));
    }
    quon_bin bin;
    EXPECT_EQ(quon_bin_init(nullptr, QUON_BIN_U8, 3), -1);
    // An unknown kind is accepted, with no counters to use.
    EXPECT_EQ(quon_bin_init(&bin, 7, 3), 0);
    EXPECT_EQ(bin.counters.any, nullptr);
    quon_bin_inc(&bin, 0, 1);
    EXPECT_EQ(quon_bin_get(&bin, 0), 0u);
    quon_bin_free(&bin);
}

TEST(Bins, SetIncGetPerWidth) {
    struct row {
        uint32_t kind;
        uint64_t set_value, set_stored; // set cuts to the width
        uint64_t start, add, sum;       // inc adds modulo the width
    };
    const row rows[] = {
        {QUON_BIN_U8, 300, 44, 250, 10, 4},
        {QUON_BIN_U16, 70000, 4464, 65530, 10, 4},
        {QUON_BIN_U32, 0x100000005ull, 5, 0xFFFFFFFFull, 2, 1},
        {QUON_BIN_U64, UINT64_MAX, UINT64_MAX, UINT64_MAX, 3, 2},
    };
    for (const row &r : rows) {
        owned_bin b(r.kind, 3);
        quon_bin_set(&b.bin, 0, r.set_value);
        EXPECT_EQ(quon_bin_get(&b.bin, 0), r.set_stored) << r.kind;
        EXPECT_EQ(b.bin.empty, 1) << "set leaves the empty flag";
        quon_bin_set(&b.bin, 1, r.start);
        quon_bin_inc(&b.bin, 1, r.add);
        EXPECT_EQ(quon_bin_get(&b.bin, 1), r.sum) << r.kind;
        EXPECT_EQ(b.bin.empty, 0) << "inc clears the empty flag";
        // Indexes beyond the last counter address the last counter.
        quon_bin_set(&b.bin, 9, 7);
        quon_bin_inc(&b.bin, 65535, 1);
        EXPECT_EQ(quon_bin_get(&b.bin, 2), 8u);
        EXPECT_EQ(quon_bin_get(&b.bin, 3), 8u);
        quon_bin_reset(&b.bin);
        EXPECT_EQ(b.bin.empty, 1);
        EXPECT_EQ(b.values(), std::vector<uint64_t>(3, 0));
    }
    // A bin of no counters has no last counter to clamp to.
    owned_bin none(QUON_BIN_U32, static_cast<uint16_t>(0));
    quon_bin_set(&none.bin, 0, 5);
    quon_bin_inc(&none.bin, 3, 5);
    EXPECT_EQ(quon_bin_get(&none.bin, 0), 0u);
    quon_bin_set(nullptr, 0, 1);
    quon_bin_inc(nullptr, 0, 1);
    quon_bin_reset(nullptr);
    quon_bin_normalize(nullptr);
    quon_bin_free(nullptr);
    EXPECT_EQ(quon_bin_get(nullptr, 0), 0u);
}

TEST(Bins, NormaliseToPercentages) {
    constexpr uint64_t two_32 = 1ull << 32;
    struct row {
        uint32_t kind;
        std::vector<uint64_t> counters, normalised;
    };
    const row rows[] = {
        {QUON_BIN_U8, {1, 1, 2}, {25, 25, 50}},
        {QUON_BIN_U16, {1, 1, 1}, {33, 33, 33}},
        {QUON_BIN_U32, {0, 0, 0}, {0, 0, 0}}, // a sum of 0 changes nothing
        {QUON_BIN_U64, {two_32, two_32, 2 * two_32}, {25, 25, 50}},
        // The sum reaches 2^64 and counter x 100 passes it.
        {QUON_BIN_U64, {1ull << 63, 1ull << 62, 1ull << 62}, {50, 25, 25}},
        {QUON_BIN_U64, {1000000000000000000ull, 3000000000000000000ull}, {25, 75}},
    };
    for (const row &r : rows) {
        owned_bin b(r.kind, r.counters);
        quon_bin_normalize(&b.bin);
        EXPECT_EQ(b.values(), r.normalised) << r.kind << " " << r.counters[0];
    }
    // Filled only with set, the bin still counts as empty: nothing changes.
    owned_bin set_only(QUON_BIN_U8, 3);
    for (uint16_t i = 0; i < 3; ++i)
        quon_bin_set(&set_only.bin, i, i + 1u);
    quon_bin_normalize(&set_only.bin);
    EXPECT_EQ(set_only.values(), (std::vector<uint64_t>{1, 2, 3}));
}

TEST(Bins, Text) {
    struct row {
        uint32_t kind;
        std::vector<uint64_t> counters;
        int normalise;
        size_t size;
        std::string text;
    };
    const row rows[] = {
        {QUON_BIN_U16, {1, 2, 3}, 0, 64, "1,2,3"},
        {QUON_BIN_U8, {1, 1, 2}, 1, 64, "25,25,50"},
        {QUON_BIN_U64, {UINT64_MAX, 0}, 0, 64, "18446744073709551615,0"},
        {QUON_BIN_U32, {10, 20, 30}, 0, 6, "10,20"}, // cut where the buffer ends
        {QUON_BIN_U32, {10, 20, 30}, 0, 1, ""},
        {QUON_BIN_U32, {}, 0, 64, ""},
    };
    for (const row &r : rows) {
        owned_bin b(r.kind, r.counters);
        std::vector<char> buffer(r.size, 'x');
        EXPECT_EQ(quon_bin_to_text(&b.bin, r.normalise, buffer.data(), r.size), buffer.data());
        EXPECT_EQ(std::string(buffer.data()), r.text);
    }
}

TEST(Bins, DistanceAndSentinels) {
    struct row {
        std::vector<uint64_t> a, b;
        float limit;
        float distance;
    };
    const row rows[] = {
        {{1, 2, 3}, {1, 2, 3}, 0, 0},
        {{0, 3}, {4, 0}, 0, 5},
        {{0, 3}, {4, 0}, 6, 5},
        {{0, 3}, {4, 0}, 4.9f, -2}, // farther apart than the limit
        {{0, 3}, {4, 0, 0}, 0, -1}, // different counts
        {{}, {}, 0, 0},
    };
    for (const row &r : rows) {
        owned_bin a(QUON_BIN_U32, r.a), b(QUON_BIN_U16, r.b);
        EXPECT_FLOAT_EQ(quon_bin_distance(&a.bin, &b.bin, 0, r.limit), r.distance)
            << r.a.size() << " limit " << r.limit;
    }
    owned_bin a(QUON_BIN_U8, {1, 1, 2}), b(QUON_BIN_U8, {2, 2, 4});
    EXPECT_EQ(quon_bin_distance(&a.bin, nullptr, 0, 0), -1);
    // Normalising makes the two equal, in place.
    EXPECT_EQ(quon_bin_distance(&a.bin, &b.bin, 1, 0), 0);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{25, 25, 50}));
}

TEST(Bins, Clone) {
    owned_bin b(QUON_BIN_U16, {4, 5, 6});
    quon_bin *copy = quon_bin_clone(&b.bin);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->counters.any, b.bin.counters.any);
    EXPECT_EQ(copy->empty, 0);
    quon_bin_inc(copy, 0, 1);
    EXPECT_EQ(quon_bin_get(copy, 0), 5u);
    EXPECT_EQ(quon_bin_get(&b.bin, 0), 4u);
    quon_bin_free(copy);
    quon_release_memory(copy);

    owned_bin none(QUON_BIN_U8, static_cast<uint16_t>(0));
    EXPECT_EQ(quon_bin_clone(&none.bin), nullptr);
    EXPECT_EQ(quon_bin_clone(nullptr), nullptr);
}

TEST(BinClustering, RefusesBadArguments) {
    std::vector<owned_bin> bins;
    bins.emplace_back(QUON_BIN_U8, std::vector<uint64_t>{1, 2});
    bins.emplace_back(QUON_BIN_U8, std::vector<uint64_t>{3, 4});
    quon_bin array[2] = {bins[0].bin, bins[1].bin};
    uint16_t ids[2];
    EXPECT_EQ(quon_bin_cluster(nullptr, 2, 2, ids, nullptr), -1);
    EXPECT_EQ(quon_bin_cluster(array, 2, 2, nullptr, nullptr), -1);
    EXPECT_EQ(quon_bin_cluster(array, 0, 2, ids, nullptr), -1);
    EXPECT_EQ(quon_bin_cluster(array, 2, 0, ids, nullptr), -1);

    owned_bin longer(QUON_BIN_U8, {1, 2, 3});
    quon_bin mixed[2] = {bins[0].bin, longer.bin};
    EXPECT_EQ(quon_bin_cluster(mixed, 2, 2, ids, nullptr), -1);
    owned_bin empty_kind(9, 2);
    quon_bin without[2] = {bins[0].bin, empty_kind.bin};
    EXPECT_EQ(quon_bin_cluster(without, 2, 2, ids, nullptr), -1);
    quon_bin centroids[2] = {longer.bin, longer.bin};
    EXPECT_EQ(quon_bin_cluster(array, 2, 2, ids, centroids), -1);
}

// Normalised histograms around a few well-separated shapes.
std::vector<owned_bin> separated_bins(std::mt19937 &generator, const std::vector<int> &sizes) {
    std::vector<owned_bin> bins;
    for (size_t group = 0; group < sizes.size(); ++group) {
        for (int member = 0; member < sizes[group]; ++member) {
            std::vector<uint64_t> counters(8, 0);
            counters[group * 2 % 8] = 60 + generator() % 20;
            counters[(group * 2 + 1) % 8] = 20 + generator() % 10;
            counters[7 - group] += generator() % 5;
            owned_bin b(QUON_BIN_U32, counters);
            quon_bin_normalize(&b.bin);
            bins.push_back(std::move(b));
        }
    }
    return bins;
}

TEST(BinClustering, EndsAtAFixedPoint) {
    // The clustering draws its start from rand() seeded with the time, so
    // runs in one second start alike; the data changes with every run.
    std::mt19937 generator(3);
    for (int run = 0; run < 60; ++run) {
        auto bins = separated_bins(generator, {9, 6, 11});
        std::vector<quon_bin> array;
        for (auto &b : bins)
            array.push_back(b.bin);
        std::shuffle(array.begin(), array.end(), generator);
        const uint8_t k = static_cast<uint8_t>(2 + run % 3);
        std::vector<owned_bin> centroids;
        std::vector<quon_bin> centroid_array;
        for (int c = 0; c < k; ++c) {
            centroids.emplace_back(QUON_BIN_U32, static_cast<uint16_t>(8));
            centroid_array.push_back(centroids.back().bin);
        }
        std::vector<uint16_t> ids(array.size());
        ASSERT_EQ(quon_bin_cluster(array.data(), static_cast<uint16_t>(array.size()), k,
                                   ids.data(), centroid_array.data()),
                  0);
        std::vector<int> members(k, 0);
        for (uint16_t id : ids) {
            ASSERT_LT(id, k);
            ++members[id];
        }
        // Every bin is nearest to its own centroid, or tied with it.
        for (size_t i = 0; i < array.size(); ++i) {
            const float own = quon_bin_distance(&array[i], &centroid_array[ids[i]], 0, 0);
            for (int c = 0; c < k; ++c) {
                if (members[c] == 0)
                    continue;
                EXPECT_LE(own, quon_bin_distance(&array[i], &centroid_array[c], 0, 0))
                    << "run " << run << " bin " << i << " cluster " << c;
            }
        }
    }
}

TEST(BinClustering, SeparatesTwoGroupsOfCoprimeSizes) {
    std::mt19937 generator(17);
    int separated = 0;
    for (int run = 0; run < 60; ++run) {
        std::vector<owned_bin> bins;
        std::vector<bool> first_group;
        for (int i = 0; i < 20; ++i) {
            const bool first = i < 7;
            bins.emplace_back(QUON_BIN_U32, first ? std::vector<uint64_t>{80, 20, 0, 0}
                                                  : std::vector<uint64_t>{0, 0, 30, 70});
            first_group.push_back(first);
        }
        // Shuffle the order so that runs in the same second still differ.
        std::vector<size_t> order(20);
        for (size_t i = 0; i < 20; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), generator);
        std::vector<quon_bin> array;
        std::vector<bool> group;
        for (size_t i : order) {
            array.push_back(bins[i].bin);
            group.push_back(first_group[i]);
        }
        uint16_t ids[20];
        ASSERT_EQ(quon_bin_cluster(array.data(), 20, 2, ids, nullptr), 0);
        int first_id = -1, second_id = -1;
        for (size_t i = 0; i < 20; ++i) {
            int &seen = group[i] ? first_id : second_id;
            if (seen < 0)
                seen = ids[i];
            EXPECT_EQ(ids[i], seen) << "run " << run << ": a group split";
        }
        separated += first_id != second_id;
    }
    // Only a start with every bin in one cluster (odds 2^-19) keeps them
    // together.
    EXPECT_GE(separated, 59);
}

TEST(BinClustering, MoreClustersThanBins) {
    owned_bin a(QUON_BIN_U8, {100, 0}), b(QUON_BIN_U8, {0, 100});
    quon_bin array[2] = {a.bin, b.bin};
    uint16_t ids[2] = {99, 99};
    ASSERT_EQ(quon_bin_cluster(array, 2, 50, ids, nullptr), 0);
    EXPECT_LT(ids[0], 2);
    EXPECT_LT(ids[1], 2);
}

} // namespace
