// Direct-mapped caches of 64-bit keys with a time-to-live.
//
// A key's slot is the djb2 hash of its eight bytes (least significant first)
// modulo the slot count; storing overwrites whatever the slot held, so there
// is no recency order despite the name. A shared cache takes its mutex for
// every operation, counters included.

#include "quon/lib/lru.h"

#include <pthread.h>

namespace {

constexpr uint32_t shared_flag = 0x80000000u;
constexpr uint32_t ttl_mask = 0x7FFFFFFFu;
constexpr uint32_t used_bit = 1u;
constexpr uint32_t value_shift = 1;
constexpr uint32_t value_mask = 0xFFFFu << value_shift;

struct lru_slot {
    uint64_t key;
    uint32_t state; // bit 0 used, bits 1-16 the value, the rest left alone
    uint32_t stamp; // seconds
};

} // namespace

struct quon_lru {
    uint32_t slot_count;
    uint32_t ttl_and_shared; // bits 0-30 time-to-live, bit 31 shared
    pthread_mutex_t mutex;   // initialised only for a shared cache
    uint64_t inserts;
    uint64_t searches;
    uint64_t hits;
    lru_slot *slots;
};

namespace {

class cache_lock {
public:
    explicit cache_lock(quon_lru *cache)
        : mutex_(quon_lru_is_shared(cache) ? &cache->mutex : nullptr) {
        if (mutex_ != nullptr)
            pthread_mutex_lock(mutex_);
    }
    ~cache_lock() {
        if (mutex_ != nullptr)
            pthread_mutex_unlock(mutex_);
    }
    cache_lock(const cache_lock &) = delete;
    cache_lock &operator=(const cache_lock &) = delete;

private:
    pthread_mutex_t *mutex_;
};

lru_slot &slot_of(quon_lru *cache, uint64_t key) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(key >> (8 * i));
    return cache->slots[quon_djb2_hash(bytes, sizeof bytes) % cache->slot_count];
}

} // namespace

bool quon_lru_is_shared(const quon_lru *cache) { return (cache->ttl_and_shared & shared_flag) != 0; }

quon_lru *quon_lru_acquire_shared(quon_lru **slot, uint32_t slot_count, uint32_t ttl) {
    if (*slot == nullptr)
        *slot = quon_lru_create(slot_count, ttl, true);
    return *slot;
}

extern "C" {

quon_lru *quon_lru_create(uint32_t slot_count, uint32_t ttl, bool shared) {
    if (slot_count == 0)
        return nullptr;
    auto *cache = static_cast<quon_lru *>(quon_allocate_zeroed(1, sizeof(quon_lru)));
    if (cache == nullptr)
        return nullptr;
    cache->slots = static_cast<lru_slot *>(quon_allocate_zeroed(slot_count, sizeof(lru_slot)));
    if (cache->slots == nullptr) {
        quon_release_memory(cache);
        return nullptr;
    }
    cache->slot_count = slot_count;
    cache->ttl_and_shared = ttl & ttl_mask;
    if (shared) {
        if (pthread_mutex_init(&cache->mutex, nullptr) != 0) {
            quon_release_memory(cache->slots);
            quon_release_memory(cache);
            return nullptr;
        }
        cache->ttl_and_shared |= shared_flag;
    }
    return cache;
}

void quon_lru_destroy(quon_lru *cache) {
    if (cache == nullptr)
        return;
    if (quon_lru_is_shared(cache))
        pthread_mutex_destroy(&cache->mutex);
    quon_release_memory(cache->slots);
    quon_release_memory(cache);
}

int quon_lru_lookup(quon_lru *cache, uint64_t key, uint16_t *value, bool clear, uint32_t now) {
    cache_lock lock(cache);
    cache->searches++;
    lru_slot &slot = slot_of(cache, key);
    const uint32_t ttl = cache->ttl_and_shared & ttl_mask;
    // An entry stored later than now, or more than ttl seconds before it, is
    // a miss and stays where it is.
    const bool live = (slot.state & used_bit) != 0 && slot.key == key && now >= slot.stamp &&
                      (ttl == 0 || now - slot.stamp <= ttl);
    if (!live)
        return 0;
    if (value != nullptr)
        *value = static_cast<uint16_t>((slot.state & value_mask) >> value_shift);
    if (clear)
        slot.state &= ~used_bit;
    cache->hits++;
    return 1;
}

void quon_lru_store(quon_lru *cache, uint64_t key, uint16_t value, uint32_t now) {
    cache_lock lock(cache);
    cache->inserts++;
    lru_slot &slot = slot_of(cache, key);
    slot.key = key;
    slot.stamp = now;
    slot.state = (slot.state & ~value_mask) | used_bit | static_cast<uint32_t>(value) << value_shift;
}

void quon_lru_get_counters(quon_lru *cache, quon_lru_counters *out) {
    if (out == nullptr)
        return;
    if (cache == nullptr) {
        *out = quon_lru_counters{0, 0, 0};
        return;
    }
    cache_lock lock(cache);
    *out = quon_lru_counters{cache->inserts, cache->searches, cache->hits};
}

} // extern "C"
