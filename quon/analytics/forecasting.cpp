// Small online forecasters and tests for traffic time series (bytes or
// packets per interval): relative strength index, moving average of absolute
// changes, single and double exponential smoothing, Holt-Winters, grid fits
// of the smoothing parameters, z-score outliers, bounds, a least-squares
// trend forecast and Pearson's correlation. Every forecaster is a
// caller-owned record fed one value at a time.

#include "quon/analytics/analytics.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr uint8_t first_value_pending = 0x01;
constexpr uint8_t window_full = 0x02;

// The errors of the smoothing forecasters are summed in blocks of this many
// values; the running sum covers the previous block and the current one.
constexpr uint8_t error_block = 64;

double confidence_quantile(float significance) {
    // A significance outside [0, 1] means the usual 5 %; the probability is
    // formed in double from the single-precision significance.
    if (!(significance >= 0.0f && significance <= 1.0f))
        significance = 0.05f;
    return quon_normal_quantile(1.0 - static_cast<double>(significance) / 2.0);
}

// The error window of a smoothing forecaster (count, block counter, block
// and running sums, quantile). Adds one squared error and returns the band:
// the root mean of the running sum over `divisor` values times the quantile.
template <typename Record> double record_error(Record &record, double error, double divisor) {
    record.block_sum += error;
    record.running_sum += error;
    return std::sqrt(record.running_sum / divisor) * record.quantile;
}

// Counts one value; at the end of a block the running sum restarts from that
// block's errors.
template <typename Record> void advance_error_window(Record &record) {
    record.count += 1;
    if (++record.block_counter == error_block) {
        record.running_sum = record.block_sum;
        record.block_sum = 0.0;
        record.block_counter = 0;
    }
}

template <typename Record> void clear_error_window(Record &record) {
    record.count = 0;
    record.block_counter = 0;
    record.block_sum = 0.0;
    record.running_sum = 0.0;
}

// Values counted in the running error sum of single and double smoothing,
// given the values seen before the current one.
double error_divisor(uint32_t count) {
    return count < error_block ? static_cast<double>(count) + 1.0
                               : static_cast<double>(count % error_block) + 65.0;
}

void store_outputs(double *forecast, double *band, double forecast_value, double band_value) {
    if (forecast != nullptr)
        *forecast = forecast_value;
    if (band != nullptr)
        *band = band_value;
}

// Mean and population deviation of the values, in single precision, through
// a series without window (so nothing is allocated).
void summarise(const uint32_t *values, uint32_t count, float &mean, float &deviation) {
    quon_series series;
    quon_series_init(&series, 0);
    for (uint32_t i = 0; i < count; ++i)
        quon_series_add(&series, values[i]);
    mean = quon_series_mean(&series);
    deviation = quon_series_stddev(&series);
}

// The grid of smoothing parameters the fits try: 0.10, 0.15, ..., 0.95,
// stepped in single precision.
constexpr int grid_size = 18;

template <typename Step> void for_each_grid_value(Step step) {
    float value = 0.1f;
    for (int i = 0; i < grid_size; ++i) {
        step(value);
        value = value + 0.05f;
    }
}

} // namespace

extern "C" {

// ---- Relative strength index ------------------------------------------------

int quon_rsi_init(quon_rsi *rsi, uint16_t window) {
    if (rsi == nullptr || window == 0)
        return -1;
    std::memset(rsi, 0, sizeof *rsi);
    rsi->gains = static_cast<uint32_t *>(quon_allocate_zeroed(window, sizeof(uint32_t)));
    rsi->losses = static_cast<uint32_t *>(quon_allocate_zeroed(window, sizeof(uint32_t)));
    if (rsi->gains == nullptr || rsi->losses == nullptr) {
        quon_rsi_free(rsi);
        return -1;
    }
    rsi->window = window;
    rsi->flags = first_value_pending;
    return 0;
}

void quon_rsi_free(quon_rsi *rsi) {
    if (rsi == nullptr)
        return;
    quon_release_memory(rsi->gains);
    quon_release_memory(rsi->losses);
    rsi->gains = nullptr;
    rsi->losses = nullptr;
    rsi->window = 0;
}

float quon_rsi_add(quon_rsi *rsi, uint32_t value) {
    if (rsi == nullptr || rsi->gains == nullptr || rsi->window == 0)
        return -1.0f;
    const uint16_t index = rsi->next_index;
    if (!(rsi->flags & first_value_pending)) {
        rsi->gain_total -= rsi->gains[index];
        rsi->loss_total -= rsi->losses[index];
        if (value > rsi->last_value) {
            rsi->gains[index] = value - rsi->last_value;
            rsi->losses[index] = 0;
            rsi->gain_total += rsi->gains[index];
        } else {
            rsi->losses[index] = rsi->last_value - value;
            rsi->gains[index] = 0;
            rsi->loss_total += rsi->losses[index];
        }
    }
    rsi->last_value = value;
    rsi->flags &= static_cast<uint8_t>(~first_value_pending);
    rsi->next_index = static_cast<uint16_t>((index + 1) % rsi->window);
    if (rsi->next_index == 0)
        rsi->flags |= window_full;

    if (!(rsi->flags & window_full))
        return -1.0f;
    if (rsi->loss_total == 0)
        return 100.0f;
    const float ratio = static_cast<float>(rsi->gain_total) / static_cast<float>(rsi->loss_total);
    return static_cast<float>(100.0 - 100.0 / (1.0 + static_cast<double>(ratio)));
}

// ---- Moving average of absolute changes --------------------------------------

int quon_change_window_init(quon_change_window *changes, uint16_t window) {
    if (changes == nullptr)
        return -1;
    std::memset(changes, 0, sizeof *changes);
    if (window < 2)
        window = 2;
    changes->changes = static_cast<float *>(quon_allocate_zeroed(window, sizeof(float)));
    if (changes->changes == nullptr)
        return -1;
    changes->window = window;
    changes->flags = first_value_pending;
    return 0;
}

void quon_change_window_free(quon_change_window *changes) {
    if (changes == nullptr)
        return;
    quon_release_memory(changes->changes);
    changes->changes = nullptr;
    changes->window = 0;
}

float quon_change_window_add(quon_change_window *changes, float value) {
    if (changes == nullptr || changes->changes == nullptr || changes->window == 0)
        return -1.0f;
    const uint16_t index = changes->next_index;
    if (!(changes->flags & first_value_pending)) {
        changes->sum -= changes->changes[index];
        changes->changes[index] = std::fabs(value - changes->last_value);
        changes->sum += changes->changes[index];
    }
    changes->last_value = value;
    changes->flags &= static_cast<uint8_t>(~first_value_pending);
    changes->next_index = static_cast<uint16_t>((index + 1) % changes->window);
    if (changes->next_index == 0)
        changes->flags |= window_full;
    if (!(changes->flags & window_full))
        return -1.0f;
    return changes->sum / static_cast<float>(changes->window);
}

// ---- Single exponential smoothing --------------------------------------------

int quon_ses_init(quon_ses *ses, double alpha, float significance) {
    if (ses == nullptr)
        return -1;
    std::memset(ses, 0, sizeof *ses);
    ses->alpha = alpha;
    ses->quantile = confidence_quantile(significance);
    return 0;
}

int quon_ses_add(quon_ses *ses, double *forecast, double *band, double value) {
    if (ses == nullptr)
        return 0;
    double smoothed = value;
    double width = 0.0;
    int result = 0;
    if (ses->count > 0) {
        smoothed = ses->alpha * value + (1.0 - ses->alpha) * ses->last_forecast;
        width = record_error(*ses, (value - smoothed) * (value - smoothed),
                             error_divisor(ses->count));
        result = 1;
    }
    // The first value starts the level and counts like any other, so that
    // the blocks of the error window line up with the values.
    ses->last_value = value;
    advance_error_window(*ses);
    ses->last_forecast = smoothed;
    store_outputs(forecast, band, smoothed, width);
    return result;
}

void quon_ses_reset(quon_ses *ses) {
    if (ses == nullptr)
        return;
    clear_error_window(*ses);
    ses->last_forecast = 0.0;
    ses->last_value = 0.0;
}

void quon_ses_fit(const double *values, uint32_t count, float *alpha) {
    if (alpha == nullptr)
        return;
    *alpha = 0.0f;
    if (values == nullptr || count == 0)
        return;
    double best = 0.0;
    for_each_grid_value([&](float candidate) {
        quon_ses ses;
        quon_ses_init(&ses, candidate, 0.05f);
        // The score is the one-step-ahead error: the forecast made before the
        // value is seen, which is the previous smoothed value.
        double score = 0.0;
        for (uint32_t i = 0; i < count; ++i) {
            const double ahead = ses.last_forecast;
            double smoothed, band;
            if (quon_ses_add(&ses, &smoothed, &band, values[i]) == 1)
                score += (ahead - values[i]) * (ahead - values[i]);
        }
        // Ties go to the later candidate, so a perfectly predictable series
        // ends with the largest alpha.
        if (best == 0.0 || !(best < score)) {
            best = score;
            *alpha = candidate;
        }
    });
}

// ---- Double exponential smoothing --------------------------------------------

int quon_des_init(quon_des *des, double alpha, double beta, float significance) {
    if (des == nullptr)
        return -1;
    std::memset(des, 0, sizeof *des);
    des->alpha = alpha;
    des->beta = beta;
    des->quantile = confidence_quantile(significance);
    return 0;
}

int quon_des_add(quon_des *des, double *forecast, double *band, double value) {
    if (des == nullptr)
        return 0;
    double level = value;
    double width = 0.0;
    int result = 0;
    if (des->count > 0) {
        level = des->alpha * value + (1.0 - des->alpha) * (des->level + des->trend);
        des->trend = des->beta * (level - des->level) + (1.0 - des->beta) * des->trend;
        width = record_error(*des, (value - level) * (value - level), error_divisor(des->count));
        result = 1;
    } else {
        des->trend = 0.0;
    }
    des->last_value = value;
    advance_error_window(*des);
    des->level = level;
    store_outputs(forecast, band, level, width);
    return result;
}

void quon_des_reset(quon_des *des) {
    if (des == nullptr)
        return;
    clear_error_window(*des);
    des->level = 0.0;
    des->trend = 0.0;
    des->last_value = 0.0;
}

void quon_des_fit(const double *values, uint32_t count, float *alpha, float *beta) {
    if (alpha != nullptr)
        *alpha = 0.0f;
    if (beta != nullptr)
        *beta = 0.0f;
    if (values == nullptr || count == 0)
        return;
    double best = 0.0;
    float best_alpha = 0.0f;
    float best_beta = 0.0f;
    for_each_grid_value([&](float beta_candidate) {
        for_each_grid_value([&](float alpha_candidate) {
            quon_des des;
            quon_des_init(&des, alpha_candidate, beta_candidate, 0.05f);
            double score = 0.0;
            for (uint32_t i = 0; i < count; ++i) {
                const double ahead = des.level + des.trend;
                double level, band;
                if (quon_des_add(&des, &level, &band, values[i]) == 1)
                    score += (ahead - values[i]) * (ahead - values[i]);
            }
            if (best == 0.0 || !(best < score)) {
                best = score;
                best_alpha = alpha_candidate;
                best_beta = beta_candidate;
            }
        });
    });
    if (alpha != nullptr)
        *alpha = best_alpha;
    if (beta != nullptr)
        *beta = best_beta;
}

// ---- Holt-Winters ---------------------------------------------------------------

int quon_hw_init(quon_hw *hw, uint16_t n, uint8_t additive, double alpha, double beta,
                 double gamma, float significance) {
    if (hw == nullptr || n == UINT16_MAX)
        return -1;
    std::memset(hw, 0, sizeof *hw);
    // One slot more than asked for: a season of n gets n + 1 slots.
    const uint16_t slots = static_cast<uint16_t>(n + 1);
    hw->first_season = static_cast<uint64_t *>(quon_allocate_zeroed(slots, sizeof(uint64_t)));
    hw->seasonal = static_cast<double *>(quon_allocate_zeroed(slots, sizeof(double)));
    if (hw->first_season == nullptr || hw->seasonal == nullptr) {
        quon_hw_free(hw);
        return -1;
    }
    hw->additive = additive;
    hw->alpha = alpha;
    hw->beta = beta;
    hw->gamma = gamma;
    hw->quantile = confidence_quantile(significance);
    hw->season_slots = slots;
    return 0;
}

int quon_hw_add(quon_hw *hw, uint64_t value, double *forecast, double *band) {
    store_outputs(forecast, band, 0.0, 0.0);
    if (hw == nullptr || hw->seasonal == nullptr || hw->season_slots == 0)
        return 0;
    const uint32_t slots = hw->season_slots;
    const double x = static_cast<double>(value);
    if (hw->count < slots) {
        // A reset that found no memory for the new first season leaves the
        // forecaster idle.
        if (hw->first_season == nullptr)
            return 0;
        hw->first_season[hw->count] = value;
        hw->count += 1;
        return 0;
    }
    if (hw->first_season != nullptr) {
        // The first value after the first season: seasonal indexes from
        // that season, the level from this value.
        double mean = 0.0;
        for (uint32_t i = 0; i < slots; ++i)
            mean += static_cast<double>(hw->first_season[i]);
        mean /= slots;
        if (mean == 0.0)
            mean = 1.0;
        for (uint32_t i = 0; i < slots; ++i) {
            const double stored = static_cast<double>(hw->first_season[i]);
            hw->seasonal[i] = hw->additive ? stored - mean : stored / mean;
        }
        const double last_index = hw->seasonal[slots - 1];
        if (hw->additive)
            hw->level = x - last_index;
        else
            hw->level = last_index != 0.0 ? x / last_index : 0.0;
        hw->trend = 0.0;
        quon_release_memory(hw->first_season);
        hw->first_season = nullptr;
    }

    double &index = hw->seasonal[hw->count % slots];
    const double season = index;
    const double previous_level = hw->level;
    const double previous_trend = hw->trend;
    if (hw->additive) {
        hw->level = hw->alpha * (x - season) + (1.0 - hw->alpha) * (previous_level + previous_trend);
        hw->trend = hw->beta * (hw->level - previous_level) + (1.0 - hw->beta) * previous_trend;
        index = hw->gamma * (x - hw->level) + (1.0 - hw->gamma) * season;
    } else if (season != 0.0) {
        hw->level = hw->alpha * x / season + (1.0 - hw->alpha) * (previous_level + previous_trend);
        hw->trend = hw->beta * (hw->level - previous_level) + (1.0 - hw->beta) * previous_trend;
        index = hw->level != 0.0 ? hw->gamma * x / hw->level + (1.0 - hw->gamma) * season : 0.0;
    } else {
        // A slot whose index fell to 0 cannot scale anything; the level
        // drops with it and the slot stays 0.
        hw->level = 0.0;
        hw->trend = hw->beta * (0.0 - previous_level) + (1.0 - hw->beta) * previous_trend;
    }

    const double predicted = hw->additive ? season + (previous_level + previous_trend)
                                          : season * (previous_level + previous_trend);
    // Holt-Winters counts the values of its first season too, so its
    // divisor is the count itself until the first block closes.
    const double divisor = hw->count < error_block
                               ? static_cast<double>(hw->count)
                               : static_cast<double>(hw->count % error_block) + 65.0;
    const double width = record_error(*hw, (x - predicted) * (x - predicted), divisor);
    advance_error_window(*hw);
    store_outputs(forecast, band, predicted, width);
    return 1;
}

void quon_hw_reset(quon_hw *hw) {
    if (hw == nullptr)
        return;
    clear_error_window(*hw);
    hw->level = 0.0;
    hw->trend = 0.0;
    if (hw->seasonal != nullptr)
        std::memset(hw->seasonal, 0, hw->season_slots * sizeof(double));
    if (hw->first_season == nullptr)
        hw->first_season =
            static_cast<uint64_t *>(quon_allocate_zeroed(hw->season_slots, sizeof(uint64_t)));
    else
        std::memset(hw->first_season, 0, hw->season_slots * sizeof(uint64_t));
}

void quon_hw_free(quon_hw *hw) {
    if (hw == nullptr)
        return;
    quon_release_memory(hw->first_season);
    quon_release_memory(hw->seasonal);
    hw->first_season = nullptr;
    hw->seasonal = nullptr;
}

// ---- Outliers, bounds, trend and correlation --------------------------------

uint32_t quon_find_outliers(const uint32_t *values, uint8_t *flags, uint32_t count) {
    if (values == nullptr || flags == nullptr || count == 0)
        return 0;
    float mean, deviation;
    summarise(values, count, mean, deviation);
    if (deviation == 0.0f)
        return 0;
    uint32_t outliers = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const float z = (static_cast<float>(values[i]) - mean) / deviation;
        flags[i] = (z < -2.5f || z > 2.5f) ? 1 : 0;
        outliers += flags[i];
    }
    return outliers;
}

int quon_is_outside_bounds(const uint32_t *values, uint32_t count, uint32_t value, float *lower,
                           float *upper, float k) {
    float mean, deviation;
    summarise(values, values != nullptr ? count : 0, mean, deviation);
    if (k >= 1.0f)
        deviation *= k;
    const float low = mean - deviation;
    const float high = mean + deviation;
    if (lower != nullptr)
        *lower = low;
    if (upper != nullptr)
        *upper = high;
    const float x = static_cast<float>(value);
    return (x < low || x > high) ? 1 : 0;
}

int quon_linear_forecast(const uint32_t *values, uint32_t count, uint32_t ahead,
                         int32_t *forecast) {
    if (values == nullptr || forecast == nullptr || count == 0)
        return -1;
    float sx = 0.0f, sxx = 0.0f, sy = 0.0f, sxy = 0.0f;
    for (uint32_t i = 1; i <= count; ++i) {
        const float x = static_cast<float>(i);
        const float y = static_cast<float>(values[i - 1]);
        sx += x;
        sxx += x * x;
        sy += y;
        sxy += x * y;
    }
    const float n = static_cast<float>(count);
    const float denominator = n * sxx - sx * sx;
    if (denominator == 0.0f)
        return -1;
    const float slope = (n * sxy - sx * sy) / denominator;
    const float intercept = (sxx * sy - sx * sxy) / denominator;
    // The line is read at count + ahead - 1: with ahead = 1 that is the last
    // point seen, not the next one.
    const float at = static_cast<float>(static_cast<uint64_t>(count) + ahead - 1);
    const float result = slope * at + intercept;
    if (!std::isfinite(result) || result < -2147483648.0f || result >= 2147483648.0f)
        return -1;
    *forecast = static_cast<int32_t>(result);
    return 0;
}

double quon_pearson_correlation(const uint32_t *a, const uint32_t *b, uint16_t n) {
    if (a == nullptr || b == nullptr || n == 0)
        return 0.0;
    double mean_a = 0.0, mean_b = 0.0;
    for (uint16_t i = 0; i < n; ++i) {
        mean_a += a[i];
        mean_b += b[i];
    }
    mean_a /= n;
    mean_b /= n;
    double covariance = 0.0, variance_a = 0.0, variance_b = 0.0;
    for (uint16_t i = 0; i < n; ++i) {
        const double da = a[i] - mean_a;
        const double db = b[i] - mean_b;
        covariance += da * db;
        variance_a += da * da;
        variance_b += db * db;
    }
    covariance /= n;
    variance_a /= n;
    variance_b /= n;
    if (variance_a == 0.0 || variance_b == 0.0)
        return 0.0;
    return covariance / std::sqrt(variance_a * variance_b);
}

} // extern "C"
