#include "quon/core/quon.h"
#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using zolt_test::AllocationFailure;

// An attached item: a block from the allocator hooks carrying a tag, which
// the map releases with the entry.
void *make_item(uint32_t tag) {
    auto *item = static_cast<uint32_t *>(quon_allocate_memory(sizeof(uint32_t)));
    *item = tag;
    return item;
}

std::vector<uint32_t> item_tags(const quon_strmap_node *node) {
    std::vector<uint32_t> tags;
    for (; node != nullptr; node = node->next)
        if (node->item != nullptr)
            tags.push_back(*static_cast<const uint32_t *>(node->item));
    return tags;
}

int insert(quon_strmap **map, const std::string &key, uint64_t value, void *item = nullptr) {
    return quon_strmap_insert(map, key.data(), static_cast<uint8_t>(key.size()), value, item);
}

int lookup(quon_strmap *map, const std::string &key, uint64_t *value,
           quon_strmap_node **values = nullptr) {
    return quon_strmap_lookup_entry(map, key.data(), static_cast<uint32_t>(key.size()), value,
                                    values);
}

std::vector<std::pair<std::string, uint64_t>> visit_all(quon_strmap **map) {
    std::vector<std::pair<std::string, uint64_t>> seen;
    quon_strmap_for_each(
        map,
        [](const char *key, uint64_t value, void *user) {
            static_cast<std::vector<std::pair<std::string, uint64_t>> *>(user)->emplace_back(key,
                                                                                          value);
        },
        &seen);
    return seen;
}

struct StrmapHandle {
    quon_strmap *map = nullptr;
    StrmapHandle() { EXPECT_EQ(quon_strmap_create(&map), 0); }
    ~StrmapHandle() { quon_strmap_destroy(&map); }
};

TEST(Strmap, ArgumentChecks) {
    StrmapHandle h;
    EXPECT_EQ(quon_strmap_create(nullptr), 1);
    EXPECT_EQ(quon_strmap_insert(nullptr, "a", 1, 1, nullptr), 3);
    quon_strmap *none = nullptr;
    EXPECT_EQ(quon_strmap_insert(&none, "a", 1, 1, nullptr), 3);
    EXPECT_EQ(quon_strmap_insert(&h.map, nullptr, 1, 1, nullptr), 3);
    EXPECT_EQ(quon_strmap_insert(&h.map, "a", 0, 1, nullptr), 3);

    uint64_t value = 99;
    EXPECT_EQ(quon_strmap_lookup(nullptr, "a", 1, &value), 2);
    EXPECT_EQ(quon_strmap_lookup(h.map, nullptr, 1, &value), 2);
    EXPECT_EQ(quon_strmap_lookup(h.map, "a", 0, &value), 2);
    EXPECT_EQ(quon_strmap_lookup(h.map, "a", 1, &value), 1); // empty map: counted miss
    EXPECT_EQ(value, 99u);

    quon_strmap_counters counters{7, 7};
    quon_strmap_get_counters(h.map, &counters);
    EXPECT_EQ(counters.lookups, 1u);
    EXPECT_EQ(counters.hits, 0u);
    quon_strmap_get_counters(nullptr, &counters);
    EXPECT_EQ(counters.lookups, 0u);

    quon_strmap_for_each(nullptr, nullptr, nullptr);
    quon_strmap_destroy(nullptr);
    quon_strmap_destroy(&none);
}

TEST(Strmap, KeysAreBytesWithTheirLength) {
    StrmapHandle h;
    const std::string with_nul("a\0b", 3);
    const std::string longest(255, 'k');
    EXPECT_EQ(insert(&h.map, "ab", 1), 0);
    EXPECT_EQ(insert(&h.map, "abc", 2), 0);
    EXPECT_EQ(insert(&h.map, with_nul, 3), 0);
    EXPECT_EQ(insert(&h.map, std::string("a"), 4), 0);
    EXPECT_EQ(insert(&h.map, longest, 5), 0);

    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"ab", 1}, {"abc", 2}, {with_nul, 3}, {"a", 4}, {longest, 5}};
    for (const auto &[key, want] : expected) {
        uint64_t value = 0;
        EXPECT_EQ(lookup(h.map, key, &value), 0) << key.size();
        EXPECT_EQ(value, want);
    }
    uint64_t value = 0;
    EXPECT_EQ(lookup(h.map, std::string(256, 'k'), &value), 1);
    EXPECT_EQ(lookup(h.map, std::string("a\0c", 3), &value), 1);
}

TEST(Strmap, ItemsJoinTheValueListInOrder) {
    StrmapHandle h;
    EXPECT_EQ(insert(&h.map, "fp", 0, make_item(1)), 0);
    EXPECT_EQ(insert(&h.map, "fp", 0, make_item(2)), 1);
    EXPECT_EQ(insert(&h.map, "fp", 0, make_item(3)), 1);
    EXPECT_EQ(insert(&h.map, "fp", 42, nullptr), 1); // replaces the value only

    uint64_t value = 0;
    quon_strmap_node *values = nullptr;
    ASSERT_EQ(lookup(h.map, "fp", &value, &values), 0);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(item_tags(values), (std::vector<uint32_t>{1, 2, 3}));

    // A value first, items after: the value stays, the first item goes into
    // the embedded node.
    EXPECT_EQ(insert(&h.map, "v", 7), 0);
    EXPECT_EQ(insert(&h.map, "v", 0, make_item(9)), 1);
    ASSERT_EQ(lookup(h.map, "v", &value, &values), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(item_tags(values), (std::vector<uint32_t>{9}));
}

TEST(Strmap, FailedAttachLeavesTheItemWithTheCaller) {
    StrmapHandle h;
    EXPECT_EQ(insert(&h.map, "k", 0, make_item(1)), 0);
    void *second = make_item(2);
    {
        auto guard = AllocationFailure::after(0);
        EXPECT_EQ(insert(&h.map, "k", 0, second), 2);
    }
    quon_strmap_node *values = nullptr;
    ASSERT_EQ(lookup(h.map, "k", nullptr, &values), 0);
    EXPECT_EQ(item_tags(values), (std::vector<uint32_t>{1}));
    quon_release_memory(second); // still ours
}

TEST(Strmap, EveryAllocationFailureOfAFirstInsertLeavesTheMapEmpty) {
    // The first insert allocates the entry, the key copy, then uthash's table
    // header and bucket array: 2 for the first two, 4 for the table.
    const int expected[] = {2, 2, 4, 4, 0};
    for (uint64_t successes = 0; successes < std::size(expected); ++successes) {
        StrmapHandle h;
        void *item = make_item(1);
        int result = -1;
        {
            auto guard = AllocationFailure::after(successes);
            result = insert(&h.map, "key", 5, item);
        }
        EXPECT_EQ(result, expected[successes]) << successes << " allocations allowed";
        if (result != 0)
            quon_release_memory(item); // a failed insert leaves it with the caller
        uint64_t value = 0;
        const int found = lookup(h.map, "key", &value);
        EXPECT_EQ(found, expected[successes] == 0 ? 0 : 1);
        EXPECT_EQ(insert(&h.map, "other", 6), 0); // still usable
    }
}

TEST(Strmap, TableThatCannotGrowRefusesOnlyTheNewKey) {
    // uthash starts with 32 buckets of 16 bytes and doubles them when a chain
    // gets long; refusing every block of 1 KiB or more blocks the doubling.
    StrmapHandle h;
    std::vector<std::string> stored;
    int refused = 0;
    {
        auto guard = AllocationFailure::at_least(1024);
        for (int i = 0; i < 3000; ++i) {
            const std::string key = "host-" + std::to_string(i);
            const int result = insert(&h.map, key, static_cast<uint64_t>(i));
            ASSERT_TRUE(result == 0 || result == 4) << result;
            if (result == 0)
                stored.push_back(key);
            else
                ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    for (size_t i = 0; i < stored.size(); ++i) {
        uint64_t value = 0;
        ASSERT_EQ(lookup(h.map, stored[i], &value), 0);
    }
    const auto visited = visit_all(&h.map);
    ASSERT_EQ(visited.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(visited[i].first, stored[i]);
}

// The map against std::unordered_map plus the order of first insertion.
TEST(Strmap, RandomOperationsMatchAModel) {
    std::mt19937_64 random(1605);
    for (int round = 0; round < 20; ++round) {
        StrmapHandle h;
        std::unordered_map<std::string, std::pair<uint64_t, std::vector<uint32_t>>> model;
        std::vector<std::string> order;
        uint64_t lookups = 0;
        uint64_t hits = 0;
        uint32_t next_tag = 1;

        auto random_key = [&] {
            std::string key(1 + random() % 3, '\0');
            for (char &c : key)
                c = "ab\0\xff"[random() % 4];
            return key;
        };
        for (int step = 0; step < 400; ++step) {
            const std::string key = random_key();
            switch (random() % 3) {
            case 0: { // value
                const uint64_t value = random();
                const bool existed = model.count(key) > 0;
                ASSERT_EQ(insert(&h.map, key, value), existed ? 1 : 0);
                if (!existed)
                    order.push_back(key);
                model[key].first = value;
                break;
            }
            case 1: { // item
                const bool existed = model.count(key) > 0;
                ASSERT_EQ(insert(&h.map, key, 123, make_item(next_tag)), existed ? 1 : 0);
                if (!existed) {
                    order.push_back(key);
                    model[key].first = 0;
                }
                model[key].second.push_back(next_tag++);
                break;
            }
            default: {
                uint64_t value = 0;
                quon_strmap_node *values = nullptr;
                const int result = lookup(h.map, key, &value, &values);
                ++lookups;
                const auto it = model.find(key);
                if (it == model.end()) {
                    ASSERT_EQ(result, 1);
                } else {
                    ++hits;
                    ASSERT_EQ(result, 0);
                    ASSERT_EQ(value, it->second.first);
                    ASSERT_EQ(item_tags(values), it->second.second);
                }
            }
            }
        }
        quon_strmap_counters counters{};
        quon_strmap_get_counters(h.map, &counters);
        EXPECT_EQ(counters.lookups, lookups);
        EXPECT_EQ(counters.hits, hits);

        // for_each hands the key as text; compare up to its first NUL.
        const auto visited = visit_all(&h.map);
        ASSERT_EQ(visited.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(visited[i].first, std::string(order[i].c_str()));
            EXPECT_EQ(visited[i].second, model[order[i]].first);
        }
    }
}

TEST(Strmap, DestroyClearsTheHandle) {
    quon_strmap *map = nullptr;
    ASSERT_EQ(quon_strmap_create(&map), 0);
    insert(&map, "x", 0, make_item(1));
    insert(&map, "x", 0, make_item(2));
    quon_strmap_destroy(&map);
    EXPECT_EQ(map, nullptr);
    quon_strmap_destroy(&map);
}

} // namespace
