// Driver for anomaly_test.py: reads one job per line from standard input and
// prints the library's answer on one line, so the script can compare it with
// NumPy, SciPy and scikit-learn.
//
//   normalize KIND N c[N]        -> the N normalised counters
//   distance N a[N] b[N]         -> the distance of two u64 bins
//   ranking PATH MAX EPOCHS U  then U times: VALUE N (ID SCORE)[N]
//                                -> the U change counts; the state is saved
//                                   to PATH
//   forest SEED COUNT DIMS p[COUNT*DIMS]  -> COUNT scores (rand seeded first)
//   store DIMS N v[N*DIMS] M t[M*DIMS]    -> the maximum similarity, then M
//                                            check results

#include "quon/core/quon.h"

#include "job_driver.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using job_driver::read_values;

int normalize(std::istream &in) {
    uint32_t kind;
    uint16_t count;
    in >> kind >> count;
    quon_bin bin;
    if (quon_bin_init(&bin, kind, count) != 0)
        return 1;
    const auto counters = read_values<uint64_t>(in, count);
    for (uint16_t i = 0; i < count; ++i)
        quon_bin_inc(&bin, i, counters[i]);
    quon_bin_normalize(&bin);
    for (uint16_t i = 0; i < count; ++i)
        std::printf("%llu ", static_cast<unsigned long long>(quon_bin_get(&bin, i)));
    std::printf("\n");
    quon_bin_free(&bin);
    return 0;
}

int distance(std::istream &in) {
    uint16_t count;
    in >> count;
    quon_bin a, b;
    if (quon_bin_init(&a, QUON_BIN_U64, count) != 0 || quon_bin_init(&b, QUON_BIN_U64, count) != 0)
        return 1;
    for (quon_bin *bin : {&a, &b})
        for (uint16_t i = 0; i < count; ++i) {
            uint64_t value;
            in >> value;
            quon_bin_set(bin, i, value);
        }
    std::printf("%.9g\n", static_cast<double>(quon_bin_distance(&a, &b, 0, 0.0f)));
    quon_bin_free(&a);
    quon_bin_free(&b);
    return 0;
}

int ranking(std::istream &in) {
    std::string path;
    uint16_t max_items, epochs;
    unsigned updates;
    in >> path >> max_items >> epochs >> updates;
    quon_ranking state;
    if (quon_ranking_init(&state, max_items, epochs) == nullptr)
        return 1;
    for (unsigned u = 0; u < updates; ++u) {
        uint32_t value;
        uint16_t count;
        in >> value >> count;
        std::vector<quon_ranking_item> items(count), current(count), previous(count);
        for (auto &item : items)
            in >> item.id >> item.score;
        uint32_t previous_value;
        std::printf("%u ", quon_ranking_update(&state, value, items.data(), count, current.data(),
                                               previous.data(), &previous_value));
    }
    std::printf("\n");
    const int saved = quon_ranking_save(&state, path.c_str());
    quon_ranking_free(&state);
    return saved ? 0 : 1;
}

int forest(std::istream &in) {
    unsigned seed;
    int32_t count;
    uint16_t dims;
    in >> seed >> count >> dims;
    std::vector<std::vector<double>> points(static_cast<size_t>(count));
    std::vector<const double *> pointers;
    for (auto &point : points) {
        point = read_values<double>(in, dims);
        pointers.push_back(point.data());
    }
    std::srand(seed);
    quon_iforest *trees = quon_iforest_create(pointers.data(), count, dims);
    if (trees == nullptr)
        return 1;
    for (const auto &point : points)
        std::printf("%.17g ", quon_iforest_score(trees, point.data()));
    std::printf("\n");
    quon_iforest_free(trees);
    return 0;
}

int store(std::istream &in) {
    uint16_t dims;
    size_t count;
    in >> dims >> count;
    quon_vector_store *vectors = quon_vector_store_create(dims);
    if (vectors == nullptr)
        return 1;
    for (size_t i = 0; i < count; ++i) {
        auto vector = read_values<double>(in, dims);
        if (quon_vector_store_add(vectors, vector.data()) != 1)
            return 1;
    }
    size_t tests;
    in >> tests;
    std::printf("%.17g", vectors->max_similarity);
    for (size_t i = 0; i < tests; ++i) {
        auto vector = read_values<double>(in, dims);
        std::printf(" %d", quon_vector_store_check(vectors, vector.data()));
    }
    std::printf("\n");
    quon_vector_store_free(vectors);
    return 0;
}

} // namespace

int main() {
    return job_driver::run({{"normalize", normalize},
                            {"distance", distance},
                            {"ranking", ranking},
                            {"forest", forest},
                            {"store", store}});
}
