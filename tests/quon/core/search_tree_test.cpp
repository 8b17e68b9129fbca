#include "quon/core/port_node.h"
#include "quon/core/quon.h"

#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

int compare_ints(const void *key, const void *node_key) {
    const int a = *static_cast<const int *>(key);
    const int b = *static_cast<const int *>(node_key);
    return (a > b) - (a < b);
}

int key_of(const quon_tree_node *node) { return *static_cast<const int *>(node->key); }

// The shape of a tree as "key(left,right)", "-" for an empty link.
std::string shape(const quon_tree_node *node) {
    if (node == nullptr)
        return "-";
    if (node->left == nullptr && node->right == nullptr)
        return std::to_string(key_of(node));
    return std::to_string(key_of(node)) + "(" + shape(node->left) + "," + shape(node->right) + ")";
}

// Keys stay alive in a vector that does not reallocate while the tree holds
// pointers into it.
struct int_tree {
    explicit int_tree(const std::vector<int> &insertion_order) : keys(insertion_order) {
        keys.reserve(keys.size() + 1);
        for (int &key : keys)
            EXPECT_EQ(quon_tree_search(&key, &root, compare_ints), &key);
    }
    ~int_tree() { quon_tree_destroy(root, nullptr); }
    std::vector<int> keys;
    quon_tree_node *root = nullptr;
};

TEST(SearchTree, InsertOrFindByPort) {
    quon_port_node http{7, 0, 80};
    quon_port_node tls{91, 0, 443};
    quon_port_node dns{5, 0, 53};
    quon_port_node tls_again{92, 1, 443};
    quon_tree_node *root = nullptr;
    EXPECT_EQ(quon_tree_search(&http, &root, quon_compare_port_nodes), &http);
    EXPECT_EQ(quon_tree_search(&tls, &root, quon_compare_port_nodes), &tls);
    EXPECT_EQ(quon_tree_search(&dns, &root, quon_compare_port_nodes), &dns);

    const uint64_t before = quon_get_allocated_bytes();
    EXPECT_EQ(quon_tree_search(&tls_again, &root, quon_compare_port_nodes), &tls);
    EXPECT_EQ(quon_get_allocated_bytes(), before);

    quon_port_node probe{0, 0, 53};
    const quon_tree_node *found = quon_tree_find(&probe, &root, quon_compare_port_nodes);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, &dns);
    probe.port = 22;
    EXPECT_EQ(quon_tree_find(&probe, &root, quon_compare_port_nodes), nullptr);

    quon_tree_destroy(root, nullptr);
}

TEST(SearchTree, NullRootPointerAndMissingKeys) {
    int key = 1;
    EXPECT_EQ(quon_tree_search(&key, nullptr, compare_ints), nullptr);
    EXPECT_EQ(quon_tree_find(&key, nullptr, compare_ints), nullptr);
    EXPECT_EQ(quon_tree_delete(&key, nullptr, compare_ints), nullptr);

    int_tree tree({5, 3, 8});
    int missing = 4;
    EXPECT_EQ(quon_tree_delete(&missing, &tree.root, compare_ints), nullptr);
    EXPECT_EQ(shape(tree.root), "5(3,8)");
    quon_tree_node *empty = nullptr;
    EXPECT_EQ(quon_tree_find(&missing, &empty, compare_ints), nullptr);
    EXPECT_EQ(quon_tree_delete(&missing, &empty, compare_ints), nullptr);
}

TEST(SearchTree, InsertFailsWhenTheNodeCannotBeAllocated) {
    int_tree tree({5});
    int key = 6;
    {
        const auto refuse_all = zolt_test::AllocationFailure::after(0);
        EXPECT_EQ(quon_tree_search(&key, &tree.root, compare_ints), nullptr);
    }
    EXPECT_EQ(shape(tree.root), "5");
}

// One row per way a node leaves the tree.
TEST(SearchTree, DeleteRelinksEachCase) {
    struct row {
        const char *name;
        std::vector<int> insertion_order;
        int deleted;
        const char *before;
        const char *after;
    };
    const row rows[] = {
        {"leaf", {50, 30, 70}, 30, "50(30,70)", "50(-,70)"},
        {"only a right child", {50, 30, 40}, 30, "50(30(-,40),-)", "50(40,-)"},
        {"only a left child", {50, 30, 20}, 30, "50(30(20,-),-)", "50(20,-)"},
        {"right child without a left child", {80, 53, 443}, 80, "80(53,443)", "443(53,-)"},
        {"right child without a left child, deeper", {50, 30, 70, 80, 75}, 50,
         "50(30,70(-,80(75,-)))", "70(30,80(75,-))"},
        {"successor deep in the right subtree", {50, 30, 70, 60, 55, 57, 80}, 50,
         "50(30,70(60(55(-,57),-),80))", "55(30,70(60(57,-),80))"},
        {"only node", {10}, 10, "10", "-"},
    };
    for (const row &r : rows) {
        int_tree tree(r.insertion_order);
        ASSERT_EQ(shape(tree.root), r.before) << r.name;
        int deleted = r.deleted;
        void *removed = quon_tree_delete(&deleted, &tree.root, compare_ints);
        ASSERT_NE(removed, nullptr) << r.name;
        EXPECT_EQ(*static_cast<int *>(removed), r.deleted) << r.name;
        EXPECT_NE(removed, &deleted) << r.name; // the tree's key, not the probe
        EXPECT_EQ(shape(tree.root), r.after) << r.name;
    }
}

struct visit_record {
    int key;
    quon_tree_visit visit;
    int depth;
    bool operator==(const visit_record &) const = default;
};

void record_visit(const quon_tree_node *node, quon_tree_visit visit, int depth, void *user) {
    static_cast<std::vector<visit_record> *>(user)->push_back({key_of(node), visit, depth});
}

TEST(SearchTree, WalkVisitsInPosixOrder) {
    using V = std::vector<visit_record>;
    struct row {
        std::vector<int> insertion_order;
        V visits;
    };
    const row rows[] = {
        {{7}, V{{7, QUON_TREE_LEAF, 0}}},
        {{7, 3},
         V{{7, QUON_TREE_PREORDER, 0}, {3, QUON_TREE_LEAF, 1}, {7, QUON_TREE_POSTORDER, 0},
           {7, QUON_TREE_ENDORDER, 0}}},
        {{7, 9},
         V{{7, QUON_TREE_PREORDER, 0}, {7, QUON_TREE_POSTORDER, 0}, {9, QUON_TREE_LEAF, 1},
           {7, QUON_TREE_ENDORDER, 0}}},
        {{7, 3, 9, 1},
         V{{7, QUON_TREE_PREORDER, 0}, {3, QUON_TREE_PREORDER, 1}, {1, QUON_TREE_LEAF, 2},
           {3, QUON_TREE_POSTORDER, 1}, {3, QUON_TREE_ENDORDER, 1}, {7, QUON_TREE_POSTORDER, 0},
           {9, QUON_TREE_LEAF, 1}, {7, QUON_TREE_ENDORDER, 0}}},
    };
    for (const row &r : rows) {
        int_tree tree(r.insertion_order);
        V visits;
        quon_tree_walk(tree.root, record_visit, &visits);
        EXPECT_EQ(visits, r.visits) << shape(tree.root);
    }

    V visits;
    quon_tree_walk(nullptr, record_visit, &visits);
    int_tree tree({1});
    quon_tree_walk(tree.root, nullptr, &visits);
    EXPECT_TRUE(visits.empty());
}

// Checks a walk of any tree: inner nodes get preorder, postorder and endorder
// in that order, leaves one call, depths match the tree, and the postorder
// and leaf calls come in key order.
void check_walk(const quon_tree_node *root, const std::vector<int> &sorted_keys) {
    std::vector<visit_record> visits;
    quon_tree_walk(root, record_visit, &visits);
    std::vector<int> in_order;
    std::map<int, std::vector<quon_tree_visit>> per_key;
    for (const visit_record &v : visits) {
        per_key[v.key].push_back(v.visit);
        if (v.visit == QUON_TREE_POSTORDER || v.visit == QUON_TREE_LEAF)
            in_order.push_back(v.key);
    }
    ASSERT_EQ(in_order, sorted_keys);
    for (const auto &[key, kinds] : per_key) {
        const bool leaf = kinds == std::vector<quon_tree_visit>{QUON_TREE_LEAF};
        const bool inner = kinds == std::vector<quon_tree_visit>{
                                        QUON_TREE_PREORDER, QUON_TREE_POSTORDER, QUON_TREE_ENDORDER};
        ASSERT_TRUE(leaf || inner) << key;
    }
    // Depths: a node's depth is one more than its parent's.
    std::map<int, int> depth_of;
    std::vector<std::pair<const quon_tree_node *, int>> pending{{root, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        depth_of[key_of(node)] = depth;
        if (node->left)
            pending.push_back({node->left, depth + 1});
        if (node->right)
            pending.push_back({node->right, depth + 1});
    }
    for (const visit_record &v : visits)
        ASSERT_EQ(v.depth, depth_of[v.key]) << v.key;
}

// Checks the ordering invariant of the whole tree.
bool ordered(const quon_tree_node *node, const int *low, const int *high) {
    if (node == nullptr)
        return true;
    const int key = key_of(node);
    if ((low && key <= *low) || (high && key >= *high))
        return false;
    return ordered(node->left, low, &key) && ordered(node->right, &key, high);
}

TEST(SearchTree, AgreesWithAnOrderedMapModel) {
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> pick_key(0, 499);
    std::uniform_int_distribution<int> pick_op(0, 2);
    std::vector<int> storage(500);
    for (int i = 0; i < 500; ++i)
        storage[static_cast<size_t>(i)] = i;
    std::map<int, int *> model;
    quon_tree_node *root = nullptr;
    for (int step = 0; step < 30000; ++step) {
        const int value = pick_key(random);
        int probe = value; // a different object that compares equal
        switch (pick_op(random)) {
        case 0: {
            int *expected = model.count(value) ? model[value] : &storage[static_cast<size_t>(value)];
            model.emplace(value, &storage[static_cast<size_t>(value)]);
            ASSERT_EQ(quon_tree_search(&storage[static_cast<size_t>(value)], &root, compare_ints),
                      expected);
            break;
        }
        case 1: {
            const quon_tree_node *node = quon_tree_find(&probe, &root, compare_ints);
            if (model.count(value)) {
                ASSERT_NE(node, nullptr);
                ASSERT_EQ(node->key, model[value]);
            } else {
                ASSERT_EQ(node, nullptr);
            }
            break;
        }
        default: {
            void *removed = quon_tree_delete(&probe, &root, compare_ints);
            if (model.count(value)) {
                ASSERT_EQ(removed, model[value]);
                model.erase(value);
            } else {
                ASSERT_EQ(removed, nullptr);
            }
            break;
        }
        }
        if (step % 1000 == 999) {
            ASSERT_TRUE(ordered(root, nullptr, nullptr));
            std::vector<int> keys;
            for (const auto &entry : model)
                keys.push_back(entry.first);
            if (root != nullptr)
                check_walk(root, keys);
        }
    }
    quon_tree_destroy(root, nullptr);
}

int freed_keys = 0;
std::vector<int> free_order;
void free_int_key(void *key) {
    ++freed_keys;
    free_order.push_back(*static_cast<int *>(key));
    delete static_cast<int *>(key);
}

TEST(SearchTree, DestroyFreesChildrenBeforeParents) {
    quon_tree_node *root = nullptr;
    for (int value : {50, 30, 70, 20, 40, 60})
        quon_tree_search(new int(value), &root, compare_ints);
    freed_keys = 0;
    free_order.clear();
    quon_tree_destroy(root, free_int_key);
    EXPECT_EQ(freed_keys, 6);
    EXPECT_EQ(free_order, (std::vector<int>{20, 40, 30, 60, 70, 50}));
    quon_tree_destroy(nullptr, free_int_key);
}

// Keys inserted in order make a chain as deep as it is long; walking and
// destroying it must not depend on the depth of the call stack.
TEST(SearchTree, DegenerateChainWalksAndDestroys) {
    constexpr int length = 1000000;
    std::vector<int> keys(length);
    quon_tree_node *root = nullptr;
    quon_tree_node **link = &root;
    for (int i = 0; i < length; ++i) {
        keys[static_cast<size_t>(i)] = i;
        auto *node = static_cast<quon_tree_node *>(quon_allocate_memory(sizeof(quon_tree_node)));
        ASSERT_NE(node, nullptr);
        *node = {&keys[static_cast<size_t>(i)], nullptr, nullptr};
        *link = node;
        link = &node->right; // each key larger than the last: a right chain
    }
    struct tally {
        long calls = 0;
        int deepest = 0;
        int last_in_order = -1;
        bool in_order = true;
    } seen;
    quon_tree_walk(
        root,
        [](const quon_tree_node *node, quon_tree_visit visit, int depth, void *user) {
            auto *t = static_cast<tally *>(user);
            ++t->calls;
            t->deepest = std::max(t->deepest, depth);
            if (visit == QUON_TREE_POSTORDER || visit == QUON_TREE_LEAF) {
                const int key = key_of(node);
                t->in_order = t->in_order && key == t->last_in_order + 1;
                t->last_in_order = key;
            }
        },
        &seen);
    EXPECT_EQ(seen.calls, 3L * (length - 1) + 1);
    EXPECT_EQ(seen.deepest, length - 1);
    EXPECT_TRUE(seen.in_order);
    EXPECT_EQ(seen.last_in_order, length - 1);

    int probe = length - 1;
    EXPECT_NE(quon_tree_find(&probe, &root, compare_ints), nullptr);
    quon_tree_destroy(root, nullptr); // the sanitizer build reports any node left behind
}

// When the walk's stack cannot grow it still visits every node.
TEST(SearchTree, WalkAndDestroyWithoutMemoryToGrow) {
    std::vector<int> order(300);
    for (int i = 0; i < 300; ++i)
        order[static_cast<size_t>(i)] = i;
    int_tree tree(order);
    long calls = 0;
    {
        const auto refuse_all = zolt_test::AllocationFailure::after(0);
        quon_tree_walk(
            tree.root,
            [](const quon_tree_node *, quon_tree_visit, int, void *user) {
                ++*static_cast<long *>(user);
            },
            &calls);
        EXPECT_GE(refuse_all.refused(), 1u);
        quon_tree_destroy(tree.root, nullptr);
        tree.root = nullptr;
    }
    EXPECT_EQ(calls, 3L * 299 + 1);
}

} // namespace
