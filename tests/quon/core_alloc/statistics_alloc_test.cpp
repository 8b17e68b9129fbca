// Running statistics and forecasters when memory runs out at every possible
// allocation: nothing crashes, nothing leaks (LeakSanitizer watches), and the
// operations report the failure as their interfaces say.

#include "quon/core/quon.h"
#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zolt_test::AllocationFailure;

TEST(StatisticsAllocation, SeriesInitCreateAndFromValues) {
    {
        // Without memory for its window the record still counts, windowless.
        AllocationFailure failure = AllocationFailure::after(0);
        quon_series series;
        quon_series_init(&series, 8);
        EXPECT_EQ(series.window_values, nullptr);
        EXPECT_EQ(series.window_length, 0);
        quon_series_add(&series, 4);
        quon_series_add(&series, 6);
        quon_series_reset(&series);
        quon_series_add(&series, 9);
        EXPECT_FLOAT_EQ(quon_series_mean(&series), 9.0f);
        EXPECT_EQ(quon_series_window_average(&series), 0.0f);
        quon_series_free(&series, 0);
    }
    const uint32_t values[] = {5, 1, 8, 3};
    bool completed = false;
    for (uint64_t allowed = 0; !completed; ++allowed) {
        AllocationFailure failure = AllocationFailure::after(allowed);
        quon_series *created = quon_series_create(4);
        quon_series *loaded = quon_series_from_values(values, 4);
        if (loaded != nullptr) {
            // A record from values always has its window.
            EXPECT_EQ(loaded->window_length, 4);
            EXPECT_FLOAT_EQ(quon_series_window_average(loaded), 4.25f);
        }
        if (created != nullptr && loaded != nullptr && created->window_values != nullptr)
            completed = true;
        quon_series_free(created, 1);
        quon_series_free(loaded, 1);
    }
}

TEST(StatisticsAllocation, RingForecasters) {
    bool completed = false;
    for (uint64_t allowed = 0; !completed; ++allowed) {
        AllocationFailure failure = AllocationFailure::after(allowed);
        quon_rsi rsi;
        quon_change_window changes;
        const int rsi_result = quon_rsi_init(&rsi, 3);
        const int changes_result = quon_change_window_init(&changes, 3);
        if (rsi_result == 0) {
            EXPECT_EQ(quon_rsi_add(&rsi, 1), -1.0f);
            quon_rsi_free(&rsi);
        } else {
            EXPECT_EQ(rsi_result, -1);
        }
        if (changes_result == 0) {
            EXPECT_EQ(quon_change_window_add(&changes, 1), -1.0f);
            quon_change_window_free(&changes);
        } else {
            EXPECT_EQ(changes_result, -1);
        }
        completed = rsi_result == 0 && changes_result == 0;
    }
}

TEST(StatisticsAllocation, HoltWintersInitAddAndReset) {
    bool completed = false;
    for (uint64_t allowed = 0; !completed; ++allowed) {
        AllocationFailure failure = AllocationFailure::after(allowed);
        quon_hw hw;
        if (quon_hw_init(&hw, 2, 0, 0.5, 0.1, 0.1, 0.05f) != 0)
            continue;
        completed = true;
        double forecast, band;
        for (uint64_t value : {10, 20, 30, 12})
            quon_hw_add(&hw, value, &forecast, &band);
        EXPECT_EQ(hw.first_season, nullptr);
        // A reset without memory for the new first season leaves the
        // forecaster idle instead of writing through a null pointer.
        AllocationFailure none = AllocationFailure::after(0);
        quon_hw_reset(&hw);
        EXPECT_EQ(hw.first_season, nullptr);
        for (uint64_t value : {10, 20, 30, 12, 25}) {
            forecast = band = -1;
            EXPECT_EQ(quon_hw_add(&hw, value, &forecast, &band), 0);
            EXPECT_EQ(forecast, 0);
            EXPECT_EQ(band, 0);
        }
        quon_hw_free(&hw);
    }
    // Once memory is back, a reset makes the forecaster work again.
    quon_hw hw;
    ASSERT_EQ(quon_hw_init(&hw, 2, 1, 0.5, 0.1, 0.1, 0.05f), 0);
    {
        AllocationFailure none = AllocationFailure::after(0);
        for (uint64_t value : {10, 20, 30, 12})
            quon_hw_add(&hw, value, nullptr, nullptr);
        quon_hw_reset(&hw);
    }
    quon_hw_reset(&hw);
    ASSERT_NE(hw.first_season, nullptr);
    for (uint64_t value : {10, 20, 30})
        EXPECT_EQ(quon_hw_add(&hw, value, nullptr, nullptr), 0);
    EXPECT_EQ(quon_hw_add(&hw, 12, nullptr, nullptr), 1);
    quon_hw_free(&hw);
}

TEST(StatisticsAllocation, VerdictsNeedNoMemory) {
    // Outliers, bounds and the trend forecast give their true answers with
    // every allocation refused: a failure can never pose as a verdict.
    AllocationFailure none = AllocationFailure::after(0);
    std::vector<uint32_t> values(20, 10);
    values[3] = 100;
    std::vector<uint8_t> flags(20, 9);
    EXPECT_EQ(quon_find_outliers(values.data(), flags.data(), 20), 1u);
    EXPECT_EQ(flags[3], 1);
    float lower = 0, upper = 0;
    EXPECT_EQ(quon_is_outside_bounds(values.data(), 20, 100, &lower, &upper, 1.0f), 1);
    EXPECT_EQ(quon_is_outside_bounds(values.data(), 20, 10, &lower, &upper, 1.0f), 0);
    const uint32_t line[] = {3, 5, 7};
    int32_t forecast = 0;
    EXPECT_EQ(quon_linear_forecast(line, 3, 2, &forecast), 0);
    EXPECT_EQ(forecast, 9);
    EXPECT_EQ(none.refused(), 0u);
}

} // namespace
