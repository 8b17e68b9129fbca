#include "quon/core/quon.h"
#include "quon/lib/lru.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LruDeleter {
    void operator()(quon_lru *cache) const { quon_lru_destroy(cache); }
};
using Lru = std::unique_ptr<quon_lru, LruDeleter>;

int lookup(quon_lru *cache, uint64_t key, uint32_t now, uint16_t *value = nullptr,
           bool clear = false) {
    uint16_t ignored = 0;
    return quon_lru_lookup(cache, key, value != nullptr ? value : &ignored, clear, now);
}

TEST(Lru, TimeToLive) {
    struct Case {
        uint32_t ttl;
        uint32_t now;
        int hit;
    };
    // Key 7, value 5, stored at time 100.
    const Case cases[] = {
        {60, 100, 1},        {60, 160, 1}, {60, 161, 0}, {60, 99, 0}, // not before it was stored
        {0, 100, 1},         {0, 0xFFFFFFFF, 1},         {0, 99, 0},
        {0x80000005, 105, 1}, {0x80000005, 106, 0}, // the time-to-live has 31 bits
        {0xFFFFFFFF, 100u + 0x7FFFFFFFu, 1}, {0xFFFFFFFF, 101u + 0x7FFFFFFFu, 0},
    };
    for (bool shared : {false, true}) {
        for (const Case &c : cases) {
            Lru cache(quon_lru_create(16, c.ttl, shared));
            quon_lru_store(cache.get(), 7, 5, 100);
            uint16_t value = 0;
            EXPECT_EQ(lookup(cache.get(), 7, c.now, &value), c.hit)
                << "ttl " << c.ttl << " now " << c.now;
            EXPECT_EQ(value, c.hit ? 5 : 0);
            // A miss leaves the entry in place.
            EXPECT_EQ(lookup(cache.get(), 7, 100), 1);
        }
    }
}

TEST(Lru, SlotsAreOverwrittenAndClearedEntriesAreUsedUp) {
    Lru cache(quon_lru_create(1, 0, false)); // every key shares the one slot
    quon_lru_store(cache.get(), 1, 10, 5);
    quon_lru_store(cache.get(), 2, 20, 5);
    EXPECT_EQ(lookup(cache.get(), 1, 5), 0);
    uint16_t value = 0;
    EXPECT_EQ(lookup(cache.get(), 2, 5, &value, true), 1);
    EXPECT_EQ(value, 20);
    EXPECT_EQ(lookup(cache.get(), 2, 5), 0);
    quon_lru_store(cache.get(), 2, 0xFFFF, 6);
    EXPECT_EQ(lookup(cache.get(), 2, 6, &value), 1);
    EXPECT_EQ(value, 0xFFFF);

    quon_lru_counters counters{};
    quon_lru_get_counters(cache.get(), &counters);
    EXPECT_EQ(counters.inserts, 3u);
    EXPECT_EQ(counters.searches, 4u);
    EXPECT_EQ(counters.hits, 2u);
    quon_lru_get_counters(nullptr, &counters);
    EXPECT_EQ(counters.inserts + counters.searches + counters.hits, 0u);

    EXPECT_EQ(quon_lru_create(0, 10, false), nullptr);
    quon_lru_destroy(nullptr);
}

// The cache against a model of its slots: djb2 of the key's bytes, least
// significant first, picks the slot; the time-to-live rule decides a hit.
TEST(Lru, RandomOperationsMatchAModel) {
    struct Slot {
        bool used = false;
        uint64_t key = 0;
        uint16_t value = 0;
        uint32_t stamp = 0;
    };
    std::mt19937_64 random(107);
    for (bool shared : {false, true}) {
        for (uint32_t slot_count : {1u, 7u, 64u}) {
            const uint32_t ttl = static_cast<uint32_t>(random() % 3) * 20; // 0, 20 or 40
            Lru cache(quon_lru_create(slot_count, ttl, shared));
            std::vector<Slot> model(slot_count);
            quon_lru_counters want{};
            auto slot_of = [&](uint64_t key) -> Slot & {
                unsigned char bytes[8];
                std::memcpy(bytes, &key, 8); // the host is little-endian
                return model[quon_djb2_hash(bytes, 8) % slot_count];
            };
            uint32_t now = 1000;
            for (int step = 0; step < 20000; ++step) {
                now += static_cast<uint32_t>(random() % 3);
                const uint32_t at = now - static_cast<uint32_t>(random() % 50); // sometimes in the past
                const uint64_t key = random() % 2 ? random() % 40 : (random() % 40) << 40;
                if (random() % 2) {
                    const uint16_t value = static_cast<uint16_t>(random());
                    quon_lru_store(cache.get(), key, value, at);
                    slot_of(key) = Slot{true, key, value, at};
                    ++want.inserts;
                } else {
                    const bool clear = random() % 4 == 0;
                    Slot &slot = slot_of(key);
                    const bool live = slot.used && slot.key == key && at >= slot.stamp &&
                                      (ttl == 0 || at - slot.stamp <= ttl);
                    uint16_t value = 0;
                    ASSERT_EQ(quon_lru_lookup(cache.get(), key, &value, clear, at), live ? 1 : 0);
                    ++want.searches;
                    if (live) {
                        ASSERT_EQ(value, slot.value);
                        ++want.hits;
                        if (clear)
                            slot.used = false;
                    }
                }
            }
            quon_lru_counters counters{};
            quon_lru_get_counters(cache.get(), &counters);
            EXPECT_EQ(counters.inserts, want.inserts);
            EXPECT_EQ(counters.searches, want.searches);
            EXPECT_EQ(counters.hits, want.hits);
        }
    }
}

// Without its mutex a shared cache would lose counts and mix slot fields;
// the ThreadSanitizer build of this scenario lives in lru_threads_test.sh.
TEST(Lru, SharedCacheFromSeveralThreads) {
    Lru cache(quon_lru_create(64, 0, true));
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&cache, t] {
            for (int i = 0; i < rounds; ++i) {
                const uint64_t key = static_cast<uint64_t>(t) << 32 | static_cast<uint64_t>(i % 50);
                quon_lru_store(cache.get(), key, static_cast<uint16_t>(key), 1);
                uint16_t value = 0;
                if (quon_lru_lookup(cache.get(), key, &value, false, 1) == 1) {
                    EXPECT_EQ(value, static_cast<uint16_t>(key)); // never another key's value
                }
            }
        });
    }
    for (auto &worker : workers)
        worker.join();
    quon_lru_counters counters{};
    quon_lru_get_counters(cache.get(), &counters);
    EXPECT_EQ(counters.inserts, uint64_t{threads} * rounds);
    EXPECT_EQ(counters.searches, uint64_t{threads} * rounds);
}

TEST(Lru, KindsAndSharedSlots) {
    struct Row {
        quon_lru_kind kind;
        const char *name;
        uint32_t slots;
        uint32_t ttl;
    };
    const Row rows[] = {
        {QUON_LRU_OOKLA, "ookla", 1024, 120},      {QUON_LRU_BITTORRENT, "bittorrent", 32768, 300},
        {QUON_LRU_STUN, "stun", 1024, 300},        {QUON_LRU_TLS_CERT, "tls_cert", 1024, 300},
        {QUON_LRU_MINING, "mining", 1024, 300},    {QUON_LRU_MSTEAMS, "msteams", 1024, 60},
        {QUON_LRU_FPC_DNS, "fpc_dns", 1024, 60},   {QUON_LRU_SIGNAL, "signal", 32768, 300},
    };
    for (const Row &row : rows) {
        EXPECT_STREQ(quon_lru_kind_table[row.kind].name, row.name);
        EXPECT_EQ(quon_lru_kind_table[row.kind].slots, row.slots);
        EXPECT_EQ(quon_lru_kind_table[row.kind].ttl, row.ttl);
    }

    quon_lru *slot = nullptr;
    quon_lru *first = quon_lru_acquire_shared(&slot, 8, 30);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(slot, first);
    EXPECT_TRUE(quon_lru_is_shared(first));
    EXPECT_EQ(quon_lru_acquire_shared(&slot, 99, 99), first); // an existing cache is kept
    quon_lru_destroy(slot);

    Lru private_cache(quon_lru_create(8, 30, false));
    EXPECT_FALSE(quon_lru_is_shared(private_cache.get()));
}

} // namespace
