/*
 * Quon: the packet-classification library of the Zolt remote tap.
 *
 * This is the library's one public header. Its interface is plain C: records,
 * functions and function pointers. Every allocation the library makes goes
 * through the allocator hooks below.
 */
#ifndef QUON_H
#define QUON_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Allocator hooks ---------------------------------------------------- */

typedef void *(*quon_malloc_fn)(size_t size);
typedef void (*quon_free_fn)(void *ptr);
typedef void *(*quon_calloc_fn)(size_t count, size_t size);
typedef void *(*quon_realloc_fn)(void *ptr, size_t size);
typedef void *(*quon_aligned_malloc_fn)(size_t alignment, size_t size);
typedef void (*quon_aligned_free_fn)(void *ptr);

/* Installs allocator hooks in three groups: the first four only when all four
 * are given, the aligned pair only when both are given, the flow pair only
 * when both are given. A group not given in full keeps its functions. */
void quon_install_allocators(quon_malloc_fn malloc_fn, quon_free_fn free_fn,
                             quon_calloc_fn calloc_fn, quon_realloc_fn realloc_fn,
                             quon_aligned_malloc_fn aligned_malloc_fn,
                             quon_aligned_free_fn aligned_free_fn,
                             quon_malloc_fn flow_malloc_fn, quon_free_fn flow_free_fn);

/* Bytes requested over the life of the process (never decreases). */
uint64_t quon_get_allocated_bytes(void);

void *quon_allocate_memory(size_t size);
void *quon_allocate_zeroed(size_t count, size_t size);
void quon_release_memory(void *ptr);
void *quon_resize_memory(void *ptr, size_t size);
void *quon_allocate_aligned(size_t alignment, size_t size);
void quon_release_aligned(void *ptr);
void *quon_allocate_flow(size_t size);
void quon_release_flow_memory(void *ptr);
char *quon_duplicate_string(const char *text);
void *quon_duplicate_bytes(const void *source, size_t length);

/* @@SECTION prefix-trees@@ */

/* @@END prefix-trees@@ */

/* @@SECTION strings@@ */

/* @@END strings@@ */

/* @@SECTION bitmask-hash-digest@@ */

/* @@END bitmask-hash-digest@@ */

/* @@SECTION strmap@@ */

/* String-keyed hash map: byte-string keys of 1..255 bytes, each with a u64
 * value and a list of attached items (records allocated through the
 * allocator hooks, owned and released by the map). Iteration follows
 * insertion order. Results are small positive codes, 0 for success. */
typedef struct quon_strmap quon_strmap;

/* One node of an entry's value list. The first node is part of the entry
 * (its item is NULL when nothing was attached); further nodes follow next. */
typedef struct quon_strmap_node {
    void *item;
    struct quon_strmap_node *next;
} quon_strmap_node;

typedef struct quon_strmap_counters {
    uint64_t lookups; /* lookups that passed the argument check */
    uint64_t hits;    /* lookups that found their key */
} quon_strmap_counters;

typedef void (*quon_strmap_visit_fn)(const char *key, uint64_t value, void *user);

/* 0 ok, 1 NULL address or no memory. */
int quon_strmap_create(quon_strmap **map);
/* 0 added, 1 the key existed (item attached, or value replaced when item is
 * NULL), 2 no memory (the caller keeps the item), 3 bad arguments, 4 the
 * table could not grow. */
int quon_strmap_insert(quon_strmap **map, const char *key, uint8_t key_length,
                       uint64_t value, void *item);
/* 0 hit (value and value list stored when asked), 1 miss, 2 bad arguments. */
int quon_strmap_lookup_entry(quon_strmap *map, const char *key, uint32_t key_length,
                             uint64_t *value, quon_strmap_node **values);
int quon_strmap_lookup(quon_strmap *map, const char *key, uint32_t key_length,
                       uint64_t *value);
/* Zeros for a NULL map. */
void quon_strmap_get_counters(const quon_strmap *map, quon_strmap_counters *out);
/* Calls visit once per entry, in insertion order, with the key as text. */
void quon_strmap_for_each(quon_strmap **map, quon_strmap_visit_fn visit, void *user);
/* Releases every entry, item and the map; sets *map to NULL. */
void quon_strmap_destroy(quon_strmap **map);

/* @@END strmap@@ */

/* @@SECTION automaton@@ */

/* @@END automaton@@ */

/* @@SECTION caches-bitmaps@@ */

/* ---- 64-bit compressed bitmaps ---- */

/* A set of u64 values kept as compressed 32-bit bitmaps, one per distinct
 * high 32 bits. Operations that can run out of memory say so: the
 * constructors with NULL, the others with false. */
typedef struct quon_bitmap64 quon_bitmap64;
/* Walks one bitmap in increasing order; the bitmap must outlive it and must
 * not change while it is used. */
typedef struct quon_bitmap64_iter quon_bitmap64_iter;

quon_bitmap64 *quon_bitmap64_create(void);
void quon_bitmap64_destroy(quon_bitmap64 *bitmap);
quon_bitmap64 *quon_bitmap64_clone(const quon_bitmap64 *bitmap);
uint64_t quon_bitmap64_count(const quon_bitmap64 *bitmap);
bool quon_bitmap64_add(quon_bitmap64 *bitmap, uint64_t value);
void quon_bitmap64_remove(quon_bitmap64 *bitmap, uint64_t value);
int quon_bitmap64_contains(const quon_bitmap64 *bitmap, uint64_t value);
int quon_bitmap64_is_empty(const quon_bitmap64 *bitmap);
/* Run-length optimisation; true when some part now holds runs. */
bool quon_bitmap64_optimize(quon_bitmap64 *bitmap);
/* In-place operations: a becomes a op b. False when memory ran out: a is
 * then still a valid bitmap, but holds only part of the result. */
bool quon_bitmap64_and_inplace(quon_bitmap64 *a, const quon_bitmap64 *b);
bool quon_bitmap64_andnot_inplace(quon_bitmap64 *a, const quon_bitmap64 *b);
bool quon_bitmap64_or_inplace(quon_bitmap64 *a, const quon_bitmap64 *b);
bool quon_bitmap64_xor_inplace(quon_bitmap64 *a, const quon_bitmap64 *b);
quon_bitmap64 *quon_bitmap64_and(const quon_bitmap64 *a, const quon_bitmap64 *b);
quon_bitmap64 *quon_bitmap64_or(const quon_bitmap64 *a, const quon_bitmap64 *b);
/* Writes the portable 64-bit form into a new block from the allocator hooks
 * (release it with quon_release_memory) and returns its size; 0 and NULL
 * when there is no memory. */
size_t quon_bitmap64_serialize(const quon_bitmap64 *bitmap, char **buffer);
/* Reads the portable 64-bit form from at most size bytes; NULL when they do
 * not hold a valid bitmap. Every length and count is checked before use. */
quon_bitmap64 *quon_bitmap64_deserialize(const char *buffer, size_t size);
quon_bitmap64_iter *quon_bitmap64_iter_create(const quon_bitmap64 *bitmap);
void quon_bitmap64_iter_destroy(quon_bitmap64_iter *iter);
/* 1 and the next value in *value, or 0 at the end. */
int quon_bitmap64_iter_next(quon_bitmap64_iter *iter, uint64_t *value);

/* ---- Approximate sets ---- */

/* A bitmap of 32-bit values; a text enters as its one-at-a-time hash, so two
 * texts with the same hash are the same member. Every operation accepts a
 * NULL set and gives 0. */
typedef struct quon_bitmap64 quon_filter;

quon_filter *quon_filter_create(void);
void quon_filter_destroy(quon_filter *set);
int quon_filter_add_u32(quon_filter *set, uint32_t value);
int quon_filter_add_text(quon_filter *set, const char *text);
int quon_filter_has_u32(const quon_filter *set, uint32_t value);
int quon_filter_has_text(const quon_filter *set, const char *text);
size_t quon_filter_serialized_size(const quon_filter *set);
uint64_t quon_filter_count(const quon_filter *set);

/* ---- Direct-mapped caches of 64-bit keys ---- */

/* A fixed table of slots; a key goes to one slot, chosen by its djb2 hash,
 * and simply overwrites what that slot held. Each entry keeps a 16-bit
 * value and the time it was stored; it lives for the cache's time-to-live.
 * A shared cache (one used by several modules through the global context)
 * holds its own mutex for every operation. */
typedef struct quon_lru quon_lru;

/* The cache kinds, in the order the global context keeps its shared caches. */
typedef enum quon_lru_kind {
    QUON_LRU_OOKLA = 0,
    QUON_LRU_BITTORRENT = 1,
    QUON_LRU_STUN = 2,
    QUON_LRU_TLS_CERT = 3,
    QUON_LRU_MINING = 4,
    QUON_LRU_MSTEAMS = 5,
    QUON_LRU_FPC_DNS = 6,
    QUON_LRU_SIGNAL = 7,
    QUON_LRU_KIND_COUNT = 8
} quon_lru_kind;

typedef struct quon_lru_counters {
    uint64_t inserts;  /* store calls */
    uint64_t searches; /* lookup calls */
    uint64_t hits;     /* lookups that found a live entry */
} quon_lru_counters;

/* slot_count >= 1 (0 gives NULL); ttl in seconds, 0 = never expires, cut to
 * 31 bits. NULL when memory or the mutex cannot be had. */
quon_lru *quon_lru_create(uint32_t slot_count, uint32_t ttl, bool shared);
void quon_lru_destroy(quon_lru *cache);
/* 1 and the value when the key's slot holds it, stored no later than now and
 * no more than ttl seconds before; with clear, the entry is used up. */
int quon_lru_lookup(quon_lru *cache, uint64_t key, uint16_t *value, bool clear, uint32_t now);
void quon_lru_store(quon_lru *cache, uint64_t key, uint16_t value, uint32_t now);
/* Zeros for a NULL cache. */
void quon_lru_get_counters(quon_lru *cache, quon_lru_counters *out);

/* ---- Recency set of byte strings ---- */

/* A bounded set of byte strings; adding to a full set evicts the one used
 * least recently (added or found). */
typedef struct quon_bytecache quon_bytecache;

/* NULL for capacity 0 or without memory. */
quon_bytecache *quon_bytecache_create(uint32_t capacity);
/* 0 added or refreshed, 2 bad arguments, 4 no memory. */
int quon_bytecache_add(quon_bytecache *set, const void *bytes, uint32_t length);
/* 1 present (and refreshed), 0 absent, 2 bad arguments. */
int quon_bytecache_contains(quon_bytecache *set, const void *bytes, uint32_t length);
/* 0 removed, 3 absent, 2 bad arguments. */
int quon_bytecache_remove(quon_bytecache *set, const void *bytes, uint32_t length);
uint32_t quon_bytecache_count(const quon_bytecache *set);
void quon_bytecache_destroy(quon_bytecache *set);

/* @@END caches-bitmaps@@ */

/* @@SECTION serializer@@ */

/* @@END serializer@@ */

/* @@SECTION sketches-trees-names@@ */

/* @@END sketches-trees-names@@ */

/* @@SECTION engine@@ */

/* @@END engine@@ */

#ifdef __cplusplus
}
#endif

#endif /* QUON_H */
