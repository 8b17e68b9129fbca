#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct point_cloud {
    std::vector<std::vector<double>> points;
    std::vector<const double *> pointers;
    void add(std::vector<double> point) {
        points.push_back(std::move(point));
        pointers.clear();
        for (const auto &p : points)
            pointers.push_back(p.data());
    }
};

point_cloud tight_cluster(int count, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0, 1);
    point_cloud cloud;
    for (int i = 0; i < count; ++i)
        cloud.add({10 + noise(generator), -5 + noise(generator), noise(generator)});
    return cloud;
}

// Depth of every leaf, and whether every inner node has both children.
void walk(const quon_iforest_node *node, int expected_depth, std::vector<int> &leaf_depths,
          bool &well_formed) {
    if (node->depth != expected_depth)
        well_formed = false;
    if (node->leaf) {
        leaf_depths.push_back(node->depth);
        return;
    }
    if (node->left == nullptr || node->right == nullptr || node->normal == nullptr) {
        well_formed = false;
        return;
    }
    walk(node->left, expected_depth + 1, leaf_depths, well_formed);
    walk(node->right, expected_depth + 1, leaf_depths, well_formed);
}

TEST(IsolationForest, FarPointScoresHigher) {
    std::srand(42);
    point_cloud cloud = tight_cluster(256, 1);
    quon_iforest *forest = quon_iforest_create(cloud.pointers.data(), 256, 3);
    ASSERT_NE(forest, nullptr);
    EXPECT_EQ(forest->point_count, 256);
    EXPECT_GT(forest->memory_estimate, 0u);
    const double far[] = {60, 40, -30};
    const double inside[] = {10, -5, 0};
    const double far_score = quon_iforest_score(forest, far);
    const double inside_score = quon_iforest_score(forest, inside);
    // With the depth cap of 10 and c(256) near 10.2, even the cluster's
    // centre scores about 0.5; the far point is isolated in a few splits.
    EXPECT_GT(far_score, inside_score + 0.15);
    EXPECT_GT(far_score, 0.7);
    quon_iforest_free(forest);
}

TEST(IsolationForest, LeafDepthsStayWithinTenLevels) {
    std::srand(7);
    // Many duplicates: such points can never be told apart, so only the
    // depth cap ends their branches.
    point_cloud cloud = tight_cluster(300, 2);
    for (int i = 0; i < 200; ++i)
        cloud.add({1, 2, 3});
    quon_iforest *forest =
        quon_iforest_create(cloud.pointers.data(), static_cast<int32_t>(cloud.points.size()), 3);
    ASSERT_NE(forest, nullptr);
    int deepest = 0;
    for (const quon_iforest_node *root : forest->trees) {
        ASSERT_NE(root, nullptr);
        std::vector<int> depths;
        bool well_formed = true;
        walk(root, 0, depths, well_formed);
        EXPECT_TRUE(well_formed);
        for (int depth : depths) {
            EXPECT_GE(depth, 0);
            EXPECT_LE(depth, 10);
            deepest = std::max(deepest, depth);
        }
    }
    EXPECT_EQ(deepest, 10);
    quon_iforest_free(forest);
}

TEST(IsolationForest, TooFewPointsScoreNotANumber) {
    const double point[] = {1, 2};
    const double *one[] = {point};
    struct row {
        const double *const *points;
        int32_t count;
        bool nan;
    };
    const double other[] = {5, 1};
    const double *two[] = {point, other};
    const row rows[] = {{one, 1, true}, {nullptr, 0, true}, {one, -3, true}, {two, 2, false}};
    for (const row &r : rows) {
        quon_iforest *forest = quon_iforest_create(r.points, r.count, 2);
        ASSERT_NE(forest, nullptr);
        const double score = quon_iforest_score(forest, point);
        EXPECT_EQ(std::isnan(score), r.nan) << r.count;
        if (!r.nan) {
            // Two points: c(2) = 1 and every tree isolates them at depth 1.
            EXPECT_DOUBLE_EQ(score, 0.5);
        }
        quon_iforest_free(forest);
    }
    EXPECT_TRUE(std::isnan(quon_iforest_score(nullptr, point)));
    quon_iforest_free(nullptr);
}

TEST(IsolationForest, SameSeedSameForest) {
    point_cloud cloud = tight_cluster(100, 3);
    const double probe[] = {12, -3, 1};
    double scores[2];
    for (double &score : scores) {
        std::srand(99);
        quon_iforest *forest = quon_iforest_create(cloud.pointers.data(), 100, 3);
        ASSERT_NE(forest, nullptr);
        score = quon_iforest_score(forest, probe);
        quon_iforest_free(forest);
    }
    EXPECT_EQ(scores[0], scores[1]);
}

TEST(VectorStore, MaximumSimilarityAndStrictCheck) {
    quon_vector_store *store = quon_vector_store_create(3);
    ASSERT_NE(store, nullptr);
    double a[] = {1, 1, 2}; // 0.25 0.25 0.5
    double b[] = {2, 2, 4}; // the same after normalisation
    EXPECT_EQ(quon_vector_store_add(store, a), 1);
    EXPECT_DOUBLE_EQ(a[2], 0.5); // normalised in place
    EXPECT_EQ(store->max_similarity, 0);
    EXPECT_EQ(quon_vector_store_add(store, b), 1);
    EXPECT_DOUBLE_EQ(store->max_similarity, 0.375);
    EXPECT_EQ(store->count, 2u);
    EXPECT_EQ(store->bytes_held, 2 * 3 * sizeof(double));

    double again[] = {4, 4, 8};
    EXPECT_EQ(quon_vector_store_check(store, again), 0); // equal, not above
    double peaked[] = {0, 0, 1};                         // dot 0.5 with a
    EXPECT_EQ(quon_vector_store_check(store, peaked), 1);
    double flat[] = {1, 1, 1}; // dot 1/3
    EXPECT_EQ(quon_vector_store_check(store, flat), 0);

    double zero_sum[] = {1, -1, 0};
    EXPECT_EQ(quon_vector_store_check(store, zero_sum), 0);
    EXPECT_FALSE(std::isfinite(zero_sum[0])); // cannot be normalised

    EXPECT_EQ(quon_vector_store_add(nullptr, a), 0);
    EXPECT_EQ(quon_vector_store_add(store, nullptr), 0);
    EXPECT_EQ(quon_vector_store_check(nullptr, a), 0);
    quon_vector_store_free(store);
    quon_vector_store_free(nullptr);
}

} // namespace
