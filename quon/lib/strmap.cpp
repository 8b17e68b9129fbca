// String-keyed hash map over uthash. The table's own blocks (its header and
// bucket array) come from the allocator hooks, and uthash runs in its
// non-fatal out-of-memory mode: an add that cannot create or grow the table
// leaves the entry out instead of ending the process, and the insert reports
// it.

#include "quon/lib/strmap.h"

#include <cstring>

#define HASH_NONFATAL_OOM 1
#define uthash_malloc(size) quon_allocate_memory(size)
#define uthash_free(ptr, size) quon_release_memory(ptr)
#include <uthash.h>

struct quon_strmap_entry {
    char *key; // owned copy of the key bytes plus a NUL
    uint64_t value;
    quon_strmap_node values; // first node of the value list
    UT_hash_handle hh;
};

struct quon_strmap {
    quon_strmap_entry *entries;
    uint64_t lookups;
    uint64_t hits;
};

namespace {

quon_strmap_entry *find_entry(const quon_strmap *map, const char *key, uint32_t length) {
    quon_strmap_entry *found = nullptr;
    if (map->entries != nullptr)
        HASH_FIND(hh, map->entries, key, length, found);
    return found;
}

// Puts the item into the embedded first node when that is free, else appends
// a new node at the end of the chain. False when that node cannot be had.
bool attach_item(quon_strmap_entry *entry, void *item) {
    if (entry->values.item == nullptr) {
        entry->values.item = item;
        return true;
    }
    auto *node = static_cast<quon_strmap_node *>(quon_allocate_zeroed(1, sizeof(quon_strmap_node)));
    if (node == nullptr)
        return false;
    node->item = item;
    quon_strmap_node *last = &entry->values;
    while (last->next != nullptr)
        last = last->next;
    last->next = node;
    return true;
}

void release_entry(quon_strmap_entry *entry) {
    quon_strmap_node *node = entry->values.next;
    quon_release_memory(entry->values.item);
    while (node != nullptr) {
        quon_strmap_node *next = node->next;
        quon_release_memory(node->item);
        quon_release_memory(node);
        node = next;
    }
    quon_release_memory(entry->key);
    quon_release_memory(entry);
}

} // namespace

extern "C" {

int quon_strmap_create(quon_strmap **map) {
    if (map == nullptr)
        return 1;
    auto *created = static_cast<quon_strmap *>(quon_allocate_zeroed(1, sizeof(quon_strmap)));
    if (created == nullptr)
        return 1;
    *map = created;
    return 0;
}

int quon_strmap_insert(quon_strmap **handle, const char *key, uint8_t key_length,
                       uint64_t value, void *item) {
    if (handle == nullptr || *handle == nullptr || key == nullptr || key_length == 0)
        return 3;
    quon_strmap *map = *handle;

    if (quon_strmap_entry *existing = find_entry(map, key, key_length)) {
        if (item != nullptr) {
            // On failure the item stays with the caller.
            if (!attach_item(existing, item))
                return 2;
        } else {
            existing->value = value;
        }
        return 1;
    }

    auto *entry = static_cast<quon_strmap_entry *>(quon_allocate_zeroed(1, sizeof(quon_strmap_entry)));
    if (entry == nullptr)
        return 2;
    entry->key = static_cast<char *>(quon_allocate_memory(static_cast<size_t>(key_length) + 1));
    if (entry->key == nullptr) {
        quon_release_memory(entry);
        return 2;
    }
    std::memcpy(entry->key, key, key_length);
    entry->key[key_length] = '\0';
    if (item != nullptr)
        entry->values.item = item;
    else
        entry->value = value;

    HASH_ADD_KEYPTR(hh, map->entries, entry->key, key_length, entry);

    // A table that could not be made or grown has left the entry out.
    if (find_entry(map, entry->key, key_length) != entry) {
        quon_release_memory(entry->key);
        quon_release_memory(entry);
        return 4;
    }
    return 0;
}

int quon_strmap_lookup_entry(quon_strmap *map, const char *key, uint32_t key_length,
                             uint64_t *value, quon_strmap_node **values) {
    if (map == nullptr || key == nullptr || key_length == 0)
        return 2;
    map->lookups++;
    quon_strmap_entry *entry = find_entry(map, key, key_length);
    if (entry == nullptr)
        return 1;
    map->hits++;
    if (value != nullptr)
        *value = entry->value;
    if (values != nullptr)
        *values = &entry->values;
    return 0;
}

int quon_strmap_lookup(quon_strmap *map, const char *key, uint32_t key_length, uint64_t *value) {
    return quon_strmap_lookup_entry(map, key, key_length, value, nullptr);
}

void quon_strmap_get_counters(const quon_strmap *map, quon_strmap_counters *out) {
    if (out == nullptr)
        return;
    if (map == nullptr) {
        out->lookups = 0;
        out->hits = 0;
        return;
    }
    out->lookups = map->lookups;
    out->hits = map->hits;
}

void quon_strmap_for_each(quon_strmap **handle, quon_strmap_visit_fn visit, void *user) {
    if (handle == nullptr || *handle == nullptr || visit == nullptr)
        return;
    quon_strmap_entry *entry = nullptr;
    quon_strmap_entry *next = nullptr;
    HASH_ITER(hh, (*handle)->entries, entry, next) {
        visit(entry->key, entry->value, user);
    }
}

void quon_strmap_destroy(quon_strmap **handle) {
    if (handle == nullptr || *handle == nullptr)
        return;
    quon_strmap *map = *handle;
    quon_strmap_entry *entry = nullptr;
    quon_strmap_entry *next = nullptr;
    HASH_ITER(hh, map->entries, entry, next) {
        HASH_DEL(map->entries, entry);
        release_entry(entry);
    }
    quon_release_memory(map);
    *handle = nullptr;
}

} // extern "C"

void quon_strmap_reset_counters(quon_strmap *map) {
    if (map == nullptr)
        return;
    map->lookups = 0;
    map->hits = 0;
}
