// The neighbour trees when memory runs out at every possible allocation:
// nothing crashes, nothing leaks (LeakSanitizer watches), and the operations
// report the failure as their interfaces say.

#include "quon/core/quon.h"
#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zolt_test::AllocationFailure;

std::vector<std::vector<double>> grid(int count) {
    std::vector<std::vector<double>> points;
    for (int i = 0; i < count; ++i)
        points.push_back({static_cast<double>(i % 13), static_cast<double>(i / 13), 0.5 * i});
    return points;
}

TEST(NeighboursAllocation, BallTreeBuildAndQuery) {
    const auto points = grid(150);
    std::vector<const double *> p;
    for (const auto &point : points)
        p.push_back(point.data());
    const double *queries[] = {p[3], p[77]};
    bool completed = false;
    for (uint64_t allowed = 0; !completed; ++allowed) {
        AllocationFailure failure = AllocationFailure::after(allowed);
        quon_balltree *tree = quon_balltree_build(p.data(), 150, 3);
        if (tree == nullptr)
            continue;
        quon_knn_result result;
        quon_balltree_query(&result, tree, queries, 2, 3, 4);
        if (result.queries != 0) {
            EXPECT_EQ(result.indices[0][0], 3);
            EXPECT_EQ(result.indices[1][0], 77);
            completed = true;
        } else {
            EXPECT_EQ(result.distances, nullptr);
        }
        quon_knn_result_free(result);
        quon_balltree_free(tree);
    }
}

TEST(NeighboursAllocation, KdTreeInsertAndSearches) {
    const auto points = grid(40);
    bool completed = false;
    for (uint64_t allowed = 0; !completed; ++allowed) {
        AllocationFailure failure = AllocationFailure::after(allowed);
        quon_kdtree *tree = quon_kdtree_create(3);
        if (tree == nullptr)
            continue;
        int inserted = 0;
        for (const auto &point : points)
            inserted += quon_kdtree_insert(tree, point.data(), 1);
        quon_kd_result *nearest = quon_kdtree_nearest(tree, points[5].data());
        quon_kd_result *range = quon_kdtree_nearest_range(tree, points[5].data(), 4.0);
        if (inserted == 40 && nearest != nullptr && range != nullptr) {
            EXPECT_EQ(quon_kd_result_size(nearest), 1);
            EXPECT_GT(quon_kd_result_size(range), 1);
            completed = true;
        }
        quon_kd_result_free(nearest);
        quon_kd_result_free(range);
        quon_kdtree_free(tree);
    }
    // Mahalanobis without memory for its temporaries gives 0.
    const uint32_t x[] = {5, 5};
    const float mean[] = {1, 2};
    const float identity[] = {1, 0, 0, 1};
    AllocationFailure failure = AllocationFailure::after(0);
    EXPECT_EQ(quon_measure_mahalanobis_distance(x, 2, mean, identity), 0);
}

} // namespace
