// Recency set: a bounded set of byte strings that evicts the one used least
// recently. Strings hang in hash chains for lookup and on a doubly linked
// list from least to most recent for eviction.

#include "quon/lib/foundations.h"

#include <cstring>

namespace {

struct string_node {
    unsigned char *bytes; // owned copy, no terminator
    uint32_t length;
    string_node *more_recent;
    string_node *less_recent;
};

struct chain_entry {
    string_node *node;
    chain_entry *next;
};

} // namespace

struct quon_bytecache {
    uint32_t count;
    uint32_t capacity;
    chain_entry **buckets; // capacity chain heads
    string_node *least_recent;
    string_node *most_recent;
};

namespace {

// Jenkins one-at-a-time over the bytes read as unsigned values.
uint32_t bucket_of(const quon_bytecache *set, const unsigned char *bytes, uint32_t length) {
    uint32_t hash = 0;
    for (uint32_t i = 0; i < length; ++i) {
        hash += bytes[i];
        hash += hash << 10;
        hash ^= hash >> 6;
    }
    hash += hash << 3;
    hash ^= hash >> 11;
    hash += hash << 15;
    return hash % set->capacity;
}

// The link that points at the string's chain entry, or NULL when absent.
chain_entry **find_link(quon_bytecache *set, const unsigned char *bytes, uint32_t length) {
    chain_entry **link = &set->buckets[bucket_of(set, bytes, length)];
    for (; *link != nullptr; link = &(*link)->next) {
        const string_node *node = (*link)->node;
        if (node->length == length && std::memcmp(node->bytes, bytes, length) == 0)
            return link;
    }
    return nullptr;
}

void unlink_recency(quon_bytecache *set, string_node *node) {
    if (node->more_recent != nullptr)
        node->more_recent->less_recent = node->less_recent;
    else
        set->most_recent = node->less_recent;
    if (node->less_recent != nullptr)
        node->less_recent->more_recent = node->more_recent;
    else
        set->least_recent = node->more_recent;
    node->more_recent = nullptr;
    node->less_recent = nullptr;
}

void push_most_recent(quon_bytecache *set, string_node *node) {
    node->less_recent = set->most_recent;
    node->more_recent = nullptr;
    if (set->most_recent != nullptr)
        set->most_recent->more_recent = node;
    set->most_recent = node;
    if (set->least_recent == nullptr)
        set->least_recent = node;
}

void refresh(quon_bytecache *set, string_node *node) {
    if (set->most_recent == node)
        return;
    unlink_recency(set, node);
    push_most_recent(set, node);
}

// Unlinks the entry at *link from its chain and the string from the recency
// list, and frees both.
void drop(quon_bytecache *set, chain_entry **link) {
    chain_entry *entry = *link;
    *link = entry->next;
    unlink_recency(set, entry->node);
    quon_release_memory(entry->node->bytes);
    quon_release_memory(entry->node);
    quon_release_memory(entry);
}

} // namespace

extern "C" {

quon_bytecache *quon_bytecache_create(uint32_t capacity) {
    if (capacity == 0)
        return nullptr;
    auto *set = static_cast<quon_bytecache *>(quon_allocate_zeroed(1, sizeof(quon_bytecache)));
    if (set == nullptr)
        return nullptr;
    set->buckets = static_cast<chain_entry **>(quon_allocate_zeroed(capacity, sizeof(chain_entry *)));
    if (set->buckets == nullptr) {
        quon_release_memory(set);
        return nullptr;
    }
    set->capacity = capacity;
    return set;
}

int quon_bytecache_add(quon_bytecache *set, const void *bytes, uint32_t length) {
    if (set == nullptr || bytes == nullptr || length == 0)
        return 2;
    const auto *data = static_cast<const unsigned char *>(bytes);
    if (chain_entry **link = find_link(set, data, length)) {
        refresh(set, (*link)->node);
        return 0;
    }
    auto *node = static_cast<string_node *>(quon_allocate_zeroed(1, sizeof(string_node)));
    auto *entry = static_cast<chain_entry *>(quon_allocate_zeroed(1, sizeof(chain_entry)));
    auto *copy = static_cast<unsigned char *>(quon_allocate_memory(length));
    if (node == nullptr || entry == nullptr || copy == nullptr) {
        quon_release_memory(node);
        quon_release_memory(entry);
        quon_release_memory(copy);
        return 4;
    }
    std::memcpy(copy, data, length);
    node->bytes = copy;
    node->length = length;
    entry->node = node;
    chain_entry **head = &set->buckets[bucket_of(set, data, length)];
    entry->next = *head;
    *head = entry;
    push_most_recent(set, node);

    if (set->count < set->capacity) {
        set->count++;
    } else {
        // Full: the least recent string goes; the count stays at capacity.
        const string_node *victim = set->least_recent;
        drop(set, find_link(set, victim->bytes, victim->length));
    }
    return 0;
}

int quon_bytecache_contains(quon_bytecache *set, const void *bytes, uint32_t length) {
    if (set == nullptr || bytes == nullptr || length == 0)
        return 2;
    chain_entry **link = find_link(set, static_cast<const unsigned char *>(bytes), length);
    if (link == nullptr)
        return 0;
    refresh(set, (*link)->node);
    return 1;
}

int quon_bytecache_remove(quon_bytecache *set, const void *bytes, uint32_t length) {
    if (set == nullptr || bytes == nullptr || length == 0)
        return 2;
    chain_entry **link = find_link(set, static_cast<const unsigned char *>(bytes), length);
    if (link == nullptr)
        return 3;
    drop(set, link);
    set->count--;
    return 0;
}

uint32_t quon_bytecache_count(const quon_bytecache *set) { return set != nullptr ? set->count : 0; }

void quon_bytecache_destroy(quon_bytecache *set) {
    if (set == nullptr)
        return;
    for (uint32_t i = 0; i < set->capacity; ++i) {
        chain_entry *entry = set->buckets[i];
        while (entry != nullptr) {
            chain_entry *next = entry->next;
            quon_release_memory(entry->node->bytes);
            quon_release_memory(entry->node);
            quon_release_memory(entry);
            entry = next;
        }
    }
    quon_release_memory(set->buckets);
    quon_release_memory(set);
}

} // extern "C"
