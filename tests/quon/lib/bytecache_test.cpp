#include "quon/core/quon.h"
#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <string>

namespace {

using zolt_test::AllocationFailure;

int add(quon_bytecache *set, const std::string &s) {
    return quon_bytecache_add(set, s.data(), static_cast<uint32_t>(s.size()));
}
int contains(quon_bytecache *set, const std::string &s) {
    return quon_bytecache_contains(set, s.data(), static_cast<uint32_t>(s.size()));
}
int remove(quon_bytecache *set, const std::string &s) {
    return quon_bytecache_remove(set, s.data(), static_cast<uint32_t>(s.size()));
}

TEST(Bytecache, EvictsTheLeastRecentlyUsed) {
    quon_bytecache *set = quon_bytecache_create(2);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(add(set, "a"), 0);
    EXPECT_EQ(add(set, "b"), 0);
    EXPECT_EQ(contains(set, "a"), 1); // a becomes the most recent
    EXPECT_EQ(add(set, "c"), 0);      // so b goes
    EXPECT_EQ(contains(set, "b"), 0);
    EXPECT_EQ(contains(set, "a"), 1);
    EXPECT_EQ(contains(set, "c"), 1);
    EXPECT_EQ(quon_bytecache_count(set), 2u);

    EXPECT_EQ(add(set, "a"), 0); // present: only refreshed
    EXPECT_EQ(quon_bytecache_count(set), 2u);
    EXPECT_EQ(remove(set, "zz"), 3);
    EXPECT_EQ(remove(set, "a"), 0);
    EXPECT_EQ(contains(set, "a"), 0);
    EXPECT_EQ(quon_bytecache_count(set), 1u);
    quon_bytecache_destroy(set);
}

TEST(Bytecache, ArgumentsAndCapacityOne) {
    EXPECT_EQ(quon_bytecache_create(0), nullptr);
    EXPECT_EQ(quon_bytecache_add(nullptr, "a", 1), 2);
    quon_bytecache *set = quon_bytecache_create(1);
    EXPECT_EQ(quon_bytecache_add(set, nullptr, 1), 2);
    EXPECT_EQ(quon_bytecache_add(set, "a", 0), 2);
    EXPECT_EQ(quon_bytecache_contains(set, "a", 0), 2);
    EXPECT_EQ(quon_bytecache_remove(nullptr, "a", 1), 2);
    EXPECT_EQ(add(set, "x"), 0);
    EXPECT_EQ(add(set, "y"), 0);
    EXPECT_EQ(contains(set, "x"), 0);
    EXPECT_EQ(contains(set, "y"), 1);
    EXPECT_EQ(remove(set, "y"), 0);
    EXPECT_EQ(add(set, "x"), 0); // the set works again after emptying
    EXPECT_EQ(contains(set, "x"), 1);
    quon_bytecache_destroy(set);
    quon_bytecache_destroy(nullptr);
}

TEST(Bytecache, OutOfMemoryKeepsNothing) {
    quon_bytecache *set = quon_bytecache_create(3);
    add(set, "kept");
    for (uint64_t successes = 0; successes < 3; ++successes) {
        auto guard = AllocationFailure::after(successes);
        EXPECT_EQ(add(set, "new"), 4);
    }
    EXPECT_EQ(contains(set, "new"), 0);
    EXPECT_EQ(contains(set, "kept"), 1);
    EXPECT_EQ(quon_bytecache_count(set), 1u);
    quon_bytecache_destroy(set);
}

// The set against a list ordered from most to least recent.
TEST(Bytecache, RandomOperationsMatchAModel) {
    std::mt19937 random(10);
    for (uint32_t capacity : {1u, 3u, 10u}) {
        quon_bytecache *set = quon_bytecache_create(capacity);
        std::list<std::string> model;
        for (int step = 0; step < 5000; ++step) {
            // Ten-byte keys like the tinc dissector's, some differing only in
            // a NUL or a high byte.
            std::string key(10, '\0');
            key[0] = static_cast<char>(random() % 6);
            key[9] = static_cast<char>(0xF0 + random() % 3);
            const auto it = std::find(model.begin(), model.end(), key);
            switch (random() % 3) {
            case 0:
                ASSERT_EQ(add(set, key), 0);
                if (it != model.end())
                    model.erase(it);
                model.push_front(key);
                if (model.size() > capacity)
                    model.pop_back();
                break;
            case 1:
                ASSERT_EQ(contains(set, key), it != model.end() ? 1 : 0);
                if (it != model.end())
                    model.splice(model.begin(), model, it);
                break;
            default:
                ASSERT_EQ(remove(set, key), it != model.end() ? 0 : 3);
                if (it != model.end())
                    model.erase(it);
            }
            ASSERT_EQ(quon_bytecache_count(set), model.size());
        }
        quon_bytecache_destroy(set);
    }
}

} // namespace
