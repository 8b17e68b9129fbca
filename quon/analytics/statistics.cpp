// Running statistics over a stream of samples: totals for everything seen,
// plus a ring of the most recent samples for the window summaries, the
// direction of a flow from its byte counts and the normal quantile the
// forecasters' confidence bands use.
//
// Results are single-precision floats; where the order of conversions
// matters (variance, window variance) it is spelled out, so that the numbers
// are reproducible across builds.

#include "quon/analytics/analytics.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t max_window_length = 512;

// Slots of the window that hold samples: all of them once the ring wrapped.
uint32_t filled_slots(const quon_series *series) {
    return series->count < series->window_length ? series->count : series->window_length;
}

bool has_window_samples(const quon_series *series) {
    return series != nullptr && series->window_values != nullptr && series->window_length != 0 &&
           series->count != 0;
}

} // namespace

extern "C" {

void quon_series_init(quon_series *series, uint16_t window_length) {
    if (series == nullptr)
        return;
    std::memset(series, 0, sizeof *series);
    if (window_length > max_window_length)
        window_length = max_window_length;
    if (window_length == 0)
        return;
    series->window_values =
        static_cast<uint64_t *>(quon_allocate_zeroed(window_length, sizeof(uint64_t)));
    // Without memory the record still works, as a series without a window.
    series->window_length = series->window_values != nullptr ? window_length : 0;
}

quon_series *quon_series_create(uint16_t window_length) {
    auto *series = static_cast<quon_series *>(quon_allocate_memory(sizeof(quon_series)));
    if (series != nullptr)
        quon_series_init(series, window_length);
    return series;
}

void quon_series_free(quon_series *series, int free_record) {
    if (series == nullptr)
        return;
    quon_release_memory(series->window_values);
    series->window_values = nullptr;
    series->window_length = 0;
    if (free_record)
        quon_release_memory(series);
}

void quon_series_reset(quon_series *series) {
    if (series == nullptr)
        return;
    uint64_t *window = series->window_values;
    const uint16_t length = series->window_length;
    std::memset(series, 0, sizeof *series);
    series->window_values = window;
    series->window_length = length;
    if (window != nullptr)
        std::memset(window, 0, length * sizeof(uint64_t));
}

void quon_series_add(quon_series *series, uint64_t sample) {
    if (series == nullptr)
        return;
    if (series->count > 0) {
        // The previous sample is kept apart from the window, so the jitter
        // does not depend on having one.
        const uint64_t previous = series->previous_sample;
        series->jitter_sum += sample > previous ? sample - previous : previous - sample;
        if (sample < series->minimum)
            series->minimum = sample;
        if (sample > series->maximum)
            series->maximum = sample;
    } else {
        series->minimum = sample;
        series->maximum = sample;
    }
    series->sum += sample;
    series->count += 1;
    series->previous_sample = sample;
    if (series->window_values != nullptr && series->window_length != 0) {
        series->window_values[series->next_slot] = sample;
        series->next_slot = (series->next_slot + 1) % series->window_length;
    }
    series->sum_of_squares += sample * sample;
}

quon_series *quon_series_from_values(const uint32_t *values, uint32_t count) {
    if (values == nullptr)
        count = 0;
    const uint16_t window = static_cast<uint16_t>(count < max_window_length ? count
                                                                            : max_window_length);
    quon_series *series = quon_series_create(window);
    if (series == nullptr)
        return nullptr;
    if (window != 0 && series->window_values == nullptr) {
        quon_series_free(series, 1);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
        quon_series_add(series, values[i]);
    return series;
}

uint64_t quon_series_min(const quon_series *series) {
    return series != nullptr ? series->minimum : 0;
}

uint64_t quon_series_max(const quon_series *series) {
    return series != nullptr ? series->maximum : 0;
}

uint64_t quon_series_last(const quon_series *series) {
    if (!has_window_samples(series))
        return 0;
    const uint32_t slot = series->next_slot == 0 ? series->window_length - 1u
                                                 : series->next_slot - 1u;
    return series->window_values[slot];
}

float quon_series_average(const quon_series *series) {
    if (series == nullptr || series->count == 0)
        return 0.0f;
    return static_cast<float>(series->sum) / static_cast<float>(series->count);
}

float quon_series_mean(const quon_series *series) {
    return quon_series_average(series);
}

float quon_series_peak_ratio(const quon_series *series) {
    const float average = quon_series_average(series);
    if (average == 0.0f)
        return 0.0f;
    return static_cast<float>(series->maximum) / average;
}

float quon_series_variance(const quon_series *series) {
    if (series == nullptr || series->count == 0)
        return 0.0f;
    const float squares = static_cast<float>(series->sum_of_squares);
    const float sum = static_cast<float>(series->sum);
    const float count = static_cast<float>(series->count);
    const float variance = (squares - sum * sum / count) / count;
    // The difference of two large, rounded numbers can come out just below 0.
    return variance < 0.0f ? 0.0f : variance;
}

float quon_series_stddev(const quon_series *series) {
    return std::sqrt(quon_series_variance(series));
}

float quon_series_jitter(const quon_series *series) {
    if (series == nullptr || series->count < 2)
        return 0.0f;
    return static_cast<float>(series->jitter_sum) / static_cast<float>(series->count - 1);
}

float quon_series_window_average(const quon_series *series) {
    if (!has_window_samples(series))
        return 0.0f;
    const uint32_t n = filled_slots(series);
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        sum += static_cast<float>(series->window_values[i]);
    return sum / static_cast<float>(n);
}

float quon_series_window_variance(const quon_series *series) {
    if (!has_window_samples(series))
        return 0.0f;
    const uint32_t n = filled_slots(series);
    const float average = quon_series_window_average(series);
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float difference = static_cast<float>(series->window_values[i]) - average;
        sum = static_cast<float>(static_cast<double>(sum) +
                                 static_cast<double>(difference) * static_cast<double>(difference));
    }
    return sum / static_cast<float>(n);
}

float quon_series_window_stddev(const quon_series *series) {
    return std::sqrt(quon_series_window_variance(series));
}

float quon_series_window_entropy(const quon_series *series) {
    if (!has_window_samples(series))
        return 0.0f;
    // Unfilled slots are 0 and add nothing.
    float total = 0.0f;
    for (uint32_t i = 0; i < series->window_length; ++i)
        total += static_cast<float>(series->window_values[i]);
    if (total == 0.0f)
        return 0.0f;
    float entropy = 0.0f;
    for (uint32_t i = 0; i < series->window_length; ++i) {
        const float p = static_cast<float>(series->window_values[i]) / total;
        if (p > FLT_EPSILON)
            entropy -= p * std::log(p);
    }
    return entropy / 0.6931472f; // nats to bits
}

float quon_direction_ratio(uint32_t sent, uint32_t received) {
    if (sent == 0 && received == 0)
        return 0.0f;
    // In double: neither the difference nor the sum of two u32 can wrap.
    const double difference = static_cast<double>(sent) - static_cast<double>(received);
    const double total = static_cast<double>(sent) + static_cast<double>(received);
    return static_cast<float>(difference / total);
}

const char *quon_direction_name(float ratio) {
    if (ratio < -0.2f)
        return "Download";
    if (ratio > 0.2f)
        return "Upload";
    return "Mixed";
}

double quon_normal_quantile(double p) {
    if (!(p > 0.0 && p < 1.0))
        return 0.0;
    // Rational approximation of the upper tail (Abramowitz and Stegun
    // 26.2.23), mirrored for the lower half.
    const double q = p < 0.5 ? p : 1.0 - p;
    const double t = std::sqrt(-2.0 * std::log(q));
    const double r = t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                             (1.0 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t);
    return p < 0.5 ? -r : r;
}

} // extern "C"
