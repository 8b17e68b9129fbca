// Isolation forest: 100 trees that split the training points on random
// hyperplanes until each point stands alone or the tree is 10 levels deep.
// Points that are isolated after few splits are anomalies; their score
// 2^(-E / c(n)) is near 1.
//
// The randomness comes from rand(), which the caller seeds; the forest
// never reseeds it, so a seeded run builds the same trees.

#include "quon/analytics/analytics.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Nodes below this depth are leaves: trees have at most 11 levels (0..10).
constexpr uint8_t deepest_split = 9;
constexpr double rand_scale = 2147483647.0;

struct point_set {
    const double *const *points;
    uint16_t dims;
};

double project(const double *normal, const double *point, uint16_t dims) {
    double sum = 0.0;
    for (uint16_t d = 0; d < dims; ++d)
        sum += normal[d] * point[d];
    return sum;
}

void free_node(quon_iforest_node *node) {
    if (node == nullptr)
        return;
    free_node(node->left);
    free_node(node->right);
    quon_release_memory(node->normal);
    quon_release_memory(node);
}

quon_iforest_node *build_node(quon_iforest *forest, const point_set &set, const int32_t *members,
                              int32_t count, uint8_t depth) {
    auto *node = static_cast<quon_iforest_node *>(quon_allocate_zeroed(1, sizeof(quon_iforest_node)));
    if (node == nullptr)
        return nullptr;
    node->depth = depth;
    node->leaf = 1;
    forest->memory_estimate += 8u * set.dims + 40u;
    if (depth > deepest_split || count < 2)
        return node;

    node->normal = static_cast<double *>(quon_allocate_memory(sizeof(double) * (set.dims ? set.dims : 1)));
    auto *projections = static_cast<double *>(quon_allocate_memory(sizeof(double) * static_cast<size_t>(count)));
    auto *left = static_cast<int32_t *>(quon_allocate_memory(sizeof(int32_t) * static_cast<size_t>(count)));
    auto *right = static_cast<int32_t *>(quon_allocate_memory(sizeof(int32_t) * static_cast<size_t>(count)));
    if (node->normal == nullptr || projections == nullptr || left == nullptr || right == nullptr) {
        // Without room to split, the node stays a leaf at its depth.
        quon_release_memory(node->normal);
        node->normal = nullptr;
        quon_release_memory(projections);
        quon_release_memory(left);
        quon_release_memory(right);
        return node;
    }
    forest->memory_estimate += 8u * static_cast<uint32_t>(count);

    for (uint16_t d = 0; d < set.dims; ++d)
        node->normal[d] = std::rand() / rand_scale * 2.0 - 1.0;
    double highest = -1e15;
    double lowest = 1e15;
    for (int32_t i = 0; i < count; ++i) {
        projections[i] = project(node->normal, set.points[members[i]], set.dims);
        if (projections[i] > highest)
            highest = projections[i];
        if (projections[i] < lowest)
            lowest = projections[i];
    }
    node->threshold = std::rand() / rand_scale * (highest - lowest) + lowest;

    int32_t left_count = 0, right_count = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (projections[i] < node->threshold)
            left[left_count++] = members[i];
        else
            right[right_count++] = members[i];
    }
    quon_release_memory(projections);
    node->left = build_node(forest, set, left, left_count, static_cast<uint8_t>(depth + 1));
    node->right = build_node(forest, set, right, right_count, static_cast<uint8_t>(depth + 1));
    quon_release_memory(left);
    quon_release_memory(right);
    if (node->left == nullptr || node->right == nullptr) {
        // A child that could not be made leaves this node a leaf, so that no
        // walk ever meets a missing child.
        free_node(node->left);
        free_node(node->right);
        quon_release_memory(node->normal);
        node->left = node->right = nullptr;
        node->normal = nullptr;
        return node;
    }
    node->leaf = 0;
    return node;
}

// The average path length of an unsuccessful search in a binary search tree
// of n points, which normalises the depths.
double average_path(int32_t n) {
    if (n > 2) {
        const double points = n;
        return 2.0 * (std::log(points - 1.0) + 0.5772156649) - 2.0 * (points - 1.0) / points;
    }
    return 1.0;
}

} // namespace

extern "C" {

quon_iforest *quon_iforest_create(const double *const *points, int32_t count, uint16_t dims) {
    auto *forest = static_cast<quon_iforest *>(quon_allocate_zeroed(1, sizeof(quon_iforest)));
    if (forest == nullptr)
        return nullptr;
    if (points == nullptr || count < 0)
        count = 0;
    forest->point_count = count;
    forest->dims = dims;
    auto *members = static_cast<int32_t *>(quon_allocate_memory(sizeof(int32_t) * static_cast<size_t>(count ? count : 1)));
    for (int32_t i = 0; members != nullptr && i < count; ++i)
        members[i] = i;
    const point_set set{points, dims};
    for (int tree = 0; tree < QUON_IFOREST_TREES; ++tree) {
        // Without the list of points every tree is a single leaf.
        forest->trees[tree] =
            build_node(forest, set, members, members != nullptr ? count : 0, 0);
    }
    quon_release_memory(members);
    return forest;
}

double quon_iforest_score(const quon_iforest *forest, const double *point) {
    // With fewer than two training points nothing normalises the depths.
    if (forest == nullptr || point == nullptr || forest->point_count < 2)
        return std::numeric_limits<double>::quiet_NaN();
    double depth_sum = 0.0;
    int walked = 0;
    for (const quon_iforest_node *node : forest->trees) {
        // A tree whose root could not be allocated has no say.
        if (node == nullptr)
            continue;
        ++walked;
        while (!node->leaf)
            node = project(node->normal, point, forest->dims) < node->threshold ? node->left
                                                                               : node->right;
        depth_sum += node->depth;
    }
    if (walked == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const double mean_depth = depth_sum / walked;
    return std::pow(2.0, -mean_depth / average_path(forest->point_count));
}

void quon_iforest_free(quon_iforest *forest) {
    if (forest == nullptr)
        return;
    for (quon_iforest_node *root : forest->trees)
        free_node(root);
    quon_release_memory(forest);
}

} // extern "C"
