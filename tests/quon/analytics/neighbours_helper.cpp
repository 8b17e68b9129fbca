// Driver for neighbours_test.py: reads one job from standard input and prints
// what the library answers, so the script can compare it with SciPy.
//
//   maha N  x[N]  mean[N]  matrix[N*N]        -> the distance
//   ball COUNT DIMS K QUERIES  points  queries -> per query: K "index distance" pairs
//   kd COUNT DIMS  points  then lines "near q[DIMS]" or "range R q[DIMS]"
//                                              -> "index distance" / sorted indices

#include "quon/core/quon.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<double>> read_points(int count, int dims) {
    std::vector<std::vector<double>> points(static_cast<size_t>(count),
                                            std::vector<double>(static_cast<size_t>(dims)));
    for (auto &point : points)
        for (double &value : point)
            std::cin >> value;
    return points;
}

std::vector<const double *> pointers(const std::vector<std::vector<double>> &points) {
    std::vector<const double *> result;
    for (const auto &point : points)
        result.push_back(point.data());
    return result;
}

int mahalanobis() {
    uint32_t n;
    std::cin >> n;
    std::vector<uint32_t> x(n);
    std::vector<float> mean(n), matrix(static_cast<size_t>(n) * n);
    for (auto &v : x)
        std::cin >> v;
    for (auto &v : mean)
        std::cin >> v;
    for (auto &v : matrix)
        std::cin >> v;
    std::printf("%.9g\n", static_cast<double>(quon_measure_mahalanobis_distance(
                              x.data(), n, mean.data(), matrix.data())));
    return 0;
}

int ball() {
    int count, dims, k, queries;
    std::cin >> count >> dims >> k >> queries;
    const auto points = read_points(count, dims);
    const auto query_points = read_points(queries, dims);
    const auto point_pointers = pointers(points);
    const auto query_pointers = pointers(query_points);
    quon_balltree *tree = quon_balltree_build(point_pointers.data(), count, dims);
    if (tree == nullptr)
        return 1;
    quon_knn_result result;
    quon_balltree_query(&result, tree, query_pointers.data(), queries, dims, k);
    for (int q = 0; q < result.queries; ++q) {
        for (int i = 0; i < result.k; ++i)
            std::printf("%d %.17g ", result.indices[q][i], result.distances[q][i]);
        std::printf("\n");
    }
    quon_knn_result_free(result);
    quon_balltree_free(tree);
    return 0;
}

int kd() {
    int count, dims;
    std::cin >> count >> dims;
    const auto points = read_points(count, dims);
    quon_kdtree *tree = quon_kdtree_create(dims);
    for (int i = 0; i < count; ++i)
        quon_kdtree_insert(tree, points[static_cast<size_t>(i)].data(), static_cast<uint64_t>(i));
    std::string job;
    while (std::cin >> job) {
        double range = 0;
        if (job == "range")
            std::cin >> range;
        std::vector<double> q(static_cast<size_t>(dims));
        for (double &value : q)
            std::cin >> value;
        quon_kd_result *result = job == "near" ? quon_kdtree_nearest(tree, q.data())
                                               : quon_kdtree_nearest_range(tree, q.data(), range);
        std::vector<uint64_t> found;
        for (quon_kd_result_rewind(result); !quon_kd_result_end(result); quon_kd_result_next(result)) {
            uint64_t data;
            quon_kd_result_item(result, &data);
            found.push_back(data);
        }
        std::sort(found.begin(), found.end());
        for (uint64_t index : found)
            std::printf("%llu ", static_cast<unsigned long long>(index));
        std::printf("\n");
        quon_kd_result_free(result);
    }
    quon_kdtree_free(tree);
    return 0;
}

} // namespace

int main() {
    std::string mode;
    std::cin >> mode;
    if (mode == "maha")
        return mahalanobis();
    if (mode == "ball")
        return ball();
    if (mode == "kd")
        return kd();
    std::fprintf(stderr, "unknown job %s\n", mode.c_str());
    return 2;
}
