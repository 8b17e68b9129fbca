// Driver for statistics_test.py: reads one job per line from standard input
// and prints the library's answer on one line, so the script can compare it
// with NumPy, SciPy and statsmodels.
//
//   series WINDOW N v[N]     -> count min max mean variance stddev jitter
//                               window_average window_variance window_entropy
//   quantile N p[N]          -> N quantiles
//   ses ALPHA N v[N]         -> N forecasts
//   des ALPHA BETA N v[N]    -> N forecasts
//   outliers N v[N]          -> the count, then N flags
//   linear AHEAD N v[N]      -> the result code and the forecast
//   pearson N a[N] b[N]      -> the coefficient

#include "quon/core/quon.h"

#include "job_driver.h"

#include <cstdio>
#include <vector>

namespace {

using job_driver::read_values;

int series(std::istream &in) {
    unsigned window;
    size_t count;
    in >> window >> count;
    const auto values = read_values<uint64_t>(in, count);
    quon_series s;
    quon_series_init(&s, static_cast<uint16_t>(window));
    for (uint64_t value : values)
        quon_series_add(&s, value);
    std::printf("%u %llu %llu %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", s.count,
                static_cast<unsigned long long>(quon_series_min(&s)),
                static_cast<unsigned long long>(quon_series_max(&s)),
                static_cast<double>(quon_series_mean(&s)),
                static_cast<double>(quon_series_variance(&s)),
                static_cast<double>(quon_series_stddev(&s)),
                static_cast<double>(quon_series_jitter(&s)),
                static_cast<double>(quon_series_window_average(&s)),
                static_cast<double>(quon_series_window_variance(&s)),
                static_cast<double>(quon_series_window_entropy(&s)));
    quon_series_free(&s, 0);
    return 0;
}

int quantile(std::istream &in) {
    size_t count;
    in >> count;
    for (double p : read_values<double>(in, count))
        std::printf("%.17g ", quon_normal_quantile(p));
    std::printf("\n");
    return 0;
}

int ses(std::istream &in) {
    double alpha;
    size_t count;
    in >> alpha >> count;
    quon_ses record;
    quon_ses_init(&record, alpha, 0.05f);
    for (double value : read_values<double>(in, count)) {
        double forecast, band;
        quon_ses_add(&record, &forecast, &band, value);
        std::printf("%.17g ", forecast);
    }
    std::printf("\n");
    return 0;
}

int des(std::istream &in) {
    double alpha, beta;
    size_t count;
    in >> alpha >> beta >> count;
    quon_des record;
    quon_des_init(&record, alpha, beta, 0.05f);
    for (double value : read_values<double>(in, count)) {
        double forecast, band;
        quon_des_add(&record, &forecast, &band, value);
        std::printf("%.17g ", forecast);
    }
    std::printf("\n");
    return 0;
}

int outliers(std::istream &in) {
    size_t count;
    in >> count;
    const auto values = read_values<uint32_t>(in, count);
    std::vector<uint8_t> flags(count, 0);
    const uint32_t found =
        quon_find_outliers(values.data(), flags.data(), static_cast<uint32_t>(count));
    std::printf("%u", found);
    for (uint8_t flag : flags)
        std::printf(" %u", flag);
    std::printf("\n");
    return 0;
}

int linear(std::istream &in) {
    uint32_t ahead;
    size_t count;
    in >> ahead >> count;
    const auto values = read_values<uint32_t>(in, count);
    int32_t forecast = 0;
    const int result =
        quon_linear_forecast(values.data(), static_cast<uint32_t>(count), ahead, &forecast);
    std::printf("%d %d\n", result, forecast);
    return 0;
}

int pearson(std::istream &in) {
    size_t count;
    in >> count;
    const auto a = read_values<uint32_t>(in, count);
    const auto b = read_values<uint32_t>(in, count);
    std::printf("%.17g\n",
                quon_pearson_correlation(a.data(), b.data(), static_cast<uint16_t>(count)));
    return 0;
}

} // namespace

int main() {
    return job_driver::run({{"series", series},
                            {"quantile", quantile},
                            {"ses", ses},
                            {"des", des},
                            {"outliers", outliers},
                            {"linear", linear},
                            {"pearson", pearson}});
}
