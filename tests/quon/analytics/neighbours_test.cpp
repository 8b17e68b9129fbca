// Distances, the ball tree and the k-d tree: the documented cases, and deep
// trees built from sorted input checked against a brute-force scan.

#include "quon/analytics/neighbours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<const double *> pointers(const std::vector<std::vector<double>> &points) {
    std::vector<const double *> result;
    for (const auto &point : points)
        result.push_back(point.data());
    return result;
}

TEST(Distances, ManhattanSquaredAndMahalanobis) {
    const double a[] = {1, -2, 3.5};
    const double b[] = {4, 2, 3.5};
    EXPECT_DOUBLE_EQ(quon_manhattan_distance(a, b, 3), 7);
    EXPECT_DOUBLE_EQ(quon_squared_distance(a, b, 3), 25);
    EXPECT_DOUBLE_EQ(quon_manhattan_distance(a, b, 0), 0);

    const uint32_t x[] = {4, 6};
    const float mean[] = {1, 2};
    const float identity[] = {1, 0, 0, 1};
    EXPECT_FLOAT_EQ(quon_measure_mahalanobis_distance(x, 2, mean, identity), 5);
    EXPECT_EQ(quon_measure_mahalanobis_distance(x, 0, mean, identity), 0);
    // Column i of the row-major matrix: an asymmetric matrix shows which one.
    const float upper[] = {1, 2, 0, 1}; // t = (3, 6 + 4) with d = (3, 4)
    EXPECT_FLOAT_EQ(quon_measure_mahalanobis_distance(x, 2, mean, upper), std::sqrt(9.0f + 40.0f));
    const float negative[] = {-1, 0, 0, -1};
    EXPECT_TRUE(std::isnan(quon_measure_mahalanobis_distance(x, 2, mean, negative)));
}

struct shape_case {
    int32_t count;
    int32_t levels;
    int32_t nodes;
};

class BallTreeShape : public testing::TestWithParam<shape_case> {};

TEST_P(BallTreeShape, LevelsAndNodes) {
    std::vector<std::vector<double>> points;
    for (int32_t i = 0; i < GetParam().count; ++i)
        points.push_back({static_cast<double>(i), static_cast<double>(i % 7)});
    const auto p = pointers(points);
    quon_balltree *tree = quon_balltree_build(p.data(), GetParam().count, 2);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->leaf_size, 30);
    EXPECT_EQ(tree->levels, GetParam().levels);
    EXPECT_EQ(tree->node_count, GetParam().nodes);
    quon_balltree_free(tree);
}

INSTANTIATE_TEST_SUITE_P(Cases, BallTreeShape,
                         testing::Values(shape_case{1, 1, 1}, shape_case{31, 1, 1},
                                         shape_case{60, 1, 1}, shape_case{61, 2, 3}, shape_case{91, 2, 3},
                                         shape_case{100, 2, 3}, shape_case{121, 3, 7},
                                         shape_case{10000, 9, 511}));

TEST(BallTree, QueriesAndTheirLimits) {
    std::vector<std::vector<double>> points;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    for (int i = 0; i < 100; ++i)
        points.push_back({coordinate(random), coordinate(random), coordinate(random)});
    const auto p = pointers(points);
    quon_balltree *tree = quon_balltree_build(p.data(), 100, 3);
    ASSERT_NE(tree, nullptr);

    // A point of the set is its own nearest neighbour, at distance 0.
    const double *query[] = {points[42].data()};
    quon_knn_result result;
    ASSERT_EQ(quon_balltree_query(&result, tree, query, 1, 3, 1), &result);
    ASSERT_EQ(result.queries, 1);
    EXPECT_EQ(result.indices[0][0], 42);
    EXPECT_EQ(result.distances[0][0], 0);
    quon_knn_result_free(result);

    // More neighbours than points, k of 0, another dimension count: empty.
    for (const auto &[k, dims] : {std::pair{101, 3}, std::pair{0, 3}, std::pair{-1, 3},
                                  std::pair{1, 2}}) {
        quon_balltree_query(&result, tree, query, 1, dims, k);
        EXPECT_EQ(result.queries, 0);
        EXPECT_EQ(result.k, 0);
        EXPECT_EQ(result.distances, nullptr);
        EXPECT_EQ(result.indices, nullptr);
        quon_knn_result_free(result);
    }
    // Every point: distances ascending, equal to a brute-force scan.
    quon_balltree_query(&result, tree, query, 1, 3, 100);
    std::vector<double> all;
    for (const auto &point : points)
        all.push_back(quon_manhattan_distance(query[0], point.data(), 3));
    std::sort(all.begin(), all.end());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(result.distances[0][i], all[static_cast<size_t>(i)]);
    quon_knn_result_free(result);
    quon_balltree_free(tree);

    EXPECT_EQ(quon_balltree_build(p.data(), 0, 3), nullptr);
    EXPECT_EQ(quon_balltree_build(p.data(), 10, 0), nullptr);
    EXPECT_EQ(quon_balltree_build(nullptr, 10, 3), nullptr);
}

TEST(BallTree, RepeatedCoordinates) {
    // Every point equal: the median partition still splits and finds them all.
    std::vector<std::vector<double>> points(500, std::vector<double>{1.5, -2});
    const auto p = pointers(points);
    quon_balltree *tree = quon_balltree_build(p.data(), 500, 2);
    ASSERT_NE(tree, nullptr);
    const double q[] = {0, 0};
    const double *query[] = {q};
    quon_knn_result result;
    quon_balltree_query(&result, tree, query, 1, 2, 500);
    ASSERT_EQ(result.k, 500);
    std::vector<int32_t> seen(result.indices[0], result.indices[0] + 500);
    std::sort(seen.begin(), seen.end());
    for (int32_t i = 0; i < 500; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_EQ(result.distances[0][499], 3.5);
    quon_knn_result_free(result);
    quon_balltree_free(tree);
}

std::vector<uint64_t> found(quon_kd_result *result) {
    std::vector<uint64_t> values;
    for (quon_kd_result_rewind(result); !quon_kd_result_end(result); quon_kd_result_next(result)) {
        uint64_t data = 0;
        EXPECT_NE(quon_kd_result_item(result, &data), nullptr);
        values.push_back(data);
    }
    std::sort(values.begin(), values.end());
    return values;
}

TEST(KdTree, ThreePoints) {
    quon_kdtree *tree = quon_kdtree_create(2);
    ASSERT_NE(tree, nullptr);
    const double q[] = {1.9, 2.1};
    EXPECT_EQ(quon_kdtree_nearest(tree, q), nullptr);
    const double points[][2] = {{1, 1}, {2, 2}, {0, 5}};
    for (uint64_t i = 0; i < 3; ++i)
        ASSERT_EQ(quon_kdtree_insert(tree, points[i], 100 + i), 1);

    quon_kd_result *nearest = quon_kdtree_nearest(tree, q);
    ASSERT_NE(nearest, nullptr);
    EXPECT_EQ(quon_kd_result_size(nearest), 1);
    uint64_t data = 0;
    const double *position = quon_kd_result_item(nearest, &data);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position[0], 2);
    EXPECT_EQ(position[1], 2);
    EXPECT_EQ(data, 101u);
    EXPECT_EQ(quon_kd_result_next(nearest), 0);
    EXPECT_EQ(quon_kd_result_end(nearest), 1);
    EXPECT_EQ(quon_kd_result_item(nearest, &data), nullptr);
    quon_kd_result_free(nearest);

    quon_kd_result *range = quon_kdtree_nearest_range(tree, points[0], 1.5);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(quon_kd_result_size(range), 2);
    EXPECT_EQ(found(range), (std::vector<uint64_t>{100, 101}));
    quon_kd_result_free(range);
    quon_kdtree_free(tree);
    quon_kdtree_free(nullptr);
    EXPECT_EQ(quon_kdtree_insert(nullptr, q, 1), 0);
    EXPECT_EQ(quon_kdtree_nearest(nullptr, q), nullptr);
    EXPECT_EQ(quon_kdtree_create(0), nullptr);
}

std::vector<uint64_t> destroyed;
std::vector<uint64_t> parents_of_destroyed;

TEST(KdTree, ClearFreesChildrenBeforeParents) {
    quon_kdtree *tree = quon_kdtree_create(1);
    quon_kdtree_set_data_destructor(tree, [](uint64_t data) { destroyed.push_back(data); });
    // Values are the points themselves; the tree over 4 2 6 1 3 5 7 is
    // balanced, so every parent must come after both of its children.
    for (double v : {4.0, 2.0, 6.0, 1.0, 3.0, 5.0, 7.0})
        quon_kdtree_insert(tree, &v, static_cast<uint64_t>(v));
    quon_kdtree_clear(tree);
    ASSERT_EQ(destroyed.size(), 7u);
    auto position = [](uint64_t v) {
        return std::find(destroyed.begin(), destroyed.end(), v) - destroyed.begin();
    };
    EXPECT_LT(position(1), position(2));
    EXPECT_LT(position(3), position(2));
    EXPECT_LT(position(5), position(6));
    EXPECT_LT(position(7), position(6));
    EXPECT_LT(position(2), position(4));
    EXPECT_LT(position(6), position(4));
    const double q = 0;
    EXPECT_EQ(quon_kdtree_nearest(tree, &q), nullptr);
    // The cleared tree takes points again.
    EXPECT_EQ(quon_kdtree_insert(tree, &q, 9), 1);
    quon_kdtree_free(tree);
    EXPECT_EQ(destroyed.back(), 9u);
}

// Sorted insertion makes a chain as deep as the tree: every walk must get
// through it without recursion, and answer like a brute-force scan.
TEST(KdTree, SortedHundredThousandPoints) {
    constexpr int count = 100000;
    quon_kdtree *tree = quon_kdtree_create(2);
    std::vector<std::array<double, 2>> points;
    for (int i = 0; i < count; ++i) {
        points.push_back({static_cast<double>(i) * 0.5, static_cast<double>(i % 10)});
        ASSERT_EQ(quon_kdtree_insert(tree, points.back().data(), static_cast<uint64_t>(i)), 1);
    }
    for (const std::array<double, 2> q : {std::array<double, 2>{-3, 4}, {12345.2, 3.3},
                                         {49999.9, 20}, {25000.25, 0}}) {
        uint64_t best = 0;
        double best_distance = INFINITY;
        std::vector<uint64_t> within;
        for (int i = 0; i < count; ++i) {
            const double d = quon_squared_distance(q.data(), points[static_cast<size_t>(i)].data(), 2);
            if (d < best_distance) {
                best_distance = d;
                best = static_cast<uint64_t>(i);
            }
            if (d <= 9.0)
                within.push_back(static_cast<uint64_t>(i));
        }
        quon_kd_result *nearest = quon_kdtree_nearest(tree, q.data());
        ASSERT_NE(nearest, nullptr);
        uint64_t data = 0;
        const double *position = quon_kd_result_item(nearest, &data);
        EXPECT_EQ(quon_squared_distance(q.data(), position, 2), best_distance);
        EXPECT_EQ(data, best);
        quon_kd_result_free(nearest);
        quon_kd_result *range = quon_kdtree_nearest_range(tree, q.data(), 3.0);
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(found(range), within);
        quon_kd_result_free(range);
    }
    quon_kdtree_free(tree);
}

} // namespace
