// Distances and two spatial indexes over points of double coordinates: a
// ball tree for k-nearest-neighbour queries under the Manhattan distance and
// a k-d tree for nearest and radius queries under the Euclidean distance.
// The Mahalanobis distance serves the obfuscated-traffic heuristic; the rest
// is offered to library users. Every allocation goes through the allocator
// hooks, and the k-d tree walks use explicit stacks, so a tree built from
// sorted input (a chain as deep as the tree is large) never exhausts the
// call stack.

#include "quon/analytics/neighbours.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t ball_leaf_size = 30;

template <typename T> T *allocate_array(size_t count) {
    return static_cast<T *>(quon_allocate_zeroed(count == 0 ? 1 : count, sizeof(T)));
}

// A growable array of plain records through the allocator hooks. push()
// reports whether memory sufficed.
template <typename T> class hook_stack {
public:
    hook_stack() = default;
    hook_stack(const hook_stack &) = delete;
    hook_stack &operator=(const hook_stack &) = delete;
    ~hook_stack() { quon_release_memory(items_); }

    bool push(const T &item) {
        if (size_ == capacity_) {
            const size_t grown = capacity_ == 0 ? 64 : capacity_ * 2;
            auto *bigger = static_cast<T *>(quon_resize_memory(items_, grown * sizeof(T)));
            if (bigger == nullptr)
                return false;
            items_ = bigger;
            capacity_ = grown;
        }
        items_[size_++] = item;
        return true;
    }
    bool empty() const { return size_ == 0; }
    T &top() { return items_[size_ - 1]; }
    void pop() { --size_; }

private:
    T *items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// ---- Ball tree ----------------------------------------------------------

int32_t floor_log2(int32_t value) {
    int32_t result = 0;
    while (value > 1) {
        value >>= 1;
        ++result;
    }
    return result;
}

void free_point_array(double **points, int32_t count) {
    if (points == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
        quon_release_memory(points[i]);
    quon_release_memory(points);
}

// Centroid and radius of node r, then either a leaf or a split of its index
// range around the median of its widest dimension.
void build_node(quon_balltree *tree, int32_t r) {
    quon_balltree_node &node = tree->nodes[r];
    const int32_t n = node.end - node.start;
    double *centroid = tree->centroids[r];
    const auto dims = static_cast<size_t>(tree->dims);
    for (int32_t i = node.start; i < node.end; ++i) {
        const double *point = tree->points[tree->index[i]];
        for (size_t d = 0; d < dims; ++d)
            centroid[d] += point[d];
    }
    for (size_t d = 0; d < dims; ++d)
        centroid[d] /= n;
    node.radius = 0;
    for (int32_t i = node.start; i < node.end; ++i)
        node.radius = std::max(node.radius, quon_manhattan_distance(
                                                centroid, tree->points[tree->index[i]], tree->dims));

    if (2 * r + 1 >= tree->node_count || n < 2) {
        node.is_leaf = 1;
        return;
    }
    node.is_leaf = 0;
    size_t split = 0;
    double widest = -1;
    for (size_t d = 0; d < dims; ++d) {
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (int32_t i = node.start; i < node.end; ++i) {
            low = std::min(low, tree->points[tree->index[i]][d]);
            high = std::max(high, tree->points[tree->index[i]][d]);
        }
        if (high - low > widest) {
            widest = high - low;
            split = d;
        }
    }
    // nth_element keeps the partition linear even when coordinates repeat.
    int32_t *first = tree->index + node.start;
    std::nth_element(first, first + n / 2, tree->index + node.end,
                     [tree, split](int32_t a, int32_t b) {
                         return tree->points[a][split] < tree->points[b][split];
                     });
    tree->nodes[2 * r + 1].start = node.start;
    tree->nodes[2 * r + 1].end = node.start + n / 2;
    tree->nodes[2 * r + 2].start = node.start + n / 2;
    tree->nodes[2 * r + 2].end = node.end;
}

// Max-heap of the k best (distance, point) pairs of one query.
struct knn_heap {
    double *distances;
    int32_t *indices;
    int32_t k;

    void replace_top(double distance, int32_t point) {
        int32_t at = 0;
        for (;;) {
            const int32_t left = 2 * at + 1;
            const int32_t right = left + 1;
            int32_t largest = at;
            double largest_distance = distance;
            if (left < k && distances[left] > largest_distance) {
                largest = left;
                largest_distance = distances[left];
            }
            if (right < k && distances[right] > largest_distance)
                largest = right;
            if (largest == at)
                break;
            distances[at] = distances[largest];
            indices[at] = indices[largest];
            at = largest;
        }
        distances[at] = distance;
        indices[at] = point;
    }
};

double node_bound(const quon_balltree *tree, int32_t r, const double *query) {
    const double distance = quon_manhattan_distance(query, tree->centroids[r], tree->dims);
    return std::max(distance - tree->nodes[r].radius, 0.0);
}

// Depth-first search, nearer child first. The recursion depth is the tree's
// level count, at most 31.
void search_node(const quon_balltree *tree, int32_t r, double bound, const double *query,
                 knn_heap &heap) {
    if (bound > heap.distances[0])
        return;
    const quon_balltree_node &node = tree->nodes[r];
    if (node.is_leaf) {
        for (int32_t i = node.start; i < node.end; ++i) {
            const int32_t point = tree->index[i];
            const double distance = quon_manhattan_distance(query, tree->points[point], tree->dims);
            if (distance < heap.distances[0])
                heap.replace_top(distance, point);
        }
        return;
    }
    const int32_t left = 2 * r + 1;
    const int32_t right = 2 * r + 2;
    const double left_bound = node_bound(tree, left, query);
    const double right_bound = node_bound(tree, right, query);
    if (left_bound <= right_bound) {
        search_node(tree, left, left_bound, query, heap);
        search_node(tree, right, right_bound, query, heap);
    } else {
        search_node(tree, right, right_bound, query, heap);
        search_node(tree, left, left_bound, query, heap);
    }
}

// ---- k-d tree -----------------------------------------------------------

struct kd_node {
    double *position;
    int32_t split;
    uint64_t data;
    kd_node *left;
    kd_node *right;
    kd_node *parent; // lets clear free children before parents without a stack
};

struct kd_box {
    double *min;
    double *max;
};

struct kd_result_item {
    kd_node *node;
    double distance; // not computed: always -1
    kd_result_item *next;
};

double squared_distance_to_box(const kd_box &box, const double *position, int32_t dims) {
    double result = 0;
    for (int32_t d = 0; d < dims; ++d) {
        if (position[d] < box.min[d])
            result += (box.min[d] - position[d]) * (box.min[d] - position[d]);
        else if (position[d] > box.max[d])
            result += (box.max[d] - position[d]) * (box.max[d] - position[d]);
    }
    return result;
}

} // namespace

struct quon_kdtree {
    int32_t dims;
    kd_node *root;
    kd_box *box; // NULL while the tree is empty
    quon_kd_data_destructor destructor;
};

struct quon_kd_result {
    quon_kdtree *tree;
    kd_result_item *items;
    kd_result_item *cursor;
    int32_t size;
};

namespace {

quon_kd_result *new_result(quon_kdtree *tree) {
    auto *result = allocate_array<quon_kd_result>(1);
    if (result != nullptr)
        result->tree = tree;
    return result;
}

bool add_result_item(quon_kd_result *result, kd_node *node) {
    auto *item = allocate_array<kd_result_item>(1);
    if (item == nullptr)
        return false;
    item->node = node;
    item->distance = -1;
    item->next = result->items;
    result->items = item;
    ++result->size;
    return true;
}

void free_box(kd_box *box) {
    if (box == nullptr)
        return;
    quon_release_memory(box->min);
    quon_release_memory(box->max);
    quon_release_memory(box);
}

} // namespace

extern "C" {

double quon_manhattan_distance(const double *a, const double *b, int32_t n) {
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += std::fabs(a[i] - b[i]);
    return sum;
}

double quon_squared_distance(const double *a, const double *b, uint32_t n) {
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

float quon_measure_mahalanobis_distance(const uint32_t *x, uint32_t n, const float *mean,
                                        const float *inverse_covariance) {
    if (n == 0)
        return 0;
    auto *difference = allocate_array<float>(n);
    auto *product = allocate_array<float>(n);
    if (difference == nullptr || product == nullptr) {
        quon_release_memory(difference);
        quon_release_memory(product);
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i)
        difference[i] = static_cast<float>(x[i]) - mean[i];
    // Column i of the row-major matrix times the difference vector.
    for (uint32_t i = 0; i < n; ++i) {
        float sum = 0;
        for (uint32_t j = 0; j < n; ++j)
            sum += inverse_covariance[static_cast<size_t>(j) * n + i] * difference[j];
        product[i] = sum;
    }
    float quadratic = 0;
    for (uint32_t i = 0; i < n; ++i)
        quadratic += product[i] * difference[i];
    quon_release_memory(difference);
    quon_release_memory(product);
    return std::sqrt(quadratic);
}

void quon_balltree_free(quon_balltree *tree) {
    if (tree == nullptr)
        return;
    free_point_array(tree->points, tree->count);
    free_point_array(tree->centroids, tree->node_count);
    quon_release_memory(tree->index);
    quon_release_memory(tree->nodes);
    quon_release_memory(tree);
}

quon_balltree *quon_balltree_build(const double *const *points, int32_t count, int32_t dims) {
    if (points == nullptr || count <= 0 || dims <= 0)
        return nullptr;
    auto *tree = allocate_array<quon_balltree>(1);
    if (tree == nullptr)
        return nullptr;
    tree->dims = dims;
    tree->leaf_size = ball_leaf_size;
    tree->levels = floor_log2(std::max((count - 1) / tree->leaf_size, 1)) + 1;
    tree->node_count = (1 << tree->levels) - 1;
    const auto point_bytes = static_cast<size_t>(dims) * sizeof(double);

    tree->points = allocate_array<double *>(static_cast<size_t>(count));
    tree->index = allocate_array<int32_t>(static_cast<size_t>(count));
    tree->nodes = allocate_array<quon_balltree_node>(static_cast<size_t>(tree->node_count));
    tree->centroids = allocate_array<double *>(static_cast<size_t>(tree->node_count));
    if (tree->points == nullptr || tree->index == nullptr || tree->nodes == nullptr ||
        tree->centroids == nullptr) {
        quon_balltree_free(tree);
        return nullptr;
    }
    // count is raised point by point, so a failure frees exactly the copies made.
    for (int32_t i = 0; i < count; ++i) {
        tree->points[i] = static_cast<double *>(quon_allocate_memory(point_bytes));
        if (tree->points[i] == nullptr) {
            quon_balltree_free(tree);
            return nullptr;
        }
        tree->count = i + 1;
        std::memcpy(tree->points[i], points[i], point_bytes);
        tree->index[i] = i;
    }
    for (int32_t r = 0; r < tree->node_count; ++r) {
        tree->centroids[r] = allocate_array<double>(static_cast<size_t>(dims));
        if (tree->centroids[r] == nullptr) {
            quon_balltree_free(tree);
            return nullptr;
        }
    }
    tree->nodes[0].start = 0;
    tree->nodes[0].end = count;
    // A parent always comes before its children in index order, and it sets
    // their ranges; nodes below a leaf are never reached.
    for (int32_t r = 0; r < tree->node_count; ++r) {
        const bool reached = r == 0 || !tree->nodes[(r - 1) / 2].is_leaf;
        if (reached && tree->nodes[r].end > tree->nodes[r].start)
            build_node(tree, r);
        else
            tree->nodes[r].is_leaf = 1;
    }
    return tree;
}

void quon_knn_result_free(quon_knn_result result) {
    for (int32_t q = 0; q < result.queries; ++q) {
        if (result.distances != nullptr)
            quon_release_memory(result.distances[q]);
        if (result.indices != nullptr)
            quon_release_memory(result.indices[q]);
    }
    quon_release_memory(result.distances);
    quon_release_memory(result.indices);
}

quon_knn_result *quon_balltree_query(quon_knn_result *result, const quon_balltree *tree,
                                     const double *const *query_points, int32_t queries,
                                     int32_t dims, int32_t k) {
    if (result == nullptr)
        return nullptr;
    *result = quon_knn_result{};
    if (tree == nullptr || query_points == nullptr || queries <= 0 || dims != tree->dims ||
        k <= 0 || tree->count < k)
        return result;
    result->distances = allocate_array<double *>(static_cast<size_t>(queries));
    result->indices = allocate_array<int32_t *>(static_cast<size_t>(queries));
    result->queries = queries;
    result->k = k;
    bool complete = result->distances != nullptr && result->indices != nullptr;
    for (int32_t q = 0; complete && q < queries; ++q) {
        result->distances[q] = allocate_array<double>(static_cast<size_t>(k));
        result->indices[q] = allocate_array<int32_t>(static_cast<size_t>(k));
        complete = result->distances[q] != nullptr && result->indices[q] != nullptr;
    }
    if (!complete) {
        quon_knn_result_free(*result);
        *result = quon_knn_result{};
        return result;
    }
    for (int32_t q = 0; q < queries; ++q) {
        knn_heap heap{result->distances[q], result->indices[q], k};
        std::fill_n(heap.distances, k, std::numeric_limits<double>::infinity());
        const double *query = query_points[q];
        search_node(tree, 0, node_bound(tree, 0, query), query, heap);
        // Ascending by distance; equal distances keep the smaller point first.
        struct pair {
            double distance;
            int32_t point;
        };
        auto *pairs = allocate_array<pair>(static_cast<size_t>(k));
        if (pairs == nullptr) {
            quon_knn_result_free(*result);
            *result = quon_knn_result{};
            return result;
        }
        for (int32_t i = 0; i < k; ++i)
            pairs[i] = {heap.distances[i], heap.indices[i]};
        std::sort(pairs, pairs + k, [](const pair &a, const pair &b) {
            return a.distance != b.distance ? a.distance < b.distance : a.point < b.point;
        });
        for (int32_t i = 0; i < k; ++i) {
            heap.distances[i] = pairs[i].distance;
            heap.indices[i] = pairs[i].point;
        }
        quon_release_memory(pairs);
    }
    return result;
}

quon_kdtree *quon_kdtree_create(int32_t dims) {
    if (dims <= 0)
        return nullptr;
    auto *tree = allocate_array<quon_kdtree>(1);
    if (tree != nullptr)
        tree->dims = dims;
    return tree;
}

void quon_kdtree_set_data_destructor(quon_kdtree *tree, quon_kd_data_destructor destructor) {
    if (tree != nullptr)
        tree->destructor = destructor;
}

int quon_kdtree_insert(quon_kdtree *tree, const double *position, uint64_t data) {
    if (tree == nullptr || position == nullptr)
        return 0;
    const auto bytes = static_cast<size_t>(tree->dims) * sizeof(double);
    auto *node = allocate_array<kd_node>(1);
    double *copy = node == nullptr ? nullptr : static_cast<double *>(quon_allocate_memory(bytes));
    kd_box *box = tree->box;
    if (copy != nullptr && box == nullptr) {
        box = allocate_array<kd_box>(1);
        if (box != nullptr) {
            box->min = static_cast<double *>(quon_allocate_memory(bytes));
            box->max = static_cast<double *>(quon_allocate_memory(bytes));
            if (box->min == nullptr || box->max == nullptr) {
                free_box(box);
                box = nullptr;
            } else {
                std::memcpy(box->min, position, bytes);
                std::memcpy(box->max, position, bytes);
            }
        }
    }
    if (copy == nullptr || box == nullptr) {
        quon_release_memory(copy);
        quon_release_memory(node);
        return 0;
    }
    tree->box = box;
    std::memcpy(copy, position, bytes);
    node->position = copy;
    node->data = data;

    // Left when the node's coordinate is greater, right otherwise: ties go right.
    kd_node **link = &tree->root;
    kd_node *parent = nullptr;
    while (*link != nullptr) {
        parent = *link;
        link = parent->position[parent->split] > position[parent->split] ? &parent->left
                                                                         : &parent->right;
    }
    node->split = parent == nullptr ? 0 : (parent->split + 1) % tree->dims;
    node->parent = parent;
    *link = node;
    for (int32_t d = 0; d < tree->dims; ++d) {
        box->min[d] = std::min(box->min[d], position[d]);
        box->max[d] = std::max(box->max[d], position[d]);
    }
    return 1;
}

quon_kd_result *quon_kdtree_nearest(quon_kdtree *tree, const double *position) {
    if (tree == nullptr || tree->root == nullptr || position == nullptr)
        return nullptr;
    const int32_t dims = tree->dims;
    const auto bytes = static_cast<size_t>(dims) * sizeof(double);
    // A copy of the bounding box whose bounds each step narrows and restores.
    kd_box box{static_cast<double *>(quon_allocate_memory(bytes)),
               static_cast<double *>(quon_allocate_memory(bytes))};
    quon_kd_result *result = nullptr;
    if (box.min != nullptr && box.max != nullptr) {
        std::memcpy(box.min, tree->box->min, bytes);
        std::memcpy(box.max, tree->box->max, bytes);

        // The recursive search, unrolled: stage 0 descends the nearer side,
        // stage 1 restores its bound, tests the node and may descend the
        // farther side, stage 2 restores the farther bound.
        struct frame {
            kd_node *node;
            int stage;
            double *bound; // the box bound this frame moved
            double saved;  // its value before the move
        };
        kd_node *best = tree->root;
        double best_distance = quon_squared_distance(position, best->position,
                                                     static_cast<uint32_t>(dims));
        hook_stack<frame> stack;
        bool ok = stack.push({tree->root, 0, nullptr, 0});
        while (ok && !stack.empty()) {
            frame &f = stack.top();
            kd_node *node = f.node;
            const int32_t split = node->split;
            const bool left_is_nearer = position[split] - node->position[split] <= 0;
            kd_node *nearer = left_is_nearer ? node->left : node->right;
            kd_node *farther = left_is_nearer ? node->right : node->left;
            if (f.stage == 0) {
                f.stage = 1;
                if (nearer != nullptr) {
                    f.bound = left_is_nearer ? &box.max[split] : &box.min[split];
                    f.saved = *f.bound;
                    *f.bound = node->position[split];
                    ok = stack.push({nearer, 0, nullptr, 0});
                }
            } else if (f.stage == 1) {
                f.stage = 2;
                if (f.bound != nullptr)
                    *f.bound = f.saved;
                f.bound = nullptr;
                const double distance = quon_squared_distance(position, node->position,
                                                              static_cast<uint32_t>(dims));
                if (distance < best_distance) {
                    best = node;
                    best_distance = distance;
                }
                if (farther != nullptr) {
                    f.bound = left_is_nearer ? &box.min[split] : &box.max[split];
                    f.saved = *f.bound;
                    *f.bound = node->position[split];
                    if (squared_distance_to_box(box, position, dims) < best_distance)
                        ok = stack.push({farther, 0, nullptr, 0});
                }
            } else {
                if (f.bound != nullptr)
                    *f.bound = f.saved;
                stack.pop();
            }
        }
        if (ok) {
            result = new_result(tree);
            if (result != nullptr && !add_result_item(result, best)) {
                quon_kd_result_free(result);
                result = nullptr;
            }
        }
    }
    quon_release_memory(box.min);
    quon_release_memory(box.max);
    if (result != nullptr)
        quon_kd_result_rewind(result);
    return result;
}

quon_kd_result *quon_kdtree_nearest_range(quon_kdtree *tree, const double *position,
                                          double range) {
    if (tree == nullptr || position == nullptr)
        return nullptr;
    quon_kd_result *result = new_result(tree);
    if (result == nullptr)
        return nullptr;
    const double range_squared = range * range;
    hook_stack<kd_node *> stack;
    bool ok = tree->root == nullptr || stack.push(tree->root);
    while (ok && !stack.empty()) {
        kd_node *node = stack.top();
        stack.pop();
        if (quon_squared_distance(position, node->position, static_cast<uint32_t>(tree->dims)) <=
                range_squared &&
            !add_result_item(result, node)) {
            ok = false;
            break;
        }
        const int32_t split = node->split;
        const double delta = position[split] - node->position[split];
        kd_node *near_side = delta <= 0 ? node->left : node->right;
        kd_node *far_side = delta <= 0 ? node->right : node->left;
        // A point exactly `range` away across the split still counts.
        if (std::fabs(delta) <= range && far_side != nullptr)
            ok = stack.push(far_side);
        if (ok && near_side != nullptr)
            ok = stack.push(near_side);
    }
    if (!ok) {
        quon_kd_result_free(result);
        return nullptr;
    }
    quon_kd_result_rewind(result);
    return result;
}

int quon_kd_result_size(const quon_kd_result *result) {
    return result == nullptr ? 0 : result->size;
}

void quon_kd_result_rewind(quon_kd_result *result) {
    if (result != nullptr)
        result->cursor = result->items;
}

int quon_kd_result_end(const quon_kd_result *result) {
    return result == nullptr || result->cursor == nullptr ? 1 : 0;
}

int quon_kd_result_next(quon_kd_result *result) {
    if (result == nullptr || result->cursor == nullptr)
        return 0;
    result->cursor = result->cursor->next;
    return result->cursor != nullptr ? 1 : 0;
}

const double *quon_kd_result_item(const quon_kd_result *result, uint64_t *data) {
    if (result == nullptr || result->cursor == nullptr)
        return nullptr;
    if (data != nullptr)
        *data = result->cursor->node->data;
    return result->cursor->node->position;
}

void quon_kd_result_free(quon_kd_result *result) {
    if (result == nullptr)
        return;
    kd_result_item *item = result->items;
    while (item != nullptr) {
        kd_result_item *next = item->next;
        quon_release_memory(item);
        item = next;
    }
    quon_release_memory(result);
}

void quon_kdtree_clear(quon_kdtree *tree) {
    if (tree == nullptr)
        return;
    // Detach a child before descending into it, so that back at its parent
    // that side counts as done; a node is freed once both sides are.
    kd_node *node = tree->root;
    while (node != nullptr) {
        if (node->left != nullptr) {
            kd_node *child = node->left;
            node->left = nullptr;
            node = child;
        } else if (node->right != nullptr) {
            kd_node *child = node->right;
            node->right = nullptr;
            node = child;
        } else {
            kd_node *parent = node->parent;
            if (tree->destructor != nullptr)
                tree->destructor(node->data);
            quon_release_memory(node->position);
            quon_release_memory(node);
            node = parent;
        }
    }
    tree->root = nullptr;
    free_box(tree->box);
    tree->box = nullptr;
}

void quon_kdtree_free(quon_kdtree *tree) {
    if (tree == nullptr)
        return;
    quon_kdtree_clear(tree);
    quon_release_memory(tree);
}

} // extern "C"
