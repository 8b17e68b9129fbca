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

/* @@END strmap@@ */

/* @@SECTION automaton@@ */

/* @@END automaton@@ */

/* @@SECTION caches-bitmaps@@ */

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
