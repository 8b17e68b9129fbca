#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A series record that releases its window at the end of the test.
struct owned_series {
    quon_series series;
    explicit owned_series(uint16_t window) { quon_series_init(&series, window); }
    ~owned_series() { quon_series_free(&series, 0); }
    owned_series(const owned_series &) = delete;
    owned_series &operator=(const owned_series &) = delete;
};

TEST(Series, SummariesOfSmallStreams) {
    struct row {
        const char *name;
        uint16_t window;
        std::vector<uint64_t> samples;
        uint64_t minimum, maximum, last;
        float average, variance, jitter, window_average;
    };
    const row rows[] = {
        {"zero then five", 0, {0, 5}, 0, 5, 0, 2.5f, 6.25f, 5, 0},
        {"jitter without a window", 0, {3, 5}, 3, 5, 0, 4, 1, 2, 0},
        {"jitter with a window", 2, {3, 5}, 3, 5, 5, 4, 1, 2, 4},
        {"constant", 4, {3, 3, 3}, 3, 3, 3, 3, 0, 0, 3},
        {"ring wrapped", 3, {1, 2, 3, 4}, 1, 4, 4, 2.5f, 1.25f, 1, 3},
        {"down and up", 8, {10, 4, 10}, 4, 10, 10, 8, 8, 6, 8},
        {"one sample", 5, {7}, 7, 7, 7, 7, 0, 0, 7},
        {"no samples", 5, {}, 0, 0, 0, 0, 0, 0, 0},
        // The raw single-precision formula comes out below zero here.
        {"rounding below zero", 0, {16777210, 16777210, 16777210}, 16777210, 16777210, 0,
         16777210, 0, 0, 0},
    };
    for (const row &r : rows) {
        owned_series s(r.window);
        for (uint64_t sample : r.samples)
            quon_series_add(&s.series, sample);
        SCOPED_TRACE(r.name);
        EXPECT_EQ(quon_series_min(&s.series), r.minimum);
        EXPECT_EQ(quon_series_max(&s.series), r.maximum);
        EXPECT_EQ(quon_series_last(&s.series), r.last);
        EXPECT_FLOAT_EQ(quon_series_average(&s.series), r.average);
        EXPECT_FLOAT_EQ(quon_series_mean(&s.series), r.average);
        EXPECT_FLOAT_EQ(quon_series_variance(&s.series), r.variance);
        EXPECT_FLOAT_EQ(quon_series_stddev(&s.series), std::sqrt(r.variance));
        EXPECT_FLOAT_EQ(quon_series_jitter(&s.series), r.jitter);
        EXPECT_FLOAT_EQ(quon_series_window_average(&s.series), r.window_average);
    }
}

TEST(Series, WindowRingHoldsTheMostRecentSamples) {
    owned_series s(3);
    for (uint64_t sample : {1, 2, 3, 4})
        quon_series_add(&s.series, sample);
    EXPECT_EQ(s.series.window_values[0], 4u);
    EXPECT_EQ(s.series.window_values[1], 2u);
    EXPECT_EQ(s.series.window_values[2], 3u);
    EXPECT_EQ(s.series.next_slot, 1u);
    EXPECT_FLOAT_EQ(quon_series_window_variance(&s.series), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(quon_series_window_stddev(&s.series), std::sqrt(2.0f / 3.0f));
    // The last sample wraps from slot 0 back to the window's last slot.
    quon_series_add(&s.series, 5);
    quon_series_add(&s.series, 6);
    EXPECT_EQ(s.series.next_slot, 0u);
    EXPECT_EQ(quon_series_last(&s.series), 6u);
}

TEST(Series, WindowLengthIsCutAndZeroKeepsNothing) {
    owned_series big(600);
    EXPECT_EQ(big.series.window_length, 512);
    ASSERT_NE(big.series.window_values, nullptr);

    owned_series none(0);
    EXPECT_EQ(none.series.window_values, nullptr);
    for (uint64_t sample : {5, 9, 1})
        quon_series_add(&none.series, sample);
    EXPECT_EQ(quon_series_last(&none.series), 0u);
    EXPECT_EQ(quon_series_window_average(&none.series), 0.0f);
    EXPECT_EQ(quon_series_window_variance(&none.series), 0.0f);
    EXPECT_EQ(quon_series_window_entropy(&none.series), 0.0f);
    EXPECT_FLOAT_EQ(quon_series_average(&none.series), 5.0f);
}

TEST(Series, WindowEntropyInBits) {
    struct row {
        uint16_t window;
        std::vector<uint64_t> samples;
        float bits;
    };
    const row rows[] = {
        {4, {1, 1, 1, 1}, 2.0f},
        {4, {5}, 0.0f},        // one non-zero slot, the rest unfilled
        {4, {0, 0, 0}, 0.0f},  // the window sums to 0
        {2, {3, 9, 3, 3}, 1.0f}, // only the last two samples count
        {8, {1, 3}, 0.8112781f},
    };
    for (const row &r : rows) {
        owned_series s(r.window);
        for (uint64_t sample : r.samples)
            quon_series_add(&s.series, sample);
        EXPECT_NEAR(quon_series_window_entropy(&s.series), r.bits, 1e-6) << r.samples.size();
    }
}

TEST(Series, PeakRatioNeverDividesByZero) {
    owned_series zeros(0);
    quon_series_add(&zeros.series, 0);
    quon_series_add(&zeros.series, 0);
    EXPECT_EQ(quon_series_peak_ratio(&zeros.series), 0.0f);
    owned_series s(0);
    quon_series_add(&s.series, 2);
    quon_series_add(&s.series, 4);
    EXPECT_FLOAT_EQ(quon_series_peak_ratio(&s.series), 4.0f / 3.0f);
}

TEST(Series, ResetKeepsTheWindowLength) {
    owned_series s(4);
    for (uint64_t sample : {8, 1, 6})
        quon_series_add(&s.series, sample);
    uint64_t *window = s.series.window_values;
    quon_series_reset(&s.series);
    EXPECT_EQ(s.series.window_values, window);
    EXPECT_EQ(s.series.window_length, 4);
    EXPECT_EQ(s.series.count, 0u);
    EXPECT_EQ(s.series.next_slot, 0u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(window[i], 0u);
    // The jitter starts over too: the first sample after a reset adds none.
    quon_series_add(&s.series, 100);
    quon_series_add(&s.series, 101);
    EXPECT_FLOAT_EQ(quon_series_jitter(&s.series), 1.0f);
    EXPECT_EQ(quon_series_min(&s.series), 100u);
}

TEST(Series, FromValuesAddsEveryValue) {
    // More values than a 16-bit count holds: every one is added.
    std::vector<uint32_t> values(70000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint32_t>(i % 7);
    quon_series *series = quon_series_from_values(values.data(), 70000);
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->count, 70000u);
    EXPECT_EQ(series->window_length, 512);
    EXPECT_EQ(quon_series_last(series), values.back());
    quon_series_free(series, 1);

    const uint32_t three[] = {4, 8, 6};
    series = quon_series_from_values(three, 3);
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->window_length, 3);
    EXPECT_FLOAT_EQ(quon_series_window_average(series), 6.0f);
    quon_series_free(series, 1);

    series = quon_series_from_values(nullptr, 0);
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->count, 0u);
    quon_series_free(series, 1);
}

TEST(Series, NullRecordsGiveZero) {
    quon_series_init(nullptr, 4);
    quon_series_add(nullptr, 1);
    quon_series_reset(nullptr);
    quon_series_free(nullptr, 1);
    EXPECT_EQ(quon_series_min(nullptr), 0u);
    EXPECT_EQ(quon_series_max(nullptr), 0u);
    EXPECT_EQ(quon_series_last(nullptr), 0u);
    EXPECT_EQ(quon_series_average(nullptr), 0.0f);
    EXPECT_EQ(quon_series_peak_ratio(nullptr), 0.0f);
    EXPECT_EQ(quon_series_variance(nullptr), 0.0f);
    EXPECT_EQ(quon_series_jitter(nullptr), 0.0f);
    EXPECT_EQ(quon_series_window_average(nullptr), 0.0f);
    EXPECT_EQ(quon_series_window_entropy(nullptr), 0.0f);

    quon_series *created = quon_series_create(16);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->window_length, 16);
    quon_series_free(created, 1);
}

TEST(Direction, RatioAndName) {
    struct row {
        uint32_t sent, received;
        float ratio;
        const char *name;
    };
    const row rows[] = {
        {100, 0, 1.0f, "Upload"},
        {10, 11, -1.0f / 21.0f, "Mixed"},
        {0, 0, 0.0f, "Mixed"},
        {0, 7, -1.0f, "Download"},
        {60, 40, 0.2f, "Mixed"}, // the thresholds themselves are "Mixed"
        {40, 60, -0.2f, "Mixed"},
        // Neither the sum nor the difference of the counts may wrap.
        {UINT32_MAX, UINT32_MAX, 0.0f, "Mixed"},
        {UINT32_MAX, 0, 1.0f, "Upload"},
        {0, UINT32_MAX, -1.0f, "Download"},
        {UINT32_MAX, 1, 1.0f, "Upload"},
    };
    for (const row &r : rows) {
        const float ratio = quon_direction_ratio(r.sent, r.received);
        EXPECT_FLOAT_EQ(ratio, r.ratio) << r.sent << "/" << r.received;
        EXPECT_STREQ(quon_direction_name(ratio), r.name) << r.sent << "/" << r.received;
    }
    EXPECT_STREQ(quon_direction_name(-0.21f), "Download");
    EXPECT_STREQ(quon_direction_name(0.21f), "Upload");
}

TEST(NormalQuantile, KnownPointsWithinTheApproximationError) {
    struct row {
        double p, quantile;
    };
    const row rows[] = {
        {0.975, 1.959963985}, {0.025, -1.959963985}, {0.5, 0.0},
        {0.84134474607, 1.0}, {0.99, 2.326347874}, {1e-6, -4.753424309},
    };
    for (const row &r : rows)
        EXPECT_NEAR(quon_normal_quantile(r.p), r.quantile, 4.5e-4) << r.p;
    // Outside (0, 1) there is no quantile.
    for (double p : {0.0, 1.0, -0.5, 2.0, std::nan("")})
        EXPECT_EQ(quon_normal_quantile(p), 0.0) << p;
    // The lower half mirrors the upper one.
    for (double p : {0.01, 0.2, 0.4999})
        EXPECT_NEAR(quon_normal_quantile(p), -quon_normal_quantile(1.0 - p), 1e-12) << p;
}

} // namespace
