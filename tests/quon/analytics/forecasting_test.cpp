#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(RelativeStrength, FillsItsRingBeforeAnswering) {
    struct row {
        uint16_t window;
        std::vector<uint32_t> values;
        std::vector<float> results;
    };
    const row rows[] = {
        {3, {10, 12, 11, 13}, {-1, -1, 200.0f / 3.0f, 80}},
        {2, {5, 6, 7, 8}, {-1, 100, 100, 100}},     // no losses at all
        {2, {9, 8, 7}, {-1, 0, 0}},                 // no gains at all
        {1, {4, 1, 6}, {100, 0, 100}},              // a window of one change
        {3, {10, 12, 11, 13, 13}, {-1, -1, 200.0f / 3.0f, 80, 200.0f / 3.0f}}, // a gain leaves
    };
    for (const row &r : rows) {
        quon_rsi rsi;
        ASSERT_EQ(quon_rsi_init(&rsi, r.window), 0);
        for (size_t i = 0; i < r.values.size(); ++i)
            EXPECT_NEAR(quon_rsi_add(&rsi, r.values[i]), r.results[i], 1e-4)
                << "window " << r.window << " value " << i;
        quon_rsi_free(&rsi);
    }
    quon_rsi rsi;
    EXPECT_EQ(quon_rsi_init(nullptr, 3), -1);
    EXPECT_EQ(quon_rsi_init(&rsi, 0), -1);
}

TEST(ChangeWindow, AveragesAbsoluteChanges) {
    struct row {
        uint16_t window;
        std::vector<float> values;
        std::vector<float> results;
    };
    const row rows[] = {
        {2, {1, 4, 6, 6}, {-1, 1.5f, 2.5f, 1}},
        {0, {1, 4, 6, 6}, {-1, 1.5f, 2.5f, 1}}, // windows below 2 become 2
        {1, {1, 4, 6, 6}, {-1, 1.5f, 2.5f, 1}},
        {3, {5, 2, 2, 8, 7}, {-1, -1, 1, 3, 7.0f / 3.0f}},
    };
    for (const row &r : rows) {
        quon_change_window changes;
        ASSERT_EQ(quon_change_window_init(&changes, r.window), 0);
        EXPECT_GE(changes.window, 2);
        for (size_t i = 0; i < r.values.size(); ++i)
            EXPECT_FLOAT_EQ(quon_change_window_add(&changes, r.values[i]), r.results[i])
                << "window " << r.window << " value " << i;
        quon_change_window_free(&changes);
    }
    EXPECT_EQ(quon_change_window_init(nullptr, 4), -1);
}

TEST(SingleSmoothing, HandExampleAndQuantile) {
    quon_ses ses;
    ASSERT_EQ(quon_ses_init(&ses, 0.5, 0.05f), 0);
    double forecast = -1, band = -1;
    EXPECT_EQ(quon_ses_add(&ses, &forecast, &band, 10), 0);
    EXPECT_EQ(forecast, 10);
    EXPECT_EQ(band, 0);
    EXPECT_EQ(quon_ses_add(&ses, &forecast, &band, 20), 1);
    EXPECT_EQ(forecast, 15);
    // One squared error of 25 over the two values seen.
    EXPECT_NEAR(band, std::sqrt(25.0 / 2.0) * ses.quantile, 1e-12);
    EXPECT_NEAR(ses.quantile, 1.96, 1e-3);

    struct row {
        float significance;
        double probability;
    };
    const row rows[] = {
        {0.05f, 0.974999999627471}, {0.2f, 1.0 - static_cast<double>(0.2f) / 2.0},
        {0.0f, 1.0}, {1.0f, 0.5},
        {-0.1f, 0.974999999627471}, {1.5f, 0.974999999627471},
    };
    for (const row &r : rows) {
        ASSERT_EQ(quon_ses_init(&ses, 0.3, r.significance), 0);
        EXPECT_NEAR(ses.quantile, quon_normal_quantile(r.probability), 1e-12) << r.significance;
    }

    ASSERT_EQ(quon_ses_init(&ses, 0.25, 0.1f), 0);
    quon_ses_add(&ses, nullptr, nullptr, 3);
    quon_ses_add(&ses, nullptr, nullptr, 9);
    const double quantile = ses.quantile;
    quon_ses_reset(&ses);
    EXPECT_EQ(ses.count, 0u);
    EXPECT_EQ(ses.running_sum, 0);
    EXPECT_EQ(ses.alpha, 0.25);
    EXPECT_EQ(ses.quantile, quantile);
    EXPECT_EQ(quon_ses_add(&ses, &forecast, &band, 7), 0);
    EXPECT_EQ(forecast, 7);
    EXPECT_EQ(quon_ses_init(nullptr, 0.5, 0.05f), -1);
}

// The error window: after each block of 64 values the running sum restarts
// from that block, so it always covers the previous block and the current
// one. Checked against a plain model of the errors, for both smoothers.
template <typename Record, typename Add>
void check_error_window(Record &record, Add add, double quantile) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> noise(0, 100);
    std::vector<double> errors; // per value, 0 for the first
    for (size_t c = 1; c <= 300; ++c) {
        const double value = noise(generator);
        double forecast, band;
        add(&record, &forecast, &band, value);
        errors.push_back(c == 1 ? 0.0 : (value - forecast) * (value - forecast));
        const size_t closed_blocks = c / 64;
        const size_t first = closed_blocks == 0 ? 0 : 64 * (closed_blocks - 1);
        double expected = 0;
        for (size_t i = first; i < errors.size(); ++i)
            expected += errors[i];
        ASSERT_NEAR(record.running_sum, expected, 1e-9 * expected) << "value " << c;
        if (c > 1) {
            // The band is made before the block closes: at the end of a
            // block its sum still reaches back one block further.
            size_t band_first = first;
            if (c % 64 == 0)
                band_first = closed_blocks >= 2 ? 64 * (closed_blocks - 2) : 0;
            double band_sum = 0;
            for (size_t i = band_first; i < errors.size(); ++i)
                band_sum += errors[i];
            const size_t divisor = c - 1 < 64 ? c : ((c - 1) % 64) + 65;
            ASSERT_NEAR(band, std::sqrt(band_sum / divisor) * quantile, 1e-9 * band)
                << "value " << c;
        }
    }
}

TEST(SingleSmoothing, ErrorWindowCoversTheLastBlocks) {
    quon_ses ses;
    ASSERT_EQ(quon_ses_init(&ses, 0.4, 0.05f), 0);
    check_error_window(ses, quon_ses_add, ses.quantile);
}

TEST(DoubleSmoothing, HandExampleAndErrorWindow) {
    // Level and trend by hand, alpha = beta = 0.5: 10 starts the level with
    // no trend; 20 gives level 15 and trend 2.5; 30 gives level 23.75 and
    // trend 5.625.
    quon_des des;
    ASSERT_EQ(quon_des_init(&des, 0.5, 0.5, 0.05f), 0);
    double forecast, band;
    EXPECT_EQ(quon_des_add(&des, &forecast, &band, 10), 0);
    EXPECT_EQ(forecast, 10);
    EXPECT_EQ(band, 0);
    EXPECT_EQ(quon_des_add(&des, &forecast, &band, 20), 1);
    EXPECT_EQ(forecast, 15);
    EXPECT_EQ(des.trend, 2.5);
    EXPECT_EQ(quon_des_add(&des, &forecast, &band, 30), 1);
    EXPECT_EQ(forecast, 23.75);
    EXPECT_EQ(des.trend, 5.625);

    quon_des_reset(&des);
    EXPECT_EQ(des.count, 0u);
    EXPECT_EQ(des.trend, 0);
    EXPECT_EQ(des.alpha, 0.5);
    EXPECT_EQ(quon_des_add(&des, &forecast, &band, 4), 0);
    EXPECT_EQ(quon_des_init(nullptr, 0.5, 0.5, 0.05f), -1);

    ASSERT_EQ(quon_des_init(&des, 0.3, 0.2, 0.05f), 0);
    check_error_window(des, quon_des_add, des.quantile);
}

struct holt_winters {
    quon_hw hw;
    holt_winters(uint16_t n, uint8_t additive, double alpha, double beta, double gamma) {
        EXPECT_EQ(quon_hw_init(&hw, n, additive, alpha, beta, gamma, 0.05f), 0);
    }
    ~holt_winters() { quon_hw_free(&hw); }
    holt_winters(const holt_winters &) = delete;
    holt_winters &operator=(const holt_winters &) = delete;
};

TEST(HoltWinters, SeasonHasOneSlotMoreThanAsked) {
    holt_winters model(2, 0, 0.5, 0.1, 0.1);
    EXPECT_EQ(model.hw.season_slots, 3);
    double forecast = -1, band = -1;
    for (uint64_t value : {10, 20, 30}) {
        EXPECT_EQ(quon_hw_add(&model.hw, value, &forecast, &band), 0);
        EXPECT_EQ(forecast, 0);
        EXPECT_EQ(band, 0);
    }
    EXPECT_EQ(quon_hw_add(&model.hw, 12, &forecast, &band), 1);
    EXPECT_EQ(model.hw.first_season, nullptr); // released after the first season
    // Indexes 0.5, 1, 1.5; the level starts at 12 / 1.5 = 8 and slot 0 (0.5)
    // forecasts 0.5 x 8.
    EXPECT_DOUBLE_EQ(forecast, 4.0);
    EXPECT_GT(band, 0);
    EXPECT_EQ(quon_hw_add(&model.hw, 25, &forecast, &band), 1);

    // A reset collects a new first season.
    quon_hw_reset(&model.hw);
    EXPECT_NE(model.hw.first_season, nullptr);
    for (uint64_t value : {10, 20, 30})
        EXPECT_EQ(quon_hw_add(&model.hw, value, &forecast, &band), 0);
    EXPECT_EQ(quon_hw_add(&model.hw, 12, &forecast, &band), 1);
    EXPECT_DOUBLE_EQ(forecast, 4.0);

    quon_hw hw;
    EXPECT_EQ(quon_hw_init(&hw, 65535, 0, 0.5, 0.1, 0.1, 0.05f), -1);
    EXPECT_EQ(quon_hw_init(nullptr, 4, 0, 0.5, 0.1, 0.1, 0.05f), -1);
}

TEST(HoltWinters, AdditiveFirstStepByHand) {
    // n = 1: two slots. First season 10, 30: mean 20, indexes -10 and +10.
    // The next value 14 starts the level at 14 - 10 = 4; the forecast for
    // slot 0 is -10 + 4.
    holt_winters model(1, 1, 0.5, 0.5, 0.5);
    double forecast, band;
    quon_hw_add(&model.hw, 10, &forecast, &band);
    quon_hw_add(&model.hw, 30, &forecast, &band);
    EXPECT_EQ(quon_hw_add(&model.hw, 14, &forecast, &band), 1);
    EXPECT_DOUBLE_EQ(forecast, -6.0);
    // level = 0.5 (14 + 10) + 0.5 x 4 = 14; trend = 0.5 x 10 = 5;
    // index = 0.5 (14 - 14) + 0.5 x -10 = -5.
    EXPECT_DOUBLE_EQ(model.hw.level, 14.0);
    EXPECT_DOUBLE_EQ(model.hw.trend, 5.0);
    EXPECT_DOUBLE_EQ(model.hw.seasonal[0], -5.0);
}

TEST(HoltWinters, ZeroIndexInMultiplicativeMode) {
    // A first season that starts with 0 gives slot 0 the index 0: that slot
    // drops the level to 0 and stays 0, without dividing by it.
    holt_winters model(2, 0, 0.5, 0.5, 0.5);
    double forecast, band;
    for (uint64_t value : {0, 10, 20})
        quon_hw_add(&model.hw, value, &forecast, &band);
    EXPECT_EQ(quon_hw_add(&model.hw, 8, &forecast, &band), 1);
    EXPECT_EQ(forecast, 0);
    EXPECT_EQ(model.hw.level, 0);
    EXPECT_EQ(model.hw.seasonal[0], 0);
    for (uint64_t value : {10, 20, 0, 10, 20}) {
        quon_hw_add(&model.hw, value, &forecast, &band);
        EXPECT_TRUE(std::isfinite(forecast));
        EXPECT_TRUE(std::isfinite(band));
    }
}

// Clean seasonal series with a period of 12 (n = 11): once three seasons
// have passed, the one-step forecasts are within 2 % on average.
TEST(HoltWinters, TracksCleanSeasonalSeries) {
    const double pi = std::acos(-1.0);
    struct row {
        const char *name;
        uint8_t additive;
        bool multiplicative_series;
    };
    const row rows[] = {
        {"multiplicative", 0, true},
        {"additive", 1, false},
    };
    for (const row &r : rows) {
        holt_winters model(11, r.additive, 0.5, 0.1, 0.3);
        double error_sum = 0;
        int scored = 0;
        for (int t = 0; t < 12 * 8; ++t) {
            const double season = std::sin(2 * pi * t / 12);
            const double level = 100 + 0.2 * t;
            const double value = r.multiplicative_series ? level * (1 + 0.4 * season)
                                                         : level + 30 * season;
            const uint64_t sample = static_cast<uint64_t>(std::llround(value));
            double forecast, band;
            const int result = quon_hw_add(&model.hw, sample, &forecast, &band);
            if (t >= 12 * 3) {
                ASSERT_EQ(result, 1);
                error_sum += std::fabs(forecast - static_cast<double>(sample)) /
                             static_cast<double>(sample);
                ++scored;
            }
        }
        EXPECT_LT(error_sum / scored, 0.02) << r.name;
    }
}

// A local-level series generated with smoothing parameter alpha: single
// smoothing with that alpha is its optimal one-step forecaster.
std::vector<double> local_level_series(double alpha, double trend_share, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0, 10);
    std::vector<double> values;
    double level = 1000, trend = 0;
    for (int i = 0; i < 3000; ++i) {
        const double error = noise(generator);
        values.push_back(level + trend + error);
        level += trend + alpha * error;
        trend += alpha * trend_share * error;
    }
    return values;
}

TEST(SmoothingFit, FindsTheGeneratingParameters) {
    for (double alpha : {0.2, 0.5, 0.8}) {
        const auto values = local_level_series(alpha, 0, 11);
        float fitted = 0;
        quon_ses_fit(values.data(), static_cast<uint32_t>(values.size()), &fitted);
        EXPECT_NEAR(fitted, alpha, 0.1) << alpha;
    }
    const auto values = local_level_series(0.5, 0.3, 5);
    float alpha = 0, beta = 0;
    quon_des_fit(values.data(), static_cast<uint32_t>(values.size()), &alpha, &beta);
    EXPECT_NEAR(alpha, 0.5, 0.15);
    EXPECT_NEAR(beta, 0.3, 0.15);
}

TEST(SmoothingFit, TiesGoToTheLastCandidate) {
    const std::vector<double> constant(50, 42.0);
    float alpha = 0, beta = 0;
    quon_ses_fit(constant.data(), 50, &alpha);
    EXPECT_FLOAT_EQ(alpha, 0.95f);
    quon_des_fit(constant.data(), 50, &alpha, &beta);
    EXPECT_FLOAT_EQ(alpha, 0.95f);
    EXPECT_FLOAT_EQ(beta, 0.95f);

    alpha = beta = 1;
    quon_ses_fit(nullptr, 5, &alpha);
    EXPECT_EQ(alpha, 0);
    alpha = 1;
    quon_des_fit(constant.data(), 0, &alpha, &beta);
    EXPECT_EQ(alpha, 0);
    EXPECT_EQ(beta, 0);
}

TEST(Outliers, FlagsBeyondTwoAndAHalfDeviations) {
    std::vector<uint32_t> values(20, 10);
    values[7] = 100;
    std::vector<uint8_t> flags(values.size(), 9);
    EXPECT_EQ(quon_find_outliers(values.data(), flags.data(), 20), 1u);
    for (size_t i = 0; i < flags.size(); ++i)
        EXPECT_EQ(flags[i], i == 7 ? 1 : 0) << i;

    // No deviation: the flags are left as they were.
    const std::vector<uint32_t> constant(6, 5);
    std::vector<uint8_t> untouched(6, 9);
    EXPECT_EQ(quon_find_outliers(constant.data(), untouched.data(), 6), 0u);
    EXPECT_EQ(untouched, std::vector<uint8_t>(6, 9));

    EXPECT_EQ(quon_find_outliers(nullptr, untouched.data(), 6), 0u);
    EXPECT_EQ(quon_find_outliers(constant.data(), untouched.data(), 0), 0u);
}

TEST(Bounds, MeanPlusMinusScaledDeviation) {
    const uint32_t values[] = {2, 4, 4, 4, 5, 5, 7, 9}; // mean 5, deviation 2
    struct row {
        uint32_t value;
        float k;
        float lower, upper;
        int outside;
    };
    const row rows[] = {
        {5, 0.5f, 3, 7, 0}, // k below 1 leaves the deviation as it is
        {8, 0.0f, 3, 7, 1},
        {2, 1.0f, 3, 7, 1},
        {9, 2.0f, 1, 9, 0}, // the bounds belong to the inside
        {10, 2.0f, 1, 9, 1},
        {0, 2.5f, 0, 10, 0},
    };
    for (const row &r : rows) {
        float lower = -1, upper = -1;
        EXPECT_EQ(quon_is_outside_bounds(values, 8, r.value, &lower, &upper, r.k), r.outside)
            << r.value << " k " << r.k;
        EXPECT_FLOAT_EQ(lower, r.lower);
        EXPECT_FLOAT_EQ(upper, r.upper);
    }
}

TEST(LinearForecast, ReadsTheLineAtCountPlusAheadMinusOne) {
    struct row {
        std::vector<uint32_t> values;
        uint32_t ahead;
        int result;
        int32_t forecast;
    };
    const row rows[] = {
        {{1, 2, 3}, 1, 0, 3}, // the last point, not the next one
        {{1, 2, 3}, 2, 0, 4},
        {{10, 5, 0}, 3, 0, -10},
        {{2, 4, 5, 7}, 1, 0, 6}, // 1.6 x + 0.5 at 4 = 6.9, truncated
        {{7}, 1, -1, 99},        // one point fixes no line
        {{}, 1, -1, 99},
        {{0, 4000000000u}, 10, -1, 99}, // beyond the i32 range
    };
    for (const row &r : rows) {
        int32_t forecast = 99;
        EXPECT_EQ(quon_linear_forecast(r.values.data(), static_cast<uint32_t>(r.values.size()),
                                       r.ahead, &forecast),
                  r.result)
            << r.values.size() << " values, ahead " << r.ahead;
        EXPECT_EQ(forecast, r.forecast);
    }
}

TEST(Correlation, SelfMirrorAndConstant) {
    const uint32_t series[] = {3, 9, 4, 12, 7, 1};
    uint32_t mirror[6], constant[6];
    for (int i = 0; i < 6; ++i) {
        mirror[i] = 12 - series[i];
        constant[i] = 5;
    }
    EXPECT_NEAR(quon_pearson_correlation(series, series, 6), 1.0, 1e-12);
    EXPECT_NEAR(quon_pearson_correlation(series, mirror, 6), -1.0, 1e-12);
    EXPECT_EQ(quon_pearson_correlation(series, constant, 6), 0.0);
    EXPECT_EQ(quon_pearson_correlation(series, series, 0), 0.0);
}

} // namespace
