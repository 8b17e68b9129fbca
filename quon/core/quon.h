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

/* ---- Bit masks ---------------------------------------------------------- */

/* A fixed-size set of small integers (protocol ids, risk numbers), embedded in
 * its owner. Bit i lives in words[i / 32] at bit position i % 32. */
typedef struct quon_bitmask {
    uint16_t bit_count;  /* valid bits are 0 .. bit_count - 1 */
    uint16_t word_count; /* 32-bit words allocated */
    uint32_t *words;
} quon_bitmask;

/* Allocates zero-filled words for bit_count bits. 0 ok; -1 for a NULL record
 * or a failed allocation, leaving the record as it was. */
int quon_bitmask_create(quon_bitmask *mask, uint16_t bit_count);
/* Releases the words and empties the record. NULL is ignored. */
void quon_bitmask_destroy(quon_bitmask *mask);
/* Set and clear ignore a NULL mask, a mask without words and bit >= bit_count. */
void quon_bitmask_set_bit(quon_bitmask *mask, uint16_t bit);
void quon_bitmask_clear_bit(quon_bitmask *mask, uint16_t bit);
/* The bit's word masked by (1 << bit % 32): non-zero when set, 0 when clear
 * (bit 31 gives a negative value, so compare with 0 only). -1 for a NULL mask,
 * a mask without words or bit >= bit_count: ids no mask covers read as set. */
int32_t quon_bitmask_test_bit(const quon_bitmask *mask, uint16_t bit);
/* Every allocated word to all ones / to zero. NULL is ignored. */
void quon_bitmask_fill(quon_bitmask *mask);
void quon_bitmask_zero(quon_bitmask *mask);

/* ---- Hashes ------------------------------------------------------------- */

/* MurmurHash3, x86 32-bit variant. A NULL buffer or a length <= 0 hashes as
 * empty. */
uint32_t quon_murmur3_32(const void *data, int32_t length, uint32_t seed);
uint32_t quon_murmur3_seeded(const void *data, int32_t length, uint32_t seed);
/* Seed 0x87654321. */
uint32_t quon_murmur3_default(const void *data, int32_t length);

/* djb2: h = 5381, h = h * 33 + byte. Empty (or NULL) gives 5381. */
uint32_t quon_djb2_hash(const void *data, uint32_t length);
/* h = 177, h = h * 31 + (signed) byte in 64 bits, then h ^ length. Turns a
 * 16-byte IPv6 address into a 64-bit cache key. */
uint64_t quon_mult31_hash(const void *data, uint32_t length);

/* Jenkins one-at-a-time over characters read as signed bytes. The empty
 * text (or NULL) gives 0. */
uint32_t quon_oaat_hash_string(const char *text);
/* The same over the characters from the last to the first. */
uint32_t quon_oaat_hash_reversed(const char *text);
/* The same over a counted buffer. */
uint32_t quon_oaat_hash(const void *data, uint32_t length);

/* Folds two 64-bit words into 32 bits. */
uint32_t quon_mix128_to32(uint64_t k0, uint64_t k1);

/* Key under which the engine remembers that host_name resolved to address
 * (16 bytes; NULL counts as all zeros). A name is cut at its first ':'. */
uint32_t quon_dns_seen_key(const uint8_t *address, const char *host_name);

/* ---- Checksums ---------------------------------------------------------- */

/* Internet checksum over byte_count bytes read as host-order 16-bit words;
 * stored as is, the result has the right bytes on the wire. Count 0 gives
 * 0xFFFF. The words need not be aligned. */
uint16_t quon_inet_checksum(const uint16_t *words, size_t byte_count);

uint16_t quon_crc16_kermit(const void *data, size_t length);
uint16_t quon_crc16_ccitt_false(const void *data, size_t length);
uint16_t quon_crc16_xmodem(const void *data, size_t length);
uint16_t quon_crc16_x25(const void *data, size_t length);
/* CRC-32 (ISO-HDLC). Start with previous_crc 0 and pass each result on: the
 * CRC of several pieces equals the CRC of their concatenation. Length 0
 * returns previous_crc. */
uint32_t quon_crc32_continue(const void *data, size_t length, uint32_t previous_crc);

/* ---- 64-bit byte order -------------------------------------------------- */

uint64_t quon_hton64(uint64_t value);
uint64_t quon_ntoh64(uint64_t value);

/* ---- Message digests ---------------------------------------------------- */

/* Contexts are owned by the caller; nothing is allocated. Note the argument
 * orders: MD5 and SHA-1 final take the digest first, SHA-256 final takes the
 * context first. */
typedef struct quon_md5_context {
    uint32_t state[4];
    uint32_t bit_count[2]; /* low word first */
    uint8_t buffer[64];
} quon_md5_context;

typedef struct quon_sha1_context {
    uint32_t state[5];
    uint32_t bit_count[2]; /* low word first */
    uint8_t buffer[64];
} quon_sha1_context;

typedef struct quon_sha256_context {
    uint8_t buffer[64];
    uint32_t buffered; /* bytes waiting in buffer */
    uint64_t bit_count; /* bits of the blocks already transformed */
    uint32_t state[8];
} quon_sha256_context;

#define QUON_MD5_DIGEST_SIZE 16
#define QUON_SHA1_DIGEST_SIZE 20
#define QUON_SHA256_DIGEST_SIZE 32

void quon_md5_init(quon_md5_context *context);
void quon_md5_update(quon_md5_context *context, const void *data, uint32_t length);
/* Writes the digest and wipes the context. */
void quon_md5_final(uint8_t digest[16], quon_md5_context *context);

void quon_sha1_init(quon_sha1_context *context);
void quon_sha1_update(quon_sha1_context *context, const void *data, uint32_t length);
/* Writes the digest and wipes the context. */
void quon_sha1_final(uint8_t digest[20], quon_sha1_context *context);

void quon_sha256_init(quon_sha256_context *context);
void quon_sha256_update(quon_sha256_context *context, const void *data, uint64_t length);
/* Writes the digest; the context is left as padded, not wiped. */
void quon_sha256_final(quon_sha256_context *context, uint8_t digest[32]);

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
