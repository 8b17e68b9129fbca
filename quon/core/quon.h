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

#include "quon/core/protocol_ids.h"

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

/* ---- Address prefixes and PATRICIA tries -------------------------------- */

#define QUON_PATRICIA_MAXBITS 128
#define QUON_PREFIX_FAMILY_IPV4 2
#define QUON_PREFIX_FAMILY_IPV6 10
#define QUON_PREFIX_FAMILY_MAC 99

/* An address prefix. A record built by the caller (on the stack, say) has
 * ref_count 0; a trie copies such a record on insertion. Records on the heap
 * are shared between trie nodes and counted; an IPv4 one holds only 4
 * address bytes, so never copy a heap record by value. */
typedef struct quon_address_prefix {
    uint16_t family;  /* QUON_PREFIX_FAMILY_* */
    uint16_t bitlen;  /* prefix length in bits */
    int32_t ref_count;
    uint8_t address[16]; /* network order; bits beyond bitlen are never compared */
} quon_address_prefix;

typedef struct quon_trie_node quon_trie_node;
typedef struct quon_patricia_trie quon_patricia_trie;

typedef struct quon_search_counters {
    uint64_t searches; /* best-match and exact searches made */
    uint64_t hits;     /* those that found a node */
} quon_search_counters;

/* Releases the user data of a node. */
typedef void (*quon_patricia_data_fn)(void *data);
/* Called for each prefix in pre-order by quon_patricia_process. */
typedef void (*quon_patricia_prefix_fn)(quon_address_prefix *prefix, void *data);
/* Called for each prefix node in order by quon_patricia_walk_inorder. */
typedef void (*quon_patricia_walk_fn)(quon_trie_node *node, void *data, void *user);

/* A new empty trie for addresses of maxbits bits (32 IPv4, 128 IPv6, 48 MAC);
 * NULL when maxbits is over 128 or the allocation fails. */
quon_patricia_trie *quon_patricia_new(int maxbits);
/* Clears the trie, then releases it. */
void quon_patricia_free(quon_patricia_trie *trie, quon_patricia_data_fn destructor);
/* Releases every node (and, through destructor, every node's data). */
void quon_Clear_Patricia(quon_patricia_trie *trie, quon_patricia_data_fn destructor);

/* Finds or inserts the node of exactly this prefix; NULL on allocation
 * failure or when the prefix is longer than the trie's addresses. */
quon_trie_node *quon_patricia_lookup(quon_patricia_trie *trie, quon_address_prefix *prefix);
quon_trie_node *quon_patricia_search_exact(quon_patricia_trie *trie,
                                           const quon_address_prefix *prefix);
/* The longest stored prefix covering the given one; with inclusive false a
 * stored prefix of the given length is not considered. */
quon_trie_node *quon_patricia_search_best2(quon_patricia_trie *trie,
                                           const quon_address_prefix *prefix, bool inclusive);
quon_trie_node *quon_patricia_search_longest(quon_patricia_trie *trie,
                                             const quon_address_prefix *prefix);
/* Removes the node's prefix; its data is not released. */
void quon_patricia_remove(quon_patricia_trie *trie, quon_trie_node *node);

/* Every prefix in pre-order. */
void quon_patricia_process(quon_patricia_trie *trie, quon_patricia_prefix_fn fn);
/* Every prefix node of the subtree in order; returns the number of calls. */
size_t quon_patricia_walk_inorder(quon_trie_node *node, quon_patricia_walk_fn fn, void *user);
size_t quon_patricia_visit_all(quon_patricia_trie *trie, quon_patricia_walk_fn fn, void *user);

/* A new trie with the same prefixes (shared) and values, without data. */
quon_patricia_trie *quon_patricia_duplicate(const quon_patricia_trie *trie);

/* Inserts address/length: family 2 as IPv4, any other family as IPv6. NULL,
 * without touching the trie, for a length the trie cannot hold. */
quon_trie_node *quon_patricia_add_address(quon_patricia_trie *trie, int family,
                                          const void *address, int bitlen);

/* Fill a caller's prefix record; 0, or -1 for a negative length or one
 * longer than maxbits. */
int quon_make_ipv4_prefix(quon_address_prefix *prefix, const void *address, int bitlen,
                          int maxbits);
int quon_make_ipv6_prefix(quon_address_prefix *prefix, const void *address, int bitlen,
                          int maxbits);
int quon_make_mac_prefix(quon_address_prefix *prefix, const void *address, int bitlen,
                         int maxbits);

/* A new heap record (ref_count 1) holding the prefix; NULL for an unknown
 * family or a failed allocation. */
quon_address_prefix *quon_patricia_copy_prefix(const quon_address_prefix *prefix);
/* Drops one reference; the record is released with the last one. */
void quon_Deref_Prefix(quon_address_prefix *prefix);

int quon_patricia_max_length(const quon_patricia_trie *trie);
void quon_patricia_search_counts(const quon_patricia_trie *trie, quon_search_counters *counts);

quon_address_prefix *quon_trie_node_prefix(const quon_trie_node *node);
int quon_trie_node_bit(const quon_trie_node *node);
void quon_trie_node_set_data(quon_trie_node *node, void *data);
void *quon_trie_node_data(const quon_trie_node *node);
void quon_trie_node_set_value(quon_trie_node *node, uint64_t value);
uint64_t quon_trie_node_value(const quon_trie_node *node);

/* ---- Prefix table: an IPv4 and an IPv6 trie behind one handle ----------- */

/* 16 bytes: an IPv6 address in network order, or an IPv4 address in bytes
 * 0-3 (network order) with bytes 4-15 zero. */
typedef union quon_ip_address {
    uint8_t bytes[16];
    uint32_t ipv4; /* network order */
    uint32_t words[4];
} quon_ip_address;

typedef struct quon_prefix_table {
    quon_patricia_trie *ipv4; /* maxbits 32 */
    quon_patricia_trie *ipv6; /* maxbits 128 */
} quon_prefix_table;

/* Node data of an address table: a singly linked list of entries, released
 * with the table. */
typedef struct quon_address_protocol_entry {
    uint16_t protocol_id;
    uint16_t port; /* network order, 0 for any port */
    struct quon_address_protocol_entry *next;
} quon_address_protocol_entry;

/* Results of quon_prefix_table_insert. */
#define QUON_PREFIX_STORED 0
#define QUON_PREFIX_BAD_LENGTH (-1)
#define QUON_PREFIX_EXISTS (-2)
#define QUON_PREFIX_INSERT_FAILED (-3)
#define QUON_PREFIX_NO_TABLE (-4)

quon_prefix_table *quon_prefix_table_create(void);
/* Releases both tries, each node's data list, then the table. */
void quon_prefix_table_free(quon_prefix_table *table);
/* 0 stored; -1 length over the family's maximum; -2 this prefix is already
 * stored (its value is kept); -3 allocation failed; -4 no table. */
int quon_prefix_table_insert(quon_prefix_table *table, const quon_ip_address *address,
                             uint8_t bitlen, uint64_t value);
/* 0 with the longest covering prefix's value in *value; -1 nothing covers
 * the address; -2 no table. */
int quon_prefix_table_match(quon_prefix_table *table, const quon_ip_address *address,
                            uint64_t *value);
bool quon_ip_address_is_ipv6(const quon_ip_address *address);
/* Zeroes address; parses text as IPv4 when it holds a '.' (returns 4) or as
 * IPv6 otherwise (returns 6); -1 when the text does not parse. */
int quon_parse_ip_address(const char *text, quon_ip_address *address);
void quon_release_port_list(quon_address_protocol_entry *first);

/* @@END prefix-trees@@ */

/* @@SECTION strings@@ */

#include <time.h>

/* ---- Formatting and time ------------------------------------------------ */

/* printf into a fixed buffer. Returns the number of characters stored (at
 * most size - 1), so that callers can add it to a running offset without
 * passing the end. Size 0 writes nothing and returns 0; an encoding error
 * stores an empty text and returns 0. */
int quon_bounded_format(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

struct tm *quon_utc_time(const time_t *value, struct tm *out);

/* An NTP timestamp as its 8 wire bytes loaded into one little-endian u64, as
 * "%Y-%m-%d %H:%M:%S.nnnnnnnnn" UTC; 0 gives an empty text. Returns buffer. */
char *quon_format_ntp_time(uint64_t ntp_timestamp, char *buffer, size_t size);

/* ---- Address texts ------------------------------------------------------ */

/* IPv6 text when any of bytes 4-15 is set, else the dotted quad of bytes 0-3;
 * an empty text when it does not fit. Returns buffer. */
char *quon_ip_address_to_text(const quon_ip_address *address, char *buffer, size_t size);

/* Writes the dotted quad of a host-order address right-aligned into the
 * buffer (its NUL is the last byte) and returns its first character. Needs
 * size >= 16; a smaller buffer gets an empty text (size 0: a constant ""). */
const char *quon_ipv4_to_text(uint32_t address, char *buffer, uint16_t size);
char *quon_ipv6_to_text(const uint8_t address[16], char *buffer, uint16_t size);
/* Replaces the leftmost ":0:" by "::" in place unless "::" is present. */
void quon_compact_ipv6_text(char *text);
int quon_is_ip_literal(const char *text);

/* ---- Base64 and hex ----------------------------------------------------- */
/* Every returned buffer is new and released with quon_release_memory. */

char *quon_encode_base64(const void *bytes, size_t length);
/* Skips characters outside the alphabet; NULL on malformed input. The result
 * is NUL-terminated after the decoded bytes. */
uint8_t *quon_decode_base64(const char *text, size_t length, size_t *out_length);
char *quon_hex_lower(const void *bytes, size_t length);
/* "%02X" per byte; returns 2n, or 0 with an empty text when size < 2n + 1. */
size_t quon_bytes_to_hex_upper(char *buffer, size_t size, const void *bytes, size_t n);
uint8_t *quon_parse_hex(const char *text, size_t length, size_t *out_length);
size_t quon_hex_to_bytes(uint8_t *output, size_t output_size, const char *hex,
                         size_t text_length);

/* ---- Printable and host-name checks, entropy ---------------------------- */

int quon_all_printable(const void *bytes, size_t length);
/* Turns every byte outside 0x20..0x7e into '?'; returns 1 when there was
 * none, else 0 with the first such byte in *first_bad (may be NULL). */
int quon_mask_unprintable(char *bytes, size_t length, char *first_bad);
int quon_valid_hostname(const char *text, size_t length);
/* Bits per byte, 0..8. */
float quon_shannon_entropy(const void *bytes, size_t length);

/* ---- BER reading (definite lengths only) -------------------------------- */

typedef struct quon_ber_element {
    uint8_t tag;          /* the whole identifier byte */
    const uint8_t *value; /* first value byte */
    uint32_t value_length;
} quon_ber_element;

/* All of these return -1 for a malformed or truncated element and never read
 * beyond the length they are given. */
int64_t quon_ber_read_length(const uint8_t *bytes, int64_t available, uint16_t *length_of_length);
int quon_ber_read_header(const uint8_t *bytes, size_t length, uint8_t *tag,
                         uint32_t *value_length);
int64_t quon_ber_read_tlv(const uint8_t *bytes, size_t length, quon_ber_element *element);
int quon_ber_is_single_tlv(const uint8_t *bytes, size_t length, quon_ber_element *element);
int quon_ber_read_integer(const uint8_t *bytes, size_t length, int32_t *value);

/* ---- Numbers ------------------------------------------------------------ */

/* strtoll within [minimum, maximum]; on failure returns 0 and points
 * *error_text at a static message, else sets it to NULL. */
int64_t quon_parse_bounded_int(const char *text, int64_t minimum, int64_t maximum,
                               const char **error_text, int base);
uint32_t quon_next_pow2(uint32_t value);
void quon_random_bytes(void *buffer, size_t length);

/* ---- Counted buffers and strings ---------------------------------------- */

void *quon_find_bytes(const void *haystack, size_t haystack_length, const void *needle,
                      size_t needle_length);
void *quon_find_last_byte(const void *buffer, int byte, size_t length);
char *quon_find_last_substring(const char *text, const char *pattern);
int quon_has_suffix(const char *text, const char *suffix);
/* The buffer is at least prefix_length bytes long and starts with them. */
bool quon_has_prefix(const void *buffer, size_t length, const void *prefix, size_t prefix_length);
/* The first needle within the first max bytes of the text (the text ends at
 * its NUL or at max), or NULL; NULL for a NULL argument. An empty needle
 * gives the text. The _nocase form compares ASCII letters without case. */
char *quon_find_bounded(const char *text, const char *needle, size_t max);
char *quon_find_bounded_nocase(const char *text, const char *needle, size_t max);
int quon_compare_nocase(const char *a, const char *b, size_t n);
size_t quon_copy_bounded(char *destination, const void *source, size_t destination_size,
                         size_t source_length);
/* Copies from payload[offset] up to the first byte below 0x20; always
 * NUL-terminated. Returns the number of characters copied. */
size_t quon_copy_until_control(char *buffer, size_t size, size_t offset, const void *payload,
                               size_t payload_length);
char *quon_dup_counted(const void *bytes, size_t length);
char *quon_trim_counted(const char *text, int *length);
char *quon_latin1_to_utf8(const void *source, size_t source_length, char *destination,
                          size_t destination_size);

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

/* One-shot digests of length bytes of data (NULL reads as empty). */
void quon_md5_text(const void *data, size_t length, uint8_t digest[16]);
void quon_sha256_text(const void *data, size_t length, uint8_t digest[32]);

/* ---- AES-256 and the text cipher ---------------------------------------- */

/* The expanded key (15 round keys) and the IV or counter block. */
typedef struct quon_aes256_context {
    uint8_t round_keys[240];
    uint8_t iv[16];
} quon_aes256_context;

/* Expands the 32-byte key; the IV is left as it was. */
void quon_aes256_init(quon_aes256_context *context, const uint8_t key[32]);
void quon_aes256_init_iv(quon_aes256_context *context, const uint8_t key[32],
                         const uint8_t iv[16]);
void quon_aes256_set_iv(quon_aes256_context *context, const uint8_t iv[16]);
/* One 16-byte block, in place. */
void quon_aes256_ecb_encrypt(const quon_aes256_context *context, uint8_t block[16]);
void quon_aes256_ecb_decrypt(const quon_aes256_context *context, uint8_t block[16]);
/* CBC in place over whole blocks, chaining from the context's IV, which holds
 * the last ciphertext block afterwards. A length that is not a multiple of 16
 * (or a NULL argument) returns -1 and touches nothing; else 0. */
int quon_aes256_cbc_encrypt(quon_aes256_context *context, uint8_t *buffer, size_t length);
int quon_aes256_cbc_decrypt(quon_aes256_context *context, uint8_t *buffer, size_t length);
/* CTR in place: the IV is a 128-bit big-endian counter. Every call starts a
 * new keystream block, so the rest of a block a call ends in is dropped. */
void quon_aes256_ctr_crypt(quon_aes256_context *context, uint8_t *buffer, size_t length);

/* AES-256-CBC with a zero IV and PKCS#7 padding under a key of exactly 64
 * hex digits, the ciphertext as base64. Returns a new NUL-terminated text
 * (release it with quon_release_memory) and its length in *result_length;
 * NULL with length 0 on failure, a result longer than 32,767 included. */
char *quon_text_encrypt(const char *text, uint16_t length, int16_t *result_length,
                        const char *key_hex);
/* The reverse: the padding length is taken from the last byte and not
 * checked further; the result is NUL-terminated. */
char *quon_text_decrypt(const char *base64, uint16_t length, int16_t *result_length,
                        const char *key_hex);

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

/* Multi-pattern string matcher. Patterns are added while the automaton is
 * open, it is compiled once, and from then on it is searched any number of
 * times. Every pattern carries a payload and classification fields that come
 * back on a match. */

typedef struct quon_automaton quon_automaton;
typedef struct quon_automaton_node quon_automaton_node;

/* Pattern match flags. */
#define QUON_AUTOMATON_START_ANCHORED 0x01
#define QUON_AUTOMATON_END_ANCHORED 0x02

/* Values for quon_automaton_set_features. */
#define QUON_AUTOMATON_FOLD_CASE 2
#define QUON_AUTOMATON_SPARSE_ROOT 4

/* Search options. */
#define QUON_AUTOMATON_OPTION_DEBUG 0x01
#define QUON_AUTOMATON_OPTION_OTHER_CASE 0x02

/* Release modes. */
#define QUON_AUTOMATON_RELEASE_NODES 0
#define QUON_AUTOMATON_RELEASE_WITH_TEXTS 1
#define QUON_AUTOMATON_RELEASE_REOPEN 2

typedef struct quon_automaton_payload {
    uint32_t number;
    uint64_t value;
} quon_automaton_payload;

/* What the caller hands to insertion. The automaton keeps the text pointer,
 * not a copy; the record itself may be reused after the call. */
typedef struct quon_automaton_pattern {
    char *text; /* NUL-terminated */
    uint16_t length; /* 1..256 */
    quon_automaton_payload payload;
    int16_t category;
    int16_t breed;
    uint16_t level;
    uint8_t match_flags; /* QUON_AUTOMATON_START_ANCHORED, _END_ANCHORED; others carried */
} quon_automaton_pattern;

/* One entry of a node's match list: the node's own pattern, or one inherited
 * from a node along its failure chain. */
typedef struct quon_automaton_match_entry {
    char *text;
    uint16_t length;
    uint16_t inherited;
    quon_automaton_payload payload;
    int16_t category;
    int16_t breed;
    uint16_t level;
    uint8_t match_flags;
} quon_automaton_match_entry;

typedef struct quon_automaton_result {
    quon_automaton_payload payload;
    int16_t category;
    int16_t breed;
    uint16_t level;
    uint8_t match_flags;
} quon_automaton_result;

/* The search record: the caller fills text, text_length and options; a
 * search clears every field before `text` and fills them. */
typedef struct quon_automaton_text {
    const quon_automaton_match_entry *exact;     /* start- and end-anchored */
    const quon_automaton_match_entry *start;     /* start-anchored only */
    const quon_automaton_match_entry *end;       /* end-anchored only */
    const quon_automaton_match_entry *substring; /* unanchored */
    void *callback_scratch;
    const quon_automaton_match_entry *current_list; /* set before each callback */
    uint32_t accepted_mask; /* bit k: entry k of current_list was accepted */
    uint32_t position;      /* bytes consumed: the end offset of the matches */
    uint16_t list_count;
    uint16_t matched_positions;
    const char *text; /* NUL-terminated when patterns end in '.' */
    uint16_t text_length;
    uint16_t options;
} quon_automaton_text;

/* Called at every position with accepted entries; the first two arguments
 * are the same record. A non-zero return stops the search with 1. */
typedef int (*quon_automaton_match_fn)(quon_automaton_text *search,
                                       quon_automaton_text *same_search,
                                       quon_automaton_result *result);

/* Called at a node's first visit with position 0 and, for a node with edges,
 * after its last edge with the number of edges. Non-zero ends the walk. */
typedef int (*quon_automaton_node_fn)(quon_automaton *automaton, quon_automaton_node *node,
                                      int position, void *user);
/* Called for every edge before the walk descends into the child. */
typedef void (*quon_automaton_edge_fn)(quon_automaton *automaton, quon_automaton_node *parent,
                                       quon_automaton_node *child, int edge_index, void *user,
                                       quon_automaton_node_fn node_fn);

typedef struct quon_automaton_counters {
    uint64_t searches;
    uint64_t matches;
} quon_automaton_counters;

quon_automaton *quon_automaton_create(quon_automaton_match_fn callback);
/* 0, or 5 for NULL or an automaton that already holds nodes or patterns. */
int quon_automaton_set_features(quon_automaton *automaton, unsigned value);
int quon_automaton_set_name(quon_automaton *automaton, const char *name, int debug);
int quon_automaton_set_global_debug(int flag);
/* 0 added, 1 duplicate (the stored number is written into the payload),
 * 2 longer than 256, 3 empty, 4 compiled, 5 bad argument or no memory. */
int quon_automaton_add_pattern(quon_automaton *automaton, quon_automaton_pattern *pattern);
/* 0 done, 5 out of memory (the automaton stays open; call again). */
int quon_automaton_compile(quon_automaton *automaton);
/* 1 found, 0 not found, -1 when the search cannot run. */
int quon_automaton_match(quon_automaton *automaton, quon_automaton_text *search,
                         quon_automaton_result *result);
int quon_automaton_traverse(quon_automaton *automaton, quon_automaton_node_fn node_fn,
                            quon_automaton_edge_fn edge_fn, void *user);
void quon_automaton_release(quon_automaton *automaton, int mode);
void quon_automaton_dump(quon_automaton *automaton, FILE *stream);
void quon_automaton_get_counters(const quon_automaton *automaton, quon_automaton_counters *out);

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

/* ---- Address-to-name cache ---- */

/* The host name each address was last resolved to, with an expiry time in
 * seconds. Holds at most the number of entries given at creation. */
typedef struct quon_addrcache quon_addrcache;

typedef struct quon_addrcache_entry {
    quon_ip_address address;
    char *name;      /* owned by the cache */
    uint32_t expiry; /* seconds since the epoch */
    struct quon_addrcache_entry *next;
} quon_addrcache_entry;

quon_addrcache *quon_addrcache_create(uint32_t max_entries);
void quon_addrcache_destroy(quon_addrcache *cache);
uint32_t quon_addrcache_count(const quon_addrcache *cache);
/* Removes the entries that expired before time; returns how many. */
uint32_t quon_addrcache_purge(quon_addrcache *cache, uint32_t time);
/* The address's entry or NULL. A non-zero now also drops expired entries met
 * on the way; with now 0 nothing is dropped and expiry is not looked at. */
quon_addrcache_entry *quon_addrcache_lookup(quon_addrcache *cache, const quon_ip_address *address,
                                            uint32_t now);
/* 1 stored or refreshed (the later expiry wins, the name is replaced), 0 not
 * stored: no name, no memory, or full with nothing expired. now 0 means the
 * current time; the expiry now + ttl stops at the largest time. */
int quon_addrcache_insert(quon_addrcache *cache, const quon_ip_address *address, const char *name,
                          uint32_t now, uint32_t ttl);
/* Writes the entries not expired before now (all with now 0) as text lines;
 * 1 written, 0 when the file cannot be opened or written. */
int quon_addrcache_save(quon_addrcache *cache, const char *path, uint32_t now);
/* Reads a saved file, skipping malformed lines and entries expired before now
 * (now 0 means the current time); returns the number of entries inserted, 0
 * when the file cannot be opened. */
int quon_addrcache_load(quon_addrcache *cache, const char *path, uint32_t now);

/* @@END caches-bitmaps@@ */

/* @@SECTION serializer@@ */

/* ---- Record serializer ---------------------------------------------------- */

/* Key-value records written into one growing buffer, as compact binary
 * type-length-value items, JSON or CSV. Every operation returns 0 on success
 * and -1 when it could not make room or the form cannot carry the value; a
 * failed operation leaves the output as it was. */

typedef enum {
    QUON_FORMAT_TLV = 1,
    QUON_FORMAT_JSON = 2,
    QUON_FORMAT_CSV = 3,
    /* Accepted at initialisation only; stored as QUON_FORMAT_JSON. */
    QUON_FORMAT_JSON_LINES = 4, /* one record object per line */
    QUON_FORMAT_JSON_INNER = 5  /* bare members, for embedding */
} quon_serializer_format;

/* Type codes of the binary form. An item's type byte is
 * key type * 16 + value type; multi-byte integers are big-endian. */
typedef enum {
    QUON_TLV_END_OF_RECORD = 1,
    QUON_TLV_UINT8 = 2,
    QUON_TLV_UINT16 = 3,
    QUON_TLV_UINT32 = 4,
    QUON_TLV_UINT64 = 5,
    QUON_TLV_INT8 = 6,
    QUON_TLV_INT16 = 7,
    QUON_TLV_INT32 = 8,
    QUON_TLV_INT64 = 9,
    QUON_TLV_FLOAT = 10, /* IEEE-754 single in host byte order */
    QUON_TLV_STRING = 11, /* u16 big-endian length, then the bytes */
    QUON_TLV_START_OF_BLOCK = 12,
    QUON_TLV_END_OF_BLOCK = 13,
    QUON_TLV_START_OF_LIST = 14,
    QUON_TLV_END_OF_LIST = 15
} quon_tlv_type;

typedef struct {
    uint32_t flags;
    uint32_t used;
    uint32_t key_line_used;
    uint32_t open_blocks;
} quon_serializer_status;

/* Caller-owned; the buffers are allocated through the allocator hooks. */
typedef struct {
    uint32_t flags;
    uint32_t used;
    uint32_t key_line_used;
    uint32_t initial_size;
    uint32_t size;
    uint8_t *output;
    uint32_t key_line_initial_size;
    uint32_t key_line_size;
    char *key_line;
    uint32_t format;
    char separator[2];
    uint8_t snapshot_taken;
    uint8_t lines_mode;
    uint8_t inner_mode;
    quon_serializer_status snapshot;
    /* JSON blocks opened and not yet closed: a close without an open block is
     * refused and closing a record closes what is still open. */
    uint32_t open_blocks;
} quon_serializer;

int quon_serializer_init_sized(quon_serializer *s, quon_serializer_format format,
                               uint32_t initial_size);
int quon_serializer_init(quon_serializer *s, quon_serializer_format format);
void quon_serializer_destroy(quon_serializer *s);
int quon_serializer_reset(quon_serializer *s);

/* The output, NUL-terminated after its used length; in JSON without the
 * leading placeholder blank. An uninitialised serializer gives "". */
char *quon_serializer_buffer(quon_serializer *s, uint32_t *length);
uint32_t quon_serializer_used(const quon_serializer *s);
uint32_t quon_serializer_capacity(const quon_serializer *s);
/* -2 for a NULL serializer, -1 for a length not below the capacity. */
int quon_serializer_set_used(quon_serializer *s, uint32_t used);
char *quon_serializer_csv_header(quon_serializer *s, uint32_t *length);
quon_serializer_format quon_serializer_get_format(const quon_serializer *s);
int quon_serializer_set_csv_separator(quon_serializer *s, char separator);
int quon_serializer_skip_csv_header(quon_serializer *s);

int quon_serializer_end_record(quon_serializer *s);
/* Appends an already serialised record; the serializer must hold only closed
 * records (or none), else -1. */
int quon_serializer_append_record(quon_serializer *s, const char *record, uint32_t length);

int quon_serializer_open_list(quon_serializer *s, const char *name);
int quon_serializer_open_list_n(quon_serializer *s, const char *name, uint16_t name_length);
int quon_serializer_close_list(quon_serializer *s);
int quon_serializer_open_block(quon_serializer *s, const char *name);
int quon_serializer_open_block_n(quon_serializer *s, const char *name, uint16_t name_length);
int quon_serializer_open_block_num(quon_serializer *s, uint32_t number);
int quon_serializer_close_block(quon_serializer *s);

/* One snapshot: a roll-back returns the output to it, byte for byte. */
int quon_serializer_save(quon_serializer *s);
int quon_serializer_rollback(quon_serializer *s);

/* Writers with a numeric key. */
int quon_serializer_put_num_u32(quon_serializer *s, uint32_t key, uint32_t value);
int quon_serializer_put_num_u64(quon_serializer *s, uint32_t key, uint64_t value);
int quon_serializer_put_num_i32(quon_serializer *s, uint32_t key, int32_t value);
int quon_serializer_put_num_i64(quon_serializer *s, uint32_t key, int64_t value);
int quon_serializer_put_num_float(quon_serializer *s, uint32_t key, float value,
                                  const char *format);
int quon_serializer_put_num_double(quon_serializer *s, uint32_t key, double value,
                                   const char *format);
int quon_serializer_put_num_str_n(quon_serializer *s, uint32_t key, const char *value,
                                  uint16_t value_length);
int quon_serializer_put_num_str(quon_serializer *s, uint32_t key, const char *value);
int quon_serializer_put_num_bool(quon_serializer *s, uint32_t key, bool value);

/* Writers with a text key. A key made only of the digits 0-9 (the empty key
 * too) whose value fits 32 bits is written as a numeric key. Texts longer
 * than 65,535 bytes are cut to 65,535. */
int quon_serializer_put_i32_n(quon_serializer *s, const char *key, uint16_t key_length,
                              int32_t value);
int quon_serializer_put_i32(quon_serializer *s, const char *key, int32_t value);
int quon_serializer_put_i64_n(quon_serializer *s, const char *key, uint16_t key_length,
                              int64_t value);
int quon_serializer_put_i64(quon_serializer *s, const char *key, int64_t value);
int quon_serializer_put_u32_n(quon_serializer *s, const char *key, uint16_t key_length,
                              uint32_t value);
int quon_serializer_put_u32(quon_serializer *s, const char *key, uint32_t value);
int quon_serializer_put_u64_n(quon_serializer *s, const char *key, uint16_t key_length,
                              uint64_t value);
int quon_serializer_put_u64(quon_serializer *s, const char *key, uint64_t value);
int quon_serializer_put_float_n(quon_serializer *s, const char *key, uint16_t key_length,
                                float value, const char *format);
int quon_serializer_put_float(quon_serializer *s, const char *key, float value,
                              const char *format);
int quon_serializer_put_double_n(quon_serializer *s, const char *key, uint16_t key_length,
                                 double value, const char *format);
int quon_serializer_put_double(quon_serializer *s, const char *key, double value,
                               const char *format);
int quon_serializer_put_str_n(quon_serializer *s, const char *key, uint16_t key_length,
                              const char *value, uint16_t value_length);
int quon_serializer_put_str_len(quon_serializer *s, const char *key, const char *value,
                                uint16_t value_length);
int quon_serializer_put_str_counted(quon_serializer *s, const char *key, const char *value,
                                    uint16_t value_length);
int quon_serializer_put_str(quon_serializer *s, const char *key, const char *value);
int quon_serializer_put_u32_fmt(quon_serializer *s, const char *key, uint32_t value,
                                const char *format);
/* Inserts JSON text as it is (no quotes, no escaping), e.g. the output of a
 * nested JSON serializer; the other forms carry it as a string. */
int quon_serializer_put_raw_json(quon_serializer *s, const char *key, const char *json,
                                 uint32_t length);
int quon_serializer_put_bool_n(quon_serializer *s, const char *key, uint16_t key_length,
                               bool value);
int quon_serializer_put_bool(quon_serializer *s, const char *key, bool value);
int quon_serializer_put_str_raw(quon_serializer *s, const char *key, uint16_t key_length,
                                const char *value, uint16_t value_length, bool escape);

/* Writes the bytes as a quoted JSON string followed by a NUL. Returns the
 * length written before the NUL (quotes included), or -1 when the destination
 * is too small (a NUL-terminated partial text is left). Invalid UTF-8 lead
 * bytes become U+FFFD. */
int quon_json_escape(const char *bytes, size_t length, char *destination,
                     size_t destination_size);

/* ---- Serializer reader ---------------------------------------------------- */

/* Walks a TLV buffer (borrowed: never copied, freed or written) item by item.
 * Operations return 0 on success and -2 when the position is at the end of
 * the buffer. An item whose key or value runs past the end is malformed: the
 * getters and quon_deserializer_copy_item return -1 with their outputs
 * cleared, quon_deserializer_next moves to the end, and
 * quon_deserializer_copy_all stops there with -2. Nothing is ever read
 * outside the buffer. */
typedef struct quon_deserializer {
    uint32_t position; /* offset of the current item's type byte */
    uint32_t size;
    const uint8_t *buffer;
    uint32_t format; /* the header's second byte */
} quon_deserializer;

/* -3 for a NULL buffer, -1 for a length below 2, -2 when the version byte is
 * not 1; else reads from offset 2. */
int quon_deserializer_init(quon_deserializer *d, const void *buffer, uint32_t length);
/* Reads the serializer's output up to its used length. */
int quon_deserializer_from_serializer(quon_deserializer *d, const quon_serializer *s);
uint32_t quon_deserializer_get_format(const quon_deserializer *d);
/* The current item's value type, with u8 and u16 reported as QUON_TLV_UINT32
 * and i8 and i16 as QUON_TLV_INT32 (numeric key types folded alike into
 * *key_type); 0 with key type 0 at the end. key_type may be NULL. */
quon_tlv_type quon_deserializer_item_type(const quon_deserializer *d, quon_tlv_type *key_type);
int quon_deserializer_next(quon_deserializer *d);
/* Numeric keys only; -1 for any other key type. */
int quon_deserializer_key_u32(const quon_deserializer *d, uint32_t *key);
/* String keys only (a pointer into the buffer, not terminated); -1 with both
 * outputs cleared for any other key type. */
int quon_deserializer_key_str(const quon_deserializer *d, const char **key, uint16_t *length);
/* The integer getters give 0 (and return 0) for a value of another type. */
int quon_deserializer_get_u32(const quon_deserializer *d, uint32_t *value);
int quon_deserializer_get_u64(const quon_deserializer *d, uint64_t *value);
int quon_deserializer_get_i32(const quon_deserializer *d, int32_t *value);
int quon_deserializer_get_i64(const quon_deserializer *d, int64_t *value);
/* -1 for a value of another type. */
int quon_deserializer_get_float(const quon_deserializer *d, float *value);
/* TLV holds no doubles: -1 (or -2 at the end), the value cleared. */
int quon_deserializer_get_double(const quon_deserializer *d, double *value);
int quon_deserializer_get_str(const quon_deserializer *d, const char **value, uint16_t *length);
/* Appends the current item's bytes unchanged to a TLV serializer (-3 for
 * another form, -1 when no room could be made); the position stays. */
int quon_deserializer_copy_item(const quon_deserializer *d, quon_serializer *s);
/* Writes every item from the position to the end into a serializer of any
 * form through its writers: widths are chosen again, floats are written with
 * "%.3f" and a string key of digits becomes numeric. 0 at the end, -1 for a
 * key that is neither numeric nor string, -2 for a value it cannot copy or a
 * malformed item. */
int quon_deserializer_copy_all(quon_deserializer *d, quon_serializer *s);

/* @@END serializer@@ */

/* @@SECTION sql-injection@@ */

/* ---- SQL tokenizer and SQL-injection detector --------------------------- */

/* Flags of a detector: the quote context the text starts in and the comment
 * dialect. 0 given to setup or restart means NONE | ANSI. */
#define QUON_SQLI_FLAG_QUOTE_NONE 1
#define QUON_SQLI_FLAG_QUOTE_SINGLE 2
#define QUON_SQLI_FLAG_QUOTE_DOUBLE 4
#define QUON_SQLI_FLAG_SQL_ANSI 8
#define QUON_SQLI_FLAG_SQL_MYSQL 16

/* Kinds of the lookup callback. */
#define QUON_SQLI_LOOKUP_WORD 1
#define QUON_SQLI_LOOKUP_OPERATOR 3
#define QUON_SQLI_LOOKUP_FINGERPRINT 4

/* Longest text kept in a token's value (without its NUL). */
#define QUON_SQLI_TOKEN_TEXT 31

/* One token. type is a letter ('n' word, 'k' keyword, 'f' function, 't' type,
 * 'o' operator, '&' logical operator, 'U' set operator, 'E' expression
 * statement, 'T' procedural statement, 'B' grouping clause, 'A' COLLATE,
 * 'v' variable, '1' number, 's' string, 'c' comment, 'X' poison), one of
 * ( ) , ; { } . : \ ?, or 0 for no token. */
typedef struct quon_sqli_lexeme {
    size_t position;     /* offset of the token's text in the input */
    size_t length;       /* its length, at most 31 (longer texts are cut) */
    int count;           /* '@' signs of a variable (1 or 2), else 0 */
    char type;
    char opening_quote;  /* strings: the opening quote, 0 when the text began inside */
    char closing_quote;  /* strings: the closing quote, 0 when the text ended inside */
    char value[QUON_SQLI_TOKEN_TEXT + 1]; /* the first length bytes, NUL-terminated */
} quon_sqli_lexeme;

typedef struct quon_sqli_detector quon_sqli_detector;

/* Answers a word (kind 1), a two-byte operator (kind 3) or a fingerprint
 * verdict (kind 4) with a type letter, or 0. */
typedef char (*quon_sqli_lookup_fn)(quon_sqli_detector *detector, int kind, const char *text,
                                    size_t length);

struct quon_sqli_detector {
    const char *input;   /* not copied, not NUL-terminated */
    size_t length;
    quon_sqli_lookup_fn lookup;
    void *lookup_argument;
    int flags;
    size_t position;
    quon_sqli_lexeme tokens[8]; /* folding keeps up to 5, the rest is look-ahead */
    quon_sqli_lexeme *current;  /* the slot the tokenizer fills next */
    char fingerprint[8];        /* type letters of the folded tokens, NUL-terminated */
    int dash_comments;          /* "--" + non-white byte read as a comment (ANSI) */
    int hash_comments;          /* '#' seen: 1 each, 2 each with the MySQL flag */
    int tokens_seen;            /* tokens produced in this run, comments included */
};

/* A row of the keyword table: an upper-case word and its type letter ('F'
 * rows are known injection fingerprints: '0' and 1 to 5 token letters). */
typedef struct quon_sqli_keyword {
    const char *word;
    char type;
} quon_sqli_keyword;

/* Zeroes the detector and sets it over input: the default lookup, flags (0
 * becomes 9), the current token slot 0. */
void quon_sqli_setup(quon_sqli_detector *detector, const char *input, size_t length, int flags);
/* Produces the next token into the current slot: 1 (and one more token
 * seen), or 0 at the end of the input. */
int quon_sqli_next_token(quon_sqli_detector *detector);
/* The type of the keyword-table row that equals the text with a-z read as
 * A-Z and has exactly its length, or 0. */
char quon_sqli_keyword_lookup(const char *text, size_t length);
/* The default lookup: kinds 1 and 3 from the keyword table; kind 4 'X' when
 * quon_sqli_default_verdict holds, else 0. */
char quon_sqli_default_lookup(quon_sqli_detector *detector, int kind, const char *text,
                              size_t length);

/* Setup again over the same input with new flags (0 becomes 9), keeping the
 * lookup and its argument. */
void quon_sqli_restart(quon_sqli_detector *detector, int flags);
/* Installs a custom lookup with its argument; NULL restores the default and
 * clears the argument. */
void quon_sqli_set_lookup(quon_sqli_detector *detector, quon_sqli_lookup_fn lookup,
                          void *argument);
/* Tokenizes and folds: the number of tokens kept (0-5), in slots 0 onward. */
int quon_sqli_fold(quon_sqli_detector *detector);
/* Restart with the flags, fold, and build the fingerprint (at most five type
 * letters); returns the detector's fingerprint text. */
const char *quon_sqli_make_fingerprint(quon_sqli_detector *detector, int flags);
/* 1 when '0' and the upper-cased fingerprint is an 'F' row of the table. */
int quon_sqli_known_fingerprint(quon_sqli_detector *detector);
/* 1 when the fingerprint is to be reported, 0 when ordinary text often
 * gives it. */
int quon_sqli_not_benign(quon_sqli_detector *detector);
/* quon_sqli_known_fingerprint and quon_sqli_not_benign, both 1. */
int quon_sqli_default_verdict(quon_sqli_detector *detector);
/* Token slot 0-5, NULL for another index. */
quon_sqli_lexeme *quon_sqli_token_at(quon_sqli_detector *detector, int index);
/* 1 when the input is judged an injection as bare SQL (ANSI, then MySQL
 * comments when a comment was counted), inside a single-quoted string (when
 * it holds one) or inside a double-quoted string (when it holds one). */
int quon_sqli_detect(quon_sqli_detector *detector);
/* One call with flags 0: on 1 the fingerprint is copied to fingerprint (at
 * least 6 bytes, may be NULL), else an empty text is written. */
int quon_sqli_check_text(const char *input, size_t length, char *fingerprint);
/* The detector's version text. */
const char *quon_sqli_version_text(void);

/* @@END sql-injection@@ */

/* @@SECTION html-xss@@ */

/* ---- HTML5 tokenizer ------------------------------------------------------ */

/* A small, forgiving tokenizer after the HTML5 tokenization states: it reads
 * an untrusted text the way a browser would if the text were pasted into a
 * page, one token per call. It never fails, builds no tree and decodes no
 * character references. It can start inside an attribute value, so that the
 * text is also seen as a browser sees a value that breaks out of one. */

typedef enum {
    QUON_H5_TEXT = 0,
    QUON_H5_TAG_NAME = 1,
    QUON_H5_TAG_END = 2,        /* the '>' that ends a tag */
    QUON_H5_TAG_SELF_CLOSE = 3, /* the "/>" of a self-closing tag */
    /* 4 is never produced */
    QUON_H5_TAG_CLOSE = 5,      /* a closing tag's name followed directly by '>' */
    QUON_H5_ATTRIBUTE_NAME = 6,
    QUON_H5_ATTRIBUTE_VALUE = 7,
    QUON_H5_COMMENT = 8,
    QUON_H5_DOCTYPE = 9
} quon_h5_token_type;

typedef enum {
    QUON_H5_START_DATA = 0,           /* page text */
    QUON_H5_START_ATTRIBUTE_NAME = 1, /* inside an unquoted attribute value */
    QUON_H5_START_SINGLE_QUOTED = 2,  /* inside a '...' attribute value */
    QUON_H5_START_DOUBLE_QUOTED = 3,  /* inside a "..." attribute value */
    QUON_H5_START_BACK_QUOTED = 4     /* inside a `...` attribute value */
} quon_h5_start_state;

typedef struct quon_h5_scanner quon_h5_scanner;
/* One tokenizer state: 1 when it set a token, 0 when none is left, 2 when
 * it set another state that is to run at once (quon_h5_next runs states
 * until one answers 0 or 1). */
typedef int (*quon_h5_state)(quon_h5_scanner *scanner);

struct quon_h5_scanner {
    const char *input;       /* the text, not copied */
    size_t length;
    size_t position;         /* next byte to read */
    int is_close;            /* 1 while a closing tag ("</") is being read */
    quon_h5_state state;     /* produces the next token */
    const char *token_start; /* inside input */
    size_t token_length;
    int token_type;          /* quon_h5_token_type */
};

/* Starts a scanner over input: start state 0-4 (quon_h5_start_state); a
 * larger value starts in page text. */
void quon_h5_start(quon_h5_scanner *scanner, const char *input, size_t length, int start_state);
/* The next token: 1 with token_start, token_length and token_type set, or 0
 * when no further token exists. */
int quon_h5_next(quon_h5_scanner *scanner);

/* ---- Cross-site-scripting detector ---------------------------------------- */

/* Attribute kinds of quon_xss_attribute_kind. */
typedef enum {
    QUON_XSS_ATTRIBUTE_NONE = 0,
    QUON_XSS_ATTRIBUTE_BLACK = 1,    /* any value is an attack (event handlers) */
    QUON_XSS_ATTRIBUTE_URL = 2,      /* the value is checked for script and data schemes */
    QUON_XSS_ATTRIBUTE_STYLE = 3,    /* any value is an attack */
    QUON_XSS_ATTRIBUTE_INDIRECT = 4  /* the value names another attribute */
} quon_xss_attribute;

/* 1 when the text would bring active content into a page as page text or
 * inside an unquoted, single-, double- or back-quoted attribute value (start
 * states 0 to 4 in that order, stopping at the first hit); else 0. */
int quon_xss_detect(const char *input, size_t length);
/* 1 when the token stream from that start state shows active content: a
 * doctype, a black-listed or svg* / xsl* tag, an event-handler or style
 * attribute with a value, a URL attribute whose value begins with a script or
 * data scheme, an attribute naming such an attribute, or a comment with
 * browser-specific active syntax. */
int quon_xss_detect_state(const char *input, size_t length, int start_state);
/* The kind (quon_xss_attribute) of an attribute name; NUL bytes in the name
 * are left out and a-z compares as A-Z. */
int quon_xss_attribute_kind(const char *name, size_t length);
/* 1 when value, with its character references decoded, begins with the
 * upper-case pattern: leading characters up to blank are skipped, and after
 * the first compared character NUL, tab, line feed and carriage return are
 * too; a-z compares as A-Z. */
int quon_xss_prefix_equals(const char *pattern, const char *value, size_t length);

/* @@END html-xss@@ */

/* @@SECTION statistics-forecasting@@ */

/* ---- Running statistics ------------------------------------------------- */

/* A stream of unsigned 64-bit samples (packet sizes, inter-arrival times,
 * byte counts) with summaries over all samples and over a ring of the most
 * recent ones. Caller-owned; the ring comes from the allocator hooks. */
typedef struct quon_series {
    uint64_t *window_values; /* window_length samples, zero-filled at creation */
    uint64_t minimum;
    uint64_t maximum;
    uint64_t sum;
    uint64_t jitter_sum; /* sum of |sample - previous sample| */
    uint32_t count;
    uint32_t next_slot;
    uint16_t window_length; /* 0..512; 0 keeps no window */
    uint64_t sum_of_squares; /* modulo 2^64 */
    uint64_t previous_sample; /* for the jitter, with or without a window */
} quon_series;

/* Zeroes the record and allocates a zero-filled window of
 * min(window_length, 512) samples; when that fails the record keeps no
 * window. A NULL record is ignored. */
void quon_series_init(quon_series *series, uint16_t window_length);
/* A new initialised record; NULL when allocation fails. */
quon_series *quon_series_create(uint16_t window_length);
/* Releases the window, and with free_record the record itself. */
void quon_series_free(quon_series *series, int free_record);
/* Back to no samples; the window length stays. NULL is ignored. */
void quon_series_reset(quon_series *series);
void quon_series_add(quon_series *series, uint64_t sample);
/* A new record over all `count` values, with a window of min(count, 512);
 * NULL when allocation fails. */
quon_series *quon_series_from_values(const uint32_t *values, uint32_t count);
uint64_t quon_series_min(const quon_series *series);
uint64_t quon_series_max(const quon_series *series);
/* The most recent sample in the window; 0 without samples or window. */
uint64_t quon_series_last(const quon_series *series);
/* The following give 0 for a NULL record or no samples. */
float quon_series_average(const quon_series *series);
float quon_series_mean(const quon_series *series);
/* maximum / average; 0 when the average is 0. */
float quon_series_peak_ratio(const quon_series *series);
/* Population variance and deviation, in single precision. */
float quon_series_variance(const quon_series *series);
float quon_series_stddev(const quon_series *series);
/* Mean absolute difference of consecutive samples. */
float quon_series_jitter(const quon_series *series);
/* Over the min(count, window length) filled slots of the window; 0 without
 * a window. */
float quon_series_window_average(const quon_series *series);
float quon_series_window_variance(const quon_series *series);
float quon_series_window_stddev(const quon_series *series);
/* Shannon entropy in bits of the window's values taken as weights; 0
 * without a window or when the window sums to 0. */
float quon_series_window_entropy(const quon_series *series);

/* (sent - received) / (sent + received) in -1..1; 0 when both are 0. */
float quon_direction_ratio(uint32_t sent, uint32_t received);
/* "Download" below -0.2, "Upload" above 0.2, else "Mixed". */
const char *quon_direction_name(float ratio);
/* The standard normal quantile of p by a rational approximation (error
 * below 4.5e-4); 0 for p outside (0, 1). */
double quon_normal_quantile(double p);

/* ---- Time-series forecasting -------------------------------------------- */

/* Relative strength index over a ring of n gains and losses. */
typedef struct quon_rsi {
    uint8_t flags; /* bit 0: first value pending; bit 1: window full */
    uint16_t window;
    uint16_t next_index;
    uint32_t *gains;
    uint32_t *losses;
    uint32_t last_value;
    uint32_t gain_total;
    uint32_t loss_total;
} quon_rsi;

/* 0; -1 for a NULL record, n = 0 or no memory. */
int quon_rsi_init(quon_rsi *rsi, uint16_t window);
void quon_rsi_free(quon_rsi *rsi);
/* The index after the value: -1 until the window is full, then
 * 100 - 100 / (1 + gains / losses), or 100 without losses. */
float quon_rsi_add(quon_rsi *rsi, uint32_t value);

/* Moving average of the absolute changes between consecutive values. */
typedef struct quon_change_window {
    uint8_t flags; /* bit 0: first value pending; bit 1: window full */
    uint16_t window; /* at least 2 */
    uint16_t next_index;
    float *changes;
    float last_value;
    float sum;
} quon_change_window;

/* 0; -1 for a NULL record or no memory. A window below 2 becomes 2. */
int quon_change_window_init(quon_change_window *changes, uint16_t window);
void quon_change_window_free(quon_change_window *changes);
/* -1 until the window is full, then the average absolute change in it. */
float quon_change_window_add(quon_change_window *changes, float value);

/* The smoothing forecasters share an error window: every squared error goes
 * into a block sum and a running sum; after each block of 64 values the
 * running sum restarts from the block sum. The band is the root mean squared
 * error times the normal quantile of 1 - significance / 2 (0.975 when the
 * significance is outside [0, 1]). */

/* Single exponential smoothing. */
typedef struct quon_ses {
    double alpha;
    double quantile;
    uint32_t count;
    uint8_t block_counter;
    double block_sum;
    double running_sum;
    double last_forecast;
    double last_value;
} quon_ses;

/* 0, or -1 for a NULL record. */
int quon_ses_init(quon_ses *ses, double alpha, float significance);
/* The smoothed value after `value` and its band: 0 for the first value
 * (forecast = value, band 0), else 1. */
int quon_ses_add(quon_ses *ses, double *forecast, double *band, double value);
/* Back to no values; alpha and the quantile stay. */
void quon_ses_reset(quon_ses *ses);
/* The alpha of 0.10, 0.15, ..., 0.95 with the smallest one-step-ahead
 * squared error (ties go to the larger alpha); 0 for no values. */
void quon_ses_fit(const double *values, uint32_t count, float *alpha);

/* Double exponential smoothing (Holt's linear method). */
typedef struct quon_des {
    double alpha;
    double beta;
    double quantile;
    uint32_t count;
    uint8_t block_counter;
    double block_sum;
    double running_sum;
    double level;
    double trend;
    double last_value;
} quon_des;

int quon_des_init(quon_des *des, double alpha, double beta, float significance);
/* The new level after `value` and its band: 0 for the first value, else 1. */
int quon_des_add(quon_des *des, double *forecast, double *band, double value);
void quon_des_reset(quon_des *des);
/* The grid search of quon_ses_fit over (alpha, beta) pairs. */
void quon_des_fit(const double *values, uint32_t count, float *alpha, float *beta);

/* Holt-Winters seasonal forecasting with season_slots = n + 1 slots. */
typedef struct quon_hw {
    uint8_t additive; /* 1 additive, 0 multiplicative seasonality */
    double alpha;
    double beta;
    double gamma;
    double quantile;
    uint16_t season_slots;
    double block_sum;
    uint8_t block_counter;
    uint32_t count;
    double level;
    double trend;
    double running_sum;
    uint64_t *first_season; /* the first season's values, released once it is complete */
    double *seasonal;       /* one index per slot */
} quon_hw;

/* 0; -1 for a NULL record, n = 65535 or no memory. */
int quon_hw_init(quon_hw *hw, uint16_t n, uint8_t additive, double alpha, double beta,
                 double gamma, float significance);
/* 0 while the first season is collected (forecast and band 0), else 1 with
 * the forecast made before `value` was seen and its band. */
int quon_hw_add(quon_hw *hw, uint64_t value, double *forecast, double *band);
/* Starts over with a new first season. Without memory for it the forecaster
 * stays idle: every add returns 0. */
void quon_hw_reset(quon_hw *hw);
void quon_hw_free(quon_hw *hw);

/* Flags values whose z-score lies beyond +-2.5 and returns their number.
 * With a deviation of 0 the flags are left untouched and the result is 0. */
uint32_t quon_find_outliers(const uint32_t *values, uint8_t *flags, uint32_t count);
/* Sets [lower, upper] to mean -+ deviation (times k when k >= 1) and
 * returns 1 when the value lies outside. */
int quon_is_outside_bounds(const uint32_t *values, uint32_t count, uint32_t value, float *lower,
                           float *upper, float k);
/* The least-squares line through (i, values[i - 1]), i = 1..count,
 * evaluated at count + ahead - 1 and truncated; 0 ok, -1 for no line or a
 * forecast outside the i32 range. */
int quon_linear_forecast(const uint32_t *values, uint32_t count, uint32_t ahead,
                         int32_t *forecast);
/* Pearson's correlation coefficient; 0 for n = 0 or a constant series. */
double quon_pearson_correlation(const uint32_t *a, const uint32_t *b, uint16_t n);

/* @@END statistics-forecasting@@ */

/* @@SECTION bins-ranking-forest@@ */

/* ---- Bins --------------------------------------------------------------- */

/* Counter widths of a bin. */
enum {
    QUON_BIN_U8 = 0,
    QUON_BIN_U16 = 1,
    QUON_BIN_U32 = 2,
    QUON_BIN_U64 = 3
};

/* A histogram of `count` counters of one width, such as a flow's packet
 * lengths. The record belongs to the caller, the counters to the library. */
typedef struct quon_bin {
    uint8_t empty; /* 1 after init and reset, 0 after the first increment */
    uint16_t count;
    uint32_t kind; /* QUON_BIN_U8 .. QUON_BIN_U64 */
    union {
        uint8_t *u8;
        uint16_t *u16;
        uint32_t *u32;
        uint64_t *u64;
        void *any;
    } counters; /* count zero-filled counters; NULL for none */
} quon_bin;

/* 0 ok; -1 for a NULL bin or no memory. An unknown kind gives 0 and no
 * counters. */
int quon_bin_init(quon_bin *bin, uint32_t kind, uint16_t count);
void quon_bin_free(quon_bin *bin);
/* A new record (release it with quon_bin_free and quon_release_memory) with
 * a copy of the counters; NULL for a NULL bin, no counters or no memory. */
quon_bin *quon_bin_clone(const quon_bin *bin);
/* Index beyond the last counter address the last counter. Set stores the
 * value cut to the width and leaves the empty flag; inc adds modulo the
 * width and clears it. Bins with no counters are left alone. */
void quon_bin_set(quon_bin *bin, uint16_t index, uint64_t value);
void quon_bin_inc(quon_bin *bin, uint16_t index, uint64_t value);
uint64_t quon_bin_get(const quon_bin *bin, uint16_t index);
void quon_bin_reset(quon_bin *bin);
/* Turns the counters into integer percentages of their sum (counter x 100
 * / sum, rounded down). Empty bins and bins summing to 0 stay as they are. */
void quon_bin_normalize(quon_bin *bin);
/* The counters as decimal numbers separated by ",", normalised first when
 * asked, cut where the buffer ends. Returns buffer. */
char *quon_bin_to_text(quon_bin *bin, int normalize, char *buffer, size_t size);
/* Euclidean distance over the counters' low 32 bits; -1 for a NULL bin or
 * different counts; -2 as soon as it exceeds a non-zero limit. With
 * normalize both bins are normalised in place first. */
float quon_bin_distance(quon_bin *a, quon_bin *b, int normalize, float limit);
/* k-means over n (normalised) bins into min(n, k, 128) clusters; the ids go
 * to cluster_ids[n], the centroids, when given, hold the final (normalised)
 * centroids. Seeds rand() with the time. 0 done, -1 bad arguments, -2 no
 * memory. */
int quon_bin_cluster(quon_bin *bins, uint16_t n, uint8_t k, uint16_t *cluster_ids,
                     quon_bin *centroids);

/* ---- Ranking ------------------------------------------------------------ */

/* One scored item: 16 bytes, in the caller's arrays and in epoch memory. */
typedef struct quon_ranking_item {
    uint32_t id;
    uint32_t unused;
    uint64_t score;
} quon_ranking_item;

/* A ring of epochs, each holding the top max_items items of one update.
 * Epoch k starts at k x (16 x max_items + 4) in the epoch memory: a u32
 * epoch value (0: unused) and max_items items, unaligned. Each epoch
 * reserves 16 x max_items + 12 bytes. */
typedef struct quon_ranking {
    uint8_t version; /* 1 */
    uint32_t memory_length; /* epochs x (16 x max_items + 12) */
    uint16_t max_items;
    uint8_t epochs;
    uint8_t next_epoch;
    uint8_t *epoch_memory;
    uint32_t unchanged_updates; /* updates folded into the current epoch */
} quon_ranking;

/* Sets up the record and returns its zero-filled epoch memory; NULL (with
 * no epochs) for 0 or more than 255 epochs or no memory. */
void *quon_ranking_init(quon_ranking *ranking, uint16_t max_items, uint16_t epochs);
void quon_ranking_free(quon_ranking *ranking);
/* Writes a 12-byte header (version, 3 zero bytes, memory length, max items,
 * epochs, next epoch; host byte order) and the epoch memory. 1 ok, 0 when
 * the file cannot be written. */
int quon_ranking_save(const quon_ranking *ranking, const char *path);
/* Reads what quon_ranking_save wrote. 1 ok; 0 when the file cannot be read
 * or its header does not describe exactly the bytes that follow; then the
 * record keeps no epoch memory. */
int quon_ranking_load(quon_ranking *ranking, const char *path);
void quon_ranking_print(const quon_ranking *ranking);
/* Sorts the items by score, compares the top ids with the previous epoch
 * and either folds the update into it (no change: result 0) or opens a new
 * epoch; returns the number of changed ids. `current` and `previous` get
 * item_count items each; `previous_value` the previous epoch's value. */
uint16_t quon_ranking_update(quon_ranking *ranking, uint32_t epoch_value,
                             quon_ranking_item *items, uint16_t item_count,
                             quon_ranking_item *current, quon_ranking_item *previous,
                             uint32_t *previous_value);

/* ---- Isolation forest and vector store ---------------------------------- */

#define QUON_IFOREST_TREES 100

/* A node of an isolation tree: inner nodes split on a random hyperplane,
 * leaves record their depth. */
typedef struct quon_iforest_node {
    double *normal; /* dims components */
    double threshold;
    struct quon_iforest_node *left;  /* projection below the threshold */
    struct quon_iforest_node *right;
    uint8_t leaf;
    uint8_t depth; /* 0..10 */
} quon_iforest_node;

typedef struct quon_iforest {
    quon_iforest_node *trees[QUON_IFOREST_TREES];
    int32_t point_count;
    uint32_t memory_estimate; /* bytes, informational */
    uint16_t dims;
} quon_iforest;

/* A forest built from count points of dims doubles (only read here), with
 * rand() as its source of randomness; NULL when the record cannot be
 * allocated. */
quon_iforest *quon_iforest_create(const double *const *points, int32_t count, uint16_t dims);
/* 2^(-E / c(n)) with E the mean leaf depth the point reaches: near 1 for
 * points isolated quickly. Not a number for forests of fewer than 2 points. */
double quon_iforest_score(const quon_iforest *forest, const double *point);
void quon_iforest_free(quon_iforest *forest);

/* Training vectors normalised to sum 1, with the highest similarity (dot
 * product) seen between a vector and the ones before it. */
typedef struct quon_vector_store {
    double *vectors; /* count x dims */
    size_t bytes_held;
    uint32_t count;
    uint16_t dims;
    double max_similarity;
} quon_vector_store;

quon_vector_store *quon_vector_store_create(uint16_t dims);
void quon_vector_store_free(quon_vector_store *store);
/* Normalises the vector in place and stores it; 1 ok, 0 for NULL arguments
 * or no memory. */
int quon_vector_store_add(quon_vector_store *store, double *vector);
/* Normalises the vector in place; 1 when it is more similar to a stored
 * vector than any two stored vectors were, else 0. */
int quon_vector_store_check(const quon_vector_store *store, double *vector);

/* @@END bins-ranking-forest@@ */

/* @@SECTION sketches-trees-names@@ */

/* ---- Bit counter, HyperLogLog and count-min sketch ---------------------- */

/* Counts the set bits of the payload bytes it is shown; set_bits divided by
 * bytes_counted near 4 suggests random (encrypted or compressed) data. */
typedef struct quon_bit_counter {
    uint64_t set_bits;
    uint64_t bytes_counted;
} quon_bit_counter;

/* 0, or -1 for a NULL counter. */
int quon_bit_counter_init(quon_bit_counter *counter);
/* Adds the population count of the bytes and their number. A NULL counter is
 * ignored. */
void quon_bit_counter_add(quon_bit_counter *counter, const uint8_t *bytes, uint32_t length);

/* HyperLogLog cardinality estimator with 2^register_bits one-byte registers. */
typedef struct quon_hll {
    uint8_t register_bits;   /* 4..20 */
    uint64_t register_count; /* 2^register_bits */
    uint8_t *registers;      /* NULL when they could not be allocated */
} quon_hll;

/* 0 on success. -1 with errno EINVAL for a NULL record, -1 with errno ERANGE
 * for register_bits outside 4..20. When the registers cannot be allocated the
 * result is still 0 and the record behaves as an empty estimator. */
int quon_hll_init(quon_hll *hll, uint8_t register_bits);
void quon_hll_destroy(quon_hll *hll);
void quon_hll_reset(quon_hll *hll);
/* Adds one item; 1 when a register grew, else 0 (also for a negative length). */
int quon_hll_add(quon_hll *hll, const void *item, int32_t length);
/* Adds the value's four bytes in memory order. */
int quon_hll_add_u32(quon_hll *hll, uint32_t value);
/* The estimated number of distinct items added. */
double quon_hll_count(const quon_hll *hll);

/* Count-min style frequency sketch of 32-bit keys: `rows` hash rows share one
 * array of rows x 1024 counters. */
typedef struct quon_cms {
    uint16_t rows;       /* a power of two, 2..32768 */
    uint32_t index_mask; /* rows x 1024 - 1 */
    uint32_t *counters;  /* rows x 1024, zero-filled */
} quon_cms;

/* A sketch with the smallest power of two of rows not below max(rows, 2); row
 * counts above 32768 are taken as 32768. NULL when allocation fails. */
quon_cms *quon_cms_create(uint32_t rows);
void quon_cms_add(quon_cms *sketch, uint32_t key);
/* An upper bound of the number of times the key was added, at most
 * 0x7FFFFFFF. */
uint32_t quon_cms_count(const quon_cms *sketch, uint32_t key);
void quon_cms_destroy(quon_cms *sketch);

/* ---- Distances and nearest-neighbour trees ------------------------------- */

/* Sum of |a[i] - b[i]| over n coordinates. */
double quon_manhattan_distance(const double *a, const double *b, int32_t n);
/* Sum of (a[i] - b[i])^2 over n coordinates (no square root). */
double quon_squared_distance(const double *a, const double *b, uint32_t n);
/* Mahalanobis distance of x from `mean` under the row-major n x n inverse
 * covariance matrix, in single precision. 0 when n is 0 or memory runs out;
 * NaN when the quadratic form is negative. */
float quon_measure_mahalanobis_distance(const uint32_t *x, uint32_t n, const float *mean,
                                        const float *inverse_covariance);

/* Ball tree answering k-nearest-neighbour queries under the Manhattan
 * distance. It keeps its own copy of the points. */
typedef struct quon_balltree quon_balltree;

/* Per query, k distances in ascending order and the numbers of the points
 * at those distances. All zero (no arrays) when the query could not run. */
typedef struct quon_knn_result {
    double **distances;
    int32_t **indices;
    int32_t queries;
    int32_t k;
} quon_knn_result;

/* A tree over `count` points of `dims` coordinates (leaf size 30). NULL for
 * no points, dims below 1 or no memory. */
quon_balltree *quon_balltree_build(const double *const *points, int32_t count, int32_t dims);
/* Fills `result` with the k nearest points of each query point and returns
 * it. The result is all zero when dims differs from the tree's, k is below 1
 * or above the number of points, or memory runs out. */
quon_knn_result *quon_balltree_query(quon_knn_result *result, const quon_balltree *tree,
                                     const double *const *query_points, int32_t queries,
                                     int32_t dims, int32_t k);
void quon_knn_result_free(quon_knn_result result);
void quon_balltree_free(quon_balltree *tree);

/* k-d tree of points with a 64-bit value each, answering nearest and radius
 * queries under the Euclidean distance. */
typedef struct quon_kdtree quon_kdtree;
/* The nodes a query found, with a cursor over them. */
typedef struct quon_kd_result quon_kd_result;
typedef void (*quon_kd_data_destructor)(uint64_t data);

/* An empty tree; NULL for dims below 1 or no memory. */
quon_kdtree *quon_kdtree_create(int32_t dims);
/* Called on each node's value when the tree is cleared. */
void quon_kdtree_set_data_destructor(quon_kdtree *tree, quon_kd_data_destructor destructor);
/* 1 when inserted; 0 for a NULL tree or no memory. */
int quon_kdtree_insert(quon_kdtree *tree, const double *position, uint64_t data);
/* The single nearest node; NULL for a NULL or empty tree or no memory. */
quon_kd_result *quon_kdtree_nearest(quon_kdtree *tree, const double *position);
/* Every node within `range` of the position, boundary included, in no
 * particular order; NULL for a NULL tree or no memory. */
quon_kd_result *quon_kdtree_nearest_range(quon_kdtree *tree, const double *position,
                                          double range);
int quon_kd_result_size(const quon_kd_result *result);
void quon_kd_result_rewind(quon_kd_result *result);
/* 1 when the cursor is past the last node. */
int quon_kd_result_end(const quon_kd_result *result);
/* Advances the cursor; 1 while a node remains. */
int quon_kd_result_next(quon_kd_result *result);
/* The current node's position (and its value in *data when data is given);
 * NULL at the end. */
const double *quon_kd_result_item(const quon_kd_result *result, uint64_t *data);
void quon_kd_result_free(quon_kd_result *result);
/* Frees every node (children before parents, each value handed to the
 * destructor first); the tree is empty afterwards. */
void quon_kdtree_clear(quon_kdtree *tree);
/* Clears and releases the tree; NULL is ignored. */
void quon_kdtree_free(quon_kdtree *tree);

/* ---- Search trees -------------------------------------------------------- */

/* A node of an unbalanced binary search tree. The key belongs to the caller;
 * keys that compare less go left. A tree is a pointer to its root node, NULL
 * when empty. */
typedef struct quon_tree_node {
    void *key;
    struct quon_tree_node *left;
    struct quon_tree_node *right;
} quon_tree_node;

/* Compares a key with a node's key: negative, zero or positive. */
typedef int (*quon_tree_compare_fn)(const void *key, const void *node_key);

/* How a walk visits a node, as in the POSIX tree walk. */
typedef enum quon_tree_visit {
    QUON_TREE_PREORDER = 0,  /* before its left subtree */
    QUON_TREE_POSTORDER = 1, /* between its subtrees */
    QUON_TREE_ENDORDER = 2,  /* after its right subtree */
    QUON_TREE_LEAF = 3       /* a node without children, visited once */
} quon_tree_visit;

typedef void (*quon_tree_action_fn)(const quon_tree_node *node, quon_tree_visit visit,
                                    int depth, void *user_data);

/* Returns the key already in the tree that compares equal to `key`, or inserts
 * a node for `key` and returns `key`. NULL for a NULL root pointer or when the
 * node cannot be allocated. */
void *quon_tree_search(void *key, quon_tree_node **root, quon_tree_compare_fn compare);
/* The node whose key compares equal, or NULL. */
quon_tree_node *quon_tree_find(const void *key, quon_tree_node *const *root,
                               quon_tree_compare_fn compare);
/* Removes the node whose key compares equal and returns its key; NULL when
 * there is none. */
void *quon_tree_delete(const void *key, quon_tree_node **root, quon_tree_compare_fn compare);
/* Calls `action` for every node (root at depth 0) in the POSIX walk order.
 * Nothing happens for a NULL root or action. */
void quon_tree_walk(const quon_tree_node *root, quon_tree_action_fn action, void *user_data);
/* Frees every node, children first, calling free_key on each key unless
 * free_key is NULL. */
void quon_tree_destroy(quon_tree_node *root, void (*free_key)(void *key));

/* ---- Small helpers of the engine ---------------------------------------- */

/* Orders default-port tree nodes by port: -1, 0 or 1. */
int quon_compare_port_nodes(const void *a, const void *b);
/* Orders records that begin with a u32 by that value, highest first: the sign
 * of (b - a). */
int quon_compare_u32_descending(const void *a, const void *b);

/* True when host-order IPv4 addresses a and b agree in their top `bits` bits
 * (0 matches every pair; 32 and above need equality). */
bool quon_ipv4_in_network(uint32_t a, uint32_t b, uint32_t bits);
/* True when a or b lies in network/bits. */
bool quon_ipv4_pair_in_network(uint32_t a, uint32_t b, uint32_t network, uint32_t bits);

/* Strength class of a TLS cipher suite: 2 for the RC4 suites, 1 for other
 * weak suites, 0 otherwise. */
int quon_tls_cipher_class(uint32_t cipher_suite);

/* ---- TLS names ------------------------------------------------------------
 * Texts of TLS wire codes. Functions that take `buf` (8 bytes) write
 * "0X%04X" there for an unknown code and return it; known codes return
 * constant texts. */

/* True for the sixteen GREASE values 0x0A0A, 0x1A1A, ... 0xFAFA. */
bool quon_is_grease(uint16_t value);
/* Registry name of a cipher suite, upper-cased ("TLS_DH_ANON_WITH_..."). */
const char *quon_tls_cipher_name(uint32_t code, char *buf);
/* "TLSv1.2", "DTLSv1.3", ... copied into dst (at most len bytes, always
 * terminated). An unknown version gives "TLS (%04X)" and sets *unknown to 1.
 * NULL when dst is NULL or len is below 2. */
char *quon_tls_version_name(char *dst, int len, uint16_t version, uint8_t *unknown);
const char *quon_tls_extension_name(uint16_t type, char *buf);
/* Point formats and the named curves 1 to 42. */
const char *quon_tls_curve_name(uint16_t id, char *buf);
const char *quon_tls_signature_algorithm_name(uint16_t code, char *buf);
const char *quon_tls_group_name(uint16_t id, char *buf);
const char *quon_tls_key_share_group_name(uint16_t id, char *buf);
/* 1 for a post-quantum key-share group, 0 for another known group, -1 when
 * the group is unknown. */
int quon_key_share_pqc_flag(uint16_t id);
/* Name of a supported_versions entry (low 16 bits of `version`). */
const char *quon_tls_supported_version_name(uint32_t version, char *buf);
/* Name of a TLS block code, as text ("Handshake:ClientHello") or in its
 * numeric form ("22:1") when `numeric` is non-zero. */
const char *quon_tls_block_name(uint32_t code, uint8_t numeric);

/* ---- TLS record blocks ------------------------------------------------------
 * The sequence of records and handshake messages of a TLS flow (with
 * tls.max_num_blocks_to_analyze), and the lists of fingerprint rules. */

/* One record or handshake message of a TLS flow, in arrival order. */
typedef struct quon_tls_block {
    uint8_t code;   /* quon_tls_block_index of the record and message type */
    int16_t length; /* negative for the packets of direction value 1 */
    uint8_t flags;  /* bit 0: set on every recorded block */
    uint16_t gap;   /* milliseconds since the previous block, at most 65535 */
} quon_tls_block;

/* The block code of a record type (20..24) and, for handshake records (22),
 * the message type: 1 ChangeCipherSpec, 2 Alert, 3..14 the handshake
 * messages, 15 ApplicationData, 16 Heartbeat, 0 anything else. */
uint8_t quon_tls_block_index(uint8_t content_type, uint8_t handshake_type);
/* Text form of a block list: three bytes a block (flag bit 0 << 7 | code,
 * then the length big-endian) in lower-case hex. A heap text, or NULL for
 * more than 170 blocks or without memory. */
char *quon_encode_tls_blocks(const quon_tls_block *blocks, uint32_t count);
/* Reads the text form back: 2..1534 hex digits whose bytes are a multiple of
 * three. A zero-filled heap array of *count blocks, or NULL (*count 0). */
quon_tls_block *quon_decode_tls_blocks(const char *text, size_t length, uint32_t *count);
/* How far a flow's blocks are from a rule's, over their first `count`
 * entries: 1,000,000 when a code differs or the length of entry 0 or 1
 * does, else the sum of the squared length differences. */
float quon_tls_block_distance(const quon_tls_block *flow_blocks,
                              const quon_tls_block *rule_blocks, uint32_t count);


/* True for the protocol ids of cloud providers and their services. */
bool quon_protocol_is_cloud_service(uint16_t protocol_id);

/* Looks for a run of human-readable text (letters, digits, space, '.', '/',
 * '@' in plausible pairs) longer than min_length characters. On success the
 * run is in `out`, cut to out_size - 1 characters and NUL-terminated; on
 * failure `out` holds an empty text. False for out_size 0. */
bool quon_find_readable_text(const uint8_t *data, uint32_t length, uint8_t min_length,
                             char *out, uint32_t out_size);

/* ---- Names of wire codes ------------------------------------------------- */

/* HTTP request methods as the HTTP and FastCGI dissectors store them. */
typedef enum quon_http_method {
    QUON_HTTP_METHOD_UNKNOWN = 0,
    QUON_HTTP_METHOD_OPTIONS = 1,
    QUON_HTTP_METHOD_GET = 2,
    QUON_HTTP_METHOD_HEAD = 3,
    QUON_HTTP_METHOD_PATCH = 4,
    QUON_HTTP_METHOD_POST = 5,
    QUON_HTTP_METHOD_PUT = 6,
    QUON_HTTP_METHOD_DELETE = 7,
    QUON_HTTP_METHOD_TRACE = 8,
    QUON_HTTP_METHOD_CONNECT = 9,
    QUON_HTTP_METHOD_RPC_CONNECT = 10,
    QUON_HTTP_METHOD_RPC_IN_DATA = 11,
    QUON_HTTP_METHOD_RPC_OUT_DATA = 12,
    QUON_HTTP_METHOD_MKCOL = 13,
    QUON_HTTP_METHOD_MOVE = 14,
    QUON_HTTP_METHOD_COPY = 15,
    QUON_HTTP_METHOD_LOCK = 16,
    QUON_HTTP_METHOD_UNLOCK = 17,
    QUON_HTTP_METHOD_PROPFIND = 18,
    QUON_HTTP_METHOD_PROPPATCH = 19
} quon_http_method;

/* "GET", "POST", ...; "Unknown HTTP method" for 0 and ids above 19. */
const char *quon_http_method_name(uint32_t method);
/* The method id of a request line's first word, decided from as few
 * characters as tell the known methods apart (case-sensitive); 0 when none
 * fits, for NULL and for texts of 2 characters or less. */
uint32_t quon_parse_http_method(const char *text, uint16_t length);

/* Media flags of real-time flows. */
#define QUON_MEDIA_AUDIO 0x01
#define QUON_MEDIA_VIDEO 0x02
#define QUON_MEDIA_SCREEN_SHARING 0x04

/* "Audio, Video, Screen Sharing" style text of the flags in buf; "Unknown"
 * for 0. NULL when buf is NULL, size is below 2 or the text does not fit. */
char *quon_multimedia_types_text(char *buf, size_t size, uint8_t flags);

/* Name of an RTP payload type (low 8 bits); 126 and 127 are named by the EVS
 * codec mode. "Unknown" for unassigned and dynamic types. */
const char *quon_rtp_payload_type_name(uint32_t payload_type, uint32_t evs_mode);

/* Names of IKEv2 transform ids; "UNKNOWN" for ids not listed. */
const char *quon_ike_encryption_name(int16_t id);
const char *quon_ike_prf_name(int16_t id);
const char *quon_ike_integrity_name(int16_t id);
const char *quon_ike_dh_group_name(int16_t id);

/* @@END sketches-trees-names@@ */

/* @@SECTION domains@@ */

/* ---- Short-string coder ------------------------------------------------- */

/* Compresses text (length 0: up to its NUL; it stops at a NUL in any case)
 * into output. Returns the compressed length; 0 for an empty text or when the
 * result would not fit into output_size bytes. */
int quon_pack_short_string(const char *text, size_t length, uint8_t *output, size_t output_size);
/* Decompresses length bytes into output, NUL-terminated when there is room.
 * Returns the decompressed length, output_size + 1 when the output does not
 * fit, -1 for malformed input. Nothing past the input is read. */
int quon_unpack_short_string(const uint8_t *input, size_t length, char *output,
                             size_t output_size);

/* ---- Public-suffix list and domain classifier --------------------------- */

struct quon_module;

/* A map from domain names to class ids. Used with a module, it stores compact
 * keys built with the module's suffix list; adds and lookups must then pass
 * the same module. Names are case-insensitive. */
typedef struct quon_domain_classes quon_domain_classes;

/* NULL when allocation fails. */
quon_domain_classes *quon_domain_classes_create(void);
/* NULL is ignored. */
void quon_domain_classes_destroy(quon_domain_classes *classes);
/* 8 when the classifier exists, else 0 (its size in the memory statistics). */
uint32_t quon_domain_classes_footprint(const quon_domain_classes *classes);
/* Adds one domain (leading dots dropped) with its class id; an existing
 * entry gets the new id. A domain ending in '.' matches that label under
 * every public suffix (module form only). Returns 1, or 0 when nothing was
 * stored (NULL arguments, a domain over 255 characters, no key, no memory). */
int quon_domain_classes_add(struct quon_module *module, quon_domain_classes *classes,
                            uint32_t class_id, const char *domain);
/* Adds every line of a file (lines of up to 255 characters; empty lines and
 * lines starting with '#' are skipped). Returns the number of lines added; 0
 * when the file cannot be opened. */
int quon_domain_classes_load(struct quon_module *module, quon_domain_classes *classes,
                             uint32_t class_id, const char *path);
/* Classifies a host name by itself, its parent domains (never the last label
 * alone) and, with a module, its registrable domain's first label. 1 with the
 * class id stored on a hit, else 0 (the id is set to 0 first). Names ending
 * in ".arpa" or ".local" are never classified. */
int quon_domain_classes_lookup(struct quon_module *module, quon_domain_classes *classes,
                               uint64_t *class_id, const char *name);

/* Loads a file in the public suffix list format (its ICANN section) into the
 * module's suffix map, replacing the map it had. 0 loaded, -1 NULL module or
 * path or a load after the map's users were filled (the module is finalized,
 * its categories are switched in or its category classifier holds a host),
 * -2 the file cannot be opened, -3 the map cannot be created. */
int quon_load_suffix_list(struct quon_module *module, const char *path);
/* The longest known public suffix of a host name, as a pointer into it, with
 * its id (0 when not from the list: without a list, or when the last label is
 * unknown and so is its own suffix). NULL when an argument is NULL. */
const char *quon_known_suffix(struct quon_module *module, const char *name, uint16_t *id);
/* The registrable domain (the label before the public suffix and the suffix)
 * as a pointer into the name. The name itself without a suffix list, for
 * address literals and for names that are their own suffix. NULL for a NULL
 * module or name. */
const char *quon_registrable_domain(struct quon_module *module, const char *name);
/* A compact key for a host name in output (output_size bytes, 256 at every
 * call site of the library): the name's public suffix as its 2-byte id and
 * the rest packed or compressed. The same name always gives the same key.
 * Returns the key length; 0 for a name of output_size - 3 characters or
 * more. */
int quon_encode_domain_key(struct quon_module *module, const char *name, uint8_t *output,
                           size_t output_size);

/* @@END domains@@ */

/* @@SECTION engine@@ */

/* ---- Detection module --------------------------------------------------- */

/* The detection module: one per independent user of the library. Create it,
 * set knobs and load rule files, finalize it once, hand it packets, destroy
 * it. Its layout is private; quon_module_size() tells its size. */
typedef struct quon_module quon_module;

/* Caches that several modules share (the kinds whose scope knob is 1). */
typedef struct quon_global_context quon_global_context;

/* The host's per-flow record; its layout belongs to packet processing. */
struct quon_flow;

/* Version of the plug-in interface. */
#define QUON_API_VERSION 14832

/* Bit 0 of the module's flags: set as the last step of finalization. */
#define QUON_MODULE_FINALIZED 0x01

quon_global_context *quon_create_global_context(void);
/* Destroys every cache the context holds, then the context. NULL is ignored. */
void quon_destroy_global_context(quon_global_context *context);

/* A new module with every built-in protocol registered, or NULL on any
 * failure (nothing stays allocated then). The context may be NULL. */
quon_module *quon_create_module(quon_global_context *context);
/* 0 when done or already done; -1 for a NULL module or when a step could not
 * allocate what it needs. A failed finalization keeps failing: the module is
 * then fit only for destruction. */
int quon_finalize_initialization(quon_module *module);
/* Frees everything the module owns, then the module. NULL is ignored. */
void quon_destroy_module(quon_module *module);
size_t quon_module_size(void);

uint32_t quon_api_version(void);
/* "<version>-<commit count>-<short commit hash>", a static text. */
const char *quon_build_revision(void);
/* The crypto layer's version text (a static text). */
const char *quon_crypto_version(void);

/* Reserved entry points: they do not look at their arguments. */
void quon_reserved_release(quon_module *module);
void quon_reserved_reset(quon_module *module);
int quon_reserved_load(quon_module *module, const char *path);
int quon_reserved_query_a(quon_module *module, void *data);
int quon_reserved_query_b(quon_module *module, void *data);
int quon_reserved_query_c(quon_module *module, void *data);
int quon_reserved_query_d(quon_module *module, void *data);

/* ---- Protocol registry -------------------------------------------------- */

/* Bits of quon_protocol_entry.flags. */
#define QUON_PROTOCOL_CLEAR_TEXT 0x01
#define QUON_PROTOCOL_APP 0x02
#define QUON_PROTOCOL_CUSTOM 0x04
#define QUON_PROTOCOL_IP_LIST_LOADED 0x08
#define QUON_PROTOCOL_CARRIER 0x10

#define QUON_PORT_SPANS 5
/* Marker at the end of the built-in sub-protocol lists. */
#define QUON_SUBPROTOCOL_MARKER 65534
/* Ids of the built-in protocols are 0 .. QUON_BUILTIN_PROTOCOLS - 1. */
#define QUON_BUILTIN_PROTOCOLS 497

/* A default port range; first 0 means empty, a single port p is {p, p}.
 * flags: 0 for a built-in default, 1 for a range added by a rule file. */
typedef struct quon_port_span {
    uint16_t first;
    uint16_t last;
    uint8_t flags;
} quon_port_span;

/* One port of a default-port tree, ordered by port. */
typedef struct quon_port_node {
    uint16_t protocol_id;
    uint8_t flags; /* the protocol's custom flag OR'ed with its span's flags */
    uint16_t port;
} quon_port_node;

/* Master first, then the application protocol; 0 means unknown. */
typedef struct quon_protocol_pair {
    uint16_t master;
    uint16_t app;
} quon_protocol_pair;

/* One registry entry per protocol id; an empty name means the id is free. */
typedef struct quon_protocol_entry {
    char name[32];
    uint32_t category;
    uint8_t flags;             /* QUON_PROTOCOL_* bits */
    uint16_t *sub_protocols;   /* protocols whose dissectors are also tried */
    uint32_t sub_protocol_count;
    uint16_t id;               /* equal to the entry's index */
    uint16_t dissector_index;  /* QUON_NO_DISSECTOR when none registered */
    quon_port_span tcp_ports[QUON_PORT_SPANS];
    quon_port_span udp_ports[QUON_PORT_SPANS];
    uint32_t breed;
    uint32_t level;
} quon_protocol_entry;

/* dissector_index of a protocol that no dissector handles. */
#define QUON_NO_DISSECTOR 0xFFFF

/* ---- Dissectors --------------------------------------------------------- */

typedef uint32_t quon_selection_mask;
#define QUON_SELECT_IPV4 0x001u
#define QUON_SELECT_TCP 0x002u
#define QUON_SELECT_UDP 0x004u
#define QUON_SELECT_TCP_OR_UDP 0x008u
#define QUON_SELECT_PAYLOAD 0x010u
#define QUON_SELECT_NO_RETRANSMISSION 0x020u
#define QUON_SELECT_IPV6 0x040u
#define QUON_SELECT_IPV4_OR_IPV6 0x080u
#define QUON_SELECT_ANY_TRANSPORT 0x100u

typedef void (*quon_dissector_fn)(quon_module *module, struct quon_flow *flow);

typedef struct quon_dissector_entry {
    char name[16];
    quon_dissector_fn fn;
    quon_selection_mask mask;
    uint16_t index;          /* position in the module's dissector array */
    uint16_t first_protocol; /* first enabled protocol of the registration */
} quon_dissector_entry;

/* Registers (or leaves alone) one protocol id. The first registration of an
 * id wins; a second one under another name prints a message. 0, or -1 when
 * the id is 65535 or more or the registry cannot grow. */
int quon_set_proto_defaults(quon_module *module, uint8_t clear_text, uint8_t app_protocol,
                            uint32_t breed, uint32_t id, const char *name, uint32_t category,
                            uint32_t level, const quon_port_span tcp[5],
                            const quon_port_span udp[5], uint8_t custom, uint8_t carrier);
/* Attaches the ids that follow, up to the first -1, as the protocol's
 * sub-protocol list. */
void quon_set_subprotocols(quon_module *module, int protocol_id, ...);
void quon_make_port_ranges(quon_port_span spans[5], uint16_t first1, uint16_t last1,
                           uint16_t first2, uint16_t last2, uint16_t first3, uint16_t last3,
                           uint16_t first4, uint16_t last4, uint16_t first5, uint16_t last5);
void quon_make_ports(quon_port_span spans[5], uint16_t port1, uint16_t port2, uint16_t port3,
                     uint16_t port4, uint16_t port5);

/* Inserts the ports of one span into a default-port tree, one node per
 * port. A port already in the tree passes to protocol_id (flags OR'ed in)
 * and ends the span there: its later ports are not inserted. */
void quon_add_default_ports(const quon_port_span *span, uint16_t protocol_id, uint8_t custom,
                            quon_tree_node **tree);

/* The registry array, indexed by id (NULL for a NULL module). */
quon_protocol_entry *quon_protocol_table(quon_module *module);
bool quon_protocol_id_valid(const quon_module *module, uint16_t id);
quon_protocol_entry *quon_protocol_entry_by_id(quon_module *module, uint16_t id);
/* Lowest id whose name matches case-insensitively; 0 when none. */
uint16_t quon_protocol_id_by_name(const quon_module *module, const char *name);
/* "Master.App" -> app << 16 | master; "Name" -> its id; 0 when the part
 * after the dot is unknown. */
uint32_t quon_protocol_pair_by_name(const quon_module *module, const char *text);
/* The number of registered protocols once finalized, else 0. */
uint32_t quon_protocol_count(const quon_module *module);
bool quon_protocol_is_custom(const quon_module *module, uint16_t id);
bool quon_protocol_enabled(const quon_module *module, int id);
bool quon_protocol_monitored(const quon_module *module, int id);
/* Custom ids map to the id their rule gave them; others stay. */
uint16_t quon_external_protocol_id(const quon_module *module, uint16_t id);
void quon_set_custom_protocol_user_id(quon_module *module, uint16_t custom_id, uint16_t user_id);
uint16_t quon_internal_protocol_id(const quon_module *module, uint16_t user_id);
void quon_set_protocol_breed(quon_module *module, uint16_t id, uint32_t breed);
void quon_set_protocol_category(quon_module *module, uint16_t id, uint32_t category);
uint32_t quon_protocol_level(const quon_module *module, uint16_t id);
bool quon_protocol_is_carrier(const quon_module *module, uint16_t id);
bool quon_protocol_is_dns(const quon_module *module, uint16_t id);
bool quon_protocol_is_network(const quon_module *module, uint16_t id);
/* pair: master in the low half, application in the high half. */
bool quon_protocol_is_encrypted(const quon_module *module, uint32_t pair);
/* Folds a pair whose halves say the same thing; true when rewritten. */
bool quon_normalize_protocol_pair(const quon_module *module, quon_protocol_pair *pair);
/* 1 TCP, 2 UDP, 3 either, 0 none or not finalized. */
int quon_protocol_dissector_transport(const quon_module *module, uint16_t id);

/* ==== Knobs, flow records, risk table ==================================== */

typedef struct quon_flow quon_flow;
typedef struct quon_config quon_config;

/* ---- Configuration knobs ------------------------------------------------ */

/* Knob values are texts. Every set happens before finalization. */

/* 0 set; -1 missing module, parameter or value; -2 no such knob; -3 value
 * refused; -4 module already finalized; -5 the knob's check refused it.
 * protocol NULL (or the text "NULL") addresses the global knobs. */
int quon_set_config(quon_module *module, const char *protocol, const char *parameter,
                    const char *value);
/* The number as "%llu", then quon_set_config. */
int quon_set_config_number(quon_module *module, const char *protocol, const char *parameter,
                           unsigned long long value);
/* The knob's value as text in buffer (always terminated), or NULL for missing
 * arguments, size <= 0, no such knob, or a mask knob that names nothing. */
char *quon_read_config(quon_module *module, const char *protocol, const char *parameter,
                       char *buffer, int size);
/* One line per knob with its value, default and range. Returns 0. */
int quon_print_config(quon_module *module, FILE *stream);
/* Allocates the record's bit masks and applies every knob's default. 0, or
 * -1 when a mask cannot be allocated. */
int quon_apply_config_defaults(quon_config *config, uint16_t protocol_count);
/* Releases what the record owns (its bit masks). */
void quon_release_config(quon_config *config);
/* Check of the lru.<kind>.scope knobs: a shared cache needs a global context;
 * without one the field is reset to 0 and -1 is returned. */
int quon_check_lru_scope(quon_module *module, void *field, const char *protocol,
                         const char *parameter);
/* A risk named by its decimal id (1..60), its short name ("url_possible_xss")
 * or its code name ("QUON_URL_POSSIBLE_XSS"); 0 when none. */
uint32_t quon_risk_id_by_name(const char *text);
/* A protocol named by its decimal id (1 .. internal count - 1) or its
 * registry name (any case); 0 when none. */
uint16_t quon_knob_protocol_id(quon_module *module, const char *text);

/* ---- Flow risks: ids, severities, the risk table ------------------------ */

typedef enum quon_risk {
    QUON_NO_RISK = 0,
    QUON_URL_POSSIBLE_XSS = 1,
    QUON_URL_POSSIBLE_SQL_INJECTION = 2,
    QUON_URL_POSSIBLE_RCE_INJECTION = 3,
    QUON_BINARY_APPLICATION_TRANSFER = 4,
    QUON_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT = 5,
    QUON_TLS_SELFSIGNED_CERTIFICATE = 6,
    QUON_TLS_OBSOLETE_VERSION = 7,
    QUON_TLS_WEAK_CIPHER = 8,
    QUON_TLS_CERTIFICATE_EXPIRED = 9,
    QUON_TLS_CERTIFICATE_MISMATCH = 10,
    QUON_HTTP_SUSPICIOUS_USER_AGENT = 11,
    QUON_NUMERIC_IP_HOST = 12,
    QUON_HTTP_SUSPICIOUS_URL = 13,
    QUON_HTTP_SUSPICIOUS_HEADER = 14,
    QUON_TLS_NOT_CARRYING_HTTPS = 15,
    QUON_SUSPICIOUS_DGA_DOMAIN = 16,
    QUON_MALFORMED_PACKET = 17,
    QUON_SSH_OBSOLETE_CLIENT_VERSION_OR_CIPHER = 18,
    QUON_SSH_OBSOLETE_SERVER_VERSION_OR_CIPHER = 19,
    QUON_SMB_INSECURE_VERSION = 20,
    QUON_MISMATCHING_PROTOCOL_WITH_IP = 21,
    QUON_UNSAFE_PROTOCOL = 22,
    QUON_DNS_SUSPICIOUS_TRAFFIC = 23,
    QUON_TLS_MISSING_SNI = 24,
    QUON_HTTP_SUSPICIOUS_CONTENT = 25,
    QUON_RISKY_ASN = 26,
    QUON_RISKY_DOMAIN = 27,
    QUON_MALICIOUS_FINGERPRINT = 28,
    QUON_MALICIOUS_SHA1_CERTIFICATE = 29,
    QUON_DESKTOP_OR_FILE_SHARING_SESSION = 30,
    QUON_TLS_UNCOMMON_ALPN = 31,
    QUON_TLS_CERT_VALIDITY_TOO_LONG = 32,
    QUON_TLS_SUSPICIOUS_EXTENSION = 33,
    QUON_TLS_FATAL_ALERT = 34,
    QUON_SUSPICIOUS_ENTROPY = 35,
    QUON_CLEAR_TEXT_CREDENTIALS = 36,
    QUON_DNS_LARGE_PACKET = 37,
    QUON_DNS_FRAGMENTED = 38,
    QUON_INVALID_CHARACTERS = 39,
    QUON_POSSIBLE_EXPLOIT = 40,
    QUON_TLS_CERTIFICATE_ABOUT_TO_EXPIRE = 41,
    QUON_PUNYCODE_IDN = 42,
    QUON_ERROR_CODE_DETECTED = 43,
    QUON_HTTP_CRAWLER_BOT = 44,
    QUON_ANONYMOUS_SUBSCRIBER = 45,
    QUON_UNIDIRECTIONAL_TRAFFIC = 46,
    QUON_HTTP_OBSOLETE_SERVER = 47,
    QUON_PERIODIC_FLOW = 48,
    QUON_MINOR_ISSUES = 49,
    QUON_TCP_ISSUES = 50,
    QUON_UNRESOLVED_HOSTNAME = 51,
    QUON_TLS_ALPN_SNI_MISMATCH = 52,
    QUON_MALWARE_HOST_CONTACTED = 53,
    QUON_BINARY_DATA_TRANSFER = 54,
    QUON_PROBING_ATTEMPT = 55,
    QUON_OBFUSCATED_TRAFFIC = 56,
    QUON_SLOW_DOS = 57,
    QUON_NON_PQC = 58,
    QUON_AI_INFERENCE_TRAFFIC = 59,
    QUON_NON_PQC_FLOW = 60,
    /* One past the last risk: the end row of the table and the "unknown"
     * answer of name lookups. */
    QUON_MAX_RISK = 61
} quon_risk;

typedef enum quon_severity {
    QUON_SEVERITY_LOW = 1,
    QUON_SEVERITY_MEDIUM = 2,
    QUON_SEVERITY_HIGH = 3,
    QUON_SEVERITY_SEVERE = 4,
    QUON_SEVERITY_CRITICAL = 5,
    QUON_SEVERITY_EMERGENCY = 6
} quon_severity;

/* One row per risk id 0..60 plus the end row (id 61). */
typedef struct quon_risk_info {
    uint32_t risk;         /* quon_risk */
    uint32_t severity;     /* quon_severity */
    uint32_t client_share; /* percent of the score that goes to the client */
} quon_risk_info;

/* The row of a risk id; ids past the table give the end row. */
const quon_risk_info *quon_get_risk_info(uint32_t risk);

/* ---- Flow records and classification results ---------------------------- */

typedef enum quon_flow_state {
    QUON_FLOW_CLASSIFYING = 0, /* nothing settled */
    QUON_FLOW_CLASSIFIED = 1,  /* a protocol has been recorded */
    QUON_FLOW_MONITORING = 2,  /* a dissector keeps watching; no changes */
    QUON_FLOW_DONE = 3         /* end-of-classification checks have run */
} quon_flow_state;

#define QUON_STACK_DEPTH 8

/* Protocols recorded for a flow, bottom first. */
typedef struct quon_protocol_stack {
    uint16_t ids[QUON_STACK_DEPTH];
    uint16_t count;
} quon_protocol_stack;

/* Optional per-packet hints from the host. */
typedef struct quon_input_info {
    /* 1 the packet comes from the side that opened the flow, 2 from the
     * other side, 0 unknown (the tracker then writes 1 or 2 here). */
    uint8_t initiator;
    /* 1: take the TCP handshake as seen; non-zero: do not follow it. */
    uint8_t handshake_seen;
} quon_input_info;

/* What packet processing and giving up return. Protocol ids are external
 * ids (custom protocols appear under the ids their rules gave). */
typedef struct quon_classification {
    uint16_t master;
    uint16_t app;
    quon_protocol_stack stack; /* entries past count are 0 */
    uint16_t protocol_by_ip;
    uint32_t category;
    uint32_t breed;
    uint16_t fpc_master;
    uint16_t fpc_app;
    uint32_t fpc_confidence;
    void *ip_category_data;
    uint32_t state; /* quon_flow_state */
} quon_classification;

/* Bytes a host allocates, zero-filled, for each flow. */
size_t quon_flow_size(void);
void quon_clear_flow_protocol(quon_flow *flow);
uint16_t quon_flow_master_protocol(const quon_flow *flow);
uint16_t quon_flow_app_protocol(const quon_flow *flow);
uint32_t quon_flow_category(const quon_flow *flow);
/* Writes master, app and category; other fields are left alone. */
void quon_flow_protocols(const quon_flow *flow, quon_classification *out);
quon_classification quon_build_classification(quon_module *module, const quon_flow *flow);
bool quon_classification_is_known(const quon_classification *classification);

/* Pairs packed into a u32: master in the low half, application in the high. */
static inline uint32_t quon_pack_pair(uint16_t master, uint16_t app) {
    return (uint32_t)master | ((uint32_t)app << 16);
}
bool quon_pair_contains(uint32_t pair, uint16_t id);
bool quon_pair_is_unknown(uint32_t pair);
/* strict: equal pairs. Otherwise: a non-zero half of b occurs in a. */
bool quon_pair_matches(uint32_t a, uint32_t b, bool strict);
uint16_t quon_pair_master_or_app(uint32_t pair);
uint16_t quon_pair_app_or_master(uint32_t pair);
/* "master.app" when both are set and differ, else the one id. Returns buf. */
char *quon_pair_ids_text(uint32_t pair, char *buf, size_t size);

void quon_stack_reset(quon_protocol_stack *stack);
bool quon_stack_contains(const quon_protocol_stack *stack, uint16_t id);
/* Some entry is a TLS-family protocol (POPS, SMTPS, DTLS, IMAPS, TLS, QUIC,
 * FTPS). */
bool quon_stack_is_encrypted(const quon_protocol_stack *stack);
/* Some entry is HTTP, HTTP_Connect or HTTP_Proxy. */
bool quon_stack_is_tunnel(const quon_protocol_stack *stack);
/* The protocol that carries the flow, looking through TLS and SRTP. */
uint16_t quon_stack_lower(const quon_protocol_stack *stack);
/* The protocol that best names the application. */
uint16_t quon_stack_app(const quon_protocol_stack *stack);

/* ==== end of knobs, flow records, risk table ============================= */

/* ==== Rule, configuration and list files ================================= */

/* Every loader changes a module before finalization only: afterwards it says
 * so and returns -1. Path forms print "Unable to open file %s [%s]" when the
 * file cannot be opened. */

/* Protocols file: one rule a line ('#' starts a comment line), lines of any
 * length, each applied with quon_apply_protocol_rule. 0; -1 bad arguments or
 * a file that cannot be opened; -2 no memory. */
int quon_read_protocol_rules_file(quon_module *module, const char *path);
int quon_read_protocol_rules_stream(quon_module *module, FILE *stream);
/* One rule line, cut up in place: "rule,rule,...@Protocol[=id][,cat=N]
 * [,breed=N]" (rules tcp:, udp:, ip:, ipv6:, host:, ja4:, quonfp:, url:),
 * or a global "trusted_issuer_dn:DN", "ip_risk_mask:ADDRESS=MASK",
 * "ipv6_risk_mask:[ADDRESS]=MASK" or "host_risk_mask:HOST=MASK". A protocol
 * the registry does not know is created as a custom one. */
void quon_apply_protocol_rule(quon_module *module, char *line);
/* Configuration file: "parameter,value" or "protocol,parameter,value" lines
 * for quon_set_config. 0; -1 bad arguments; -2 a line with a missing field;
 * else the first failing setting's code (-3 also for files that include
 * each other too deeply). Lines with another number of commas are reported
 * and skipped. */
int quon_load_config_file(quon_module *module, FILE *stream);
/* Address list of one protocol: "address[/len][:port]" lines, IPv6 when the
 * line holds ':'. Rows added, minus the number of bad lines when there were
 * any, -1 when the file cannot be opened. The stream form gives 0 without a
 * module or stream. */
int quon_load_protocol_address_file(quon_module *module, const char *path, uint16_t protocol);
int quon_load_protocol_address_stream(quon_module *module, FILE *stream, uint16_t protocol);
/* Every "<protocol id>_<name>.list" of a directory, with
 * quon_load_protocol_address_file. Files loaded, minus the number of files
 * that failed when any did; -1 bad arguments or a directory that cannot be
 * opened. */
int quon_load_ip_list_dir(quon_module *module, const char *directory);
/* Risky domains, one a line, into the module's risky-domain automaton, which
 * is compiled at the end of the first list: a second list adds nothing.
 * Names accepted; -1 bad arguments or a file that cannot be opened. */
int quon_load_risky_domains(quon_module *module, const char *path);
int quon_load_risky_domains_stream(quon_module *module, FILE *stream);
/* Malicious JA4C fingerprints, one a line (anything from a ',' on is
 * ignored). Fingerprints added; -1 bad arguments, a file that cannot be
 * opened or no map. */
int quon_load_ja4c_list(quon_module *module, const char *path);
int quon_load_ja4c_list_stream(quon_module *module, FILE *stream);
/* Malicious certificate SHA-1 fingerprints: the 40 hexadecimal digits of a
 * line, or those between its first and second ','. Fingerprints added; the
 * same failures. */
int quon_load_cert_sha1_list(quon_module *module, const char *path);
int quon_load_cert_sha1_list_stream(quon_module *module, FILE *stream);
/* Risk mask (the risks kept) of an address, "a.b.c.d[/len]" or
 * "[v6][/len]". 0; -1 an address that does not parse or no memory; -2 an
 * empty text or no table. */
int quon_add_ip_risk_mask(quon_module *module, const char *text, uint64_t mask);
/* A certificate issuer whose certificates raise no self-signed risk; a DN in
 * double quotes ends at the closing quote (127 characters at most). 0; -1 no
 * text; -2 or -3 no memory. */
int quon_add_trusted_issuer_dn(quon_module *module, const char *dn);

/* ==== end of rule, configuration and list files ========================== */

/* ==== Flow risks ========================================================== */

/* Raising and clearing. Risk ids outside 1..63 are ignored. */

/* Nothing for a NULL flow or a risk the flow_risk knobs disabled; otherwise
 * quon_store_risk. text may be NULL. */
void quon_raise_risk(quon_module *module, quon_flow *flow, uint32_t risk, const char *text);
/* Sets the risk's bit (unless the flow's host exceptions forbid it) and keeps
 * the text as its note: at most 8 notes; a second text for a risk is
 * appended as "old;new" (at most 1,023 characters) unless the old note
 * already contains it; the entropy note is never changed. */
void quon_store_risk(quon_module *module, quon_flow *flow, uint32_t risk, const char *text);
/* Clears the bit and, when texts are kept for the risk, its note. */
void quon_clear_risk(quon_module *module, quon_flow *flow, uint32_t risk);
bool quon_has_risk(const quon_flow *flow, uint32_t risk);
/* The two flow_risk knob masks: the risk may be raised / keeps its text. */
bool quon_risk_enabled(const quon_module *module, uint32_t risk);
bool quon_risk_info_enabled(const quon_module *module, uint32_t risk);

/* Names, descriptions, severities, scores. */

/* "QUON_TCP_ISSUES" for 50, "Unknown risk" for ids past the table. */
const char *quon_risk_code_name(uint32_t risk);
/* The id whose code name equals text exactly; QUON_MAX_RISK when none. */
uint32_t quon_risk_by_code_name(const char *text);
/* The description; for 0 and ids past 60 the id as decimal text in a
 * per-thread buffer that the next call overwrites. */
const char *quon_risk_description(uint32_t risk);
/* "Low" .. "Emergency"; "" for other values. */
const char *quon_severity_name(uint32_t severity);
/* Low 10, Medium 50, High 100, Severe 150, Critical 200, Emergency 250;
 * 0 for other values. */
uint16_t quon_severity_score(uint32_t severity);
/* Sum of the scores of the set risks (bits 0..60); each risk's score is split
 * by its client share (client = score * share / 100, server the rest). Either
 * out pointer may be NULL. */
uint16_t quon_risk_score(uint64_t risks, uint16_t *client, uint16_t *server);
/* One line per risk 1..60 with code name, description, severity and scores;
 * NULL writes to standard output. */
void quon_dump_risk_table(FILE *stream);

/* Notes as one text: sorted by decreasing risk id, joined by ';' (json
 * false) or as a JSON object from risk id to text (json true); cut to
 * size - 1 characters and terminated. NULL when the flow has no notes or
 * the buffer is unusable. */
char *quon_risk_notes_text(const quon_flow *flow, char *buffer, size_t size, bool json);

/* The "flow_risk" object of a flow's JSON: per set risk, keyed by its id,
 * "risk", "severity" and "risk_score". Nothing for 0. 0, or -1 when the
 * serializer refused a write. */
int quon_risk_json(quon_serializer *serializer, uint64_t risks);
/* The "risk_score" object with "total", "client" and "server" of the given
 * risks. Nothing for 0. */
int quon_risk_score_json(quon_serializer *serializer, uint64_t risks);

/* Exceptions: risk masks by host name and by address. */

/* Applies the host and address masks once each (host only once a host name
 * exists) and drops the risks they forbid. Nothing while no risk is set. */
void quon_apply_risk_exceptions(quon_module *module, quon_flow *flow);
/* True when a host risk-mask pattern matches host; with a flow, its mask is
 * ANDed into the flow's exception mask. */
bool quon_host_risk_mask(quon_module *module, quon_flow *flow, const char *host);
/* ANDs the mask of the longest address risk-mask prefix holding address
 * into the flow's exception mask; no prefix changes nothing. The flow's
 * family picks the IPv4 or the IPv6 table. */
void quon_ip_risk_mask(quon_module *module, quon_flow *flow, const quon_ip_address *address);

typedef enum quon_risk_exception_kind {
    QUON_RISK_EXCEPTION_HOST = 0,   /* value: host name */
    QUON_RISK_EXCEPTION_ISSUER = 1, /* value: certificate issuer DN */
    QUON_RISK_EXCEPTION_IPV4 = 2    /* value: dotted-quad IPv4 address */
} quon_risk_exception_kind;

typedef struct quon_risk_exception_item {
    uint32_t kind; /* quon_risk_exception_kind */
    const char *value;
} quon_risk_exception_item;

/* True when any item is covered by an exception: a host with a risk-mask
 * pattern, a trusted issuer, an IPv4 address whose mask is not all ones. */
bool quon_risk_exception_match(quon_module *module, uint32_t count,
                               const quon_risk_exception_item *items);
/* Exact comparison against the trusted issuer DNs. */
bool quon_is_trusted_issuer(quon_module *module, const char *issuer);

/* Checks. */

/* The end-of-classification checks: refused connections, slow handshakes,
 * probing, a protocol on a port not its own, a protocol that does not match
 * its server address; then the flow is done (unless monitored). Runs its
 * checks even when called twice. */
void quon_check_flow_risks(quon_module *module, quon_flow *flow);
/* Unidirectional traffic: made once, when the flow is given up or reaches
 * its packet limit, since a flow classified on its first packet may still
 * be answered. Broadcast, multicast and one-way protocols are exempt. */
void quon_check_unidirectional_traffic(quon_module *module, quon_flow *flow);
/* Raises or clears the suspicious-entropy risk from the flow's payload
 * entropy. */
void quon_check_entropy_risk(quon_module *module, quon_flow *flow);
/* "Entropy: %.3f (<class>?)" into buffer; returns buffer. */
char *quon_entropy_text(char *buffer, size_t size, float entropy);
/* Tests the decoded query values of url for script and SQL injection. On a
 * hit raises the matching risk on flow (when given) and returns its id
 * (QUON_URL_POSSIBLE_XSS or QUON_URL_POSSIBLE_SQL_INJECTION); otherwise
 * QUON_HTTP_SUSPICIOUS_URL when url holds "..", else 0. */
uint32_t quon_check_url(quon_module *module, quon_flow *flow, const char *url);
/* The desktop-sharing risk with "Found AnyDesk" when protocol is AnyDesk. */
void quon_raise_anydesk_risk(quon_module *module, quon_flow *flow, uint16_t protocol);

/* Common TLS ALPN values. */

/* Adds the common ALPN texts to the module's ALPN automaton (before it is
 * compiled). Returns the number added, -1 without a module or automaton. */
int quon_load_common_alpns(quon_module *module);
/* The text (length bytes) is one of the common ALPN values. */
bool quon_is_common_alpn(quon_module *module, const char *text, size_t length);

/* "Expected on port 443" for a protocol's five default spans of one
 * transport: built-in spans only, up to the first empty one, within the
 * 64-byte out buffer. */
void quon_expected_ports_text(const quon_port_span spans[5], char out[64]);

/* ==== end of flow risks =================================================== */

/* ==== Dissector dispatch, packet parsing, flow tracking ================== */

/* ---- Dissector registration and dispatch -------------------------------- */

/* Registers one dissector for `count` protocol ids (int arguments). Only
 * enabled ids count; a registration without any adds nothing, and one for a
 * protocol that already has a dissector only replaces that callback. Called
 * by the registration functions during finalization. */
void quon_add_dissector(const char *name, quon_module *module, quon_dissector_fn fn,
                        quon_selection_mask mask, int count, ...);
/* The two passes that build the four dispatch lists: counting only, then
 * filling the block finalization allocated from the counts. */
void quon_split_dissector_lists(quon_module *module, bool count_only);
/* Calls the hinted (or guessed) protocol's dissector first, then the list's
 * entries whose mask the packet's mask holds, until one sets the
 * application; then the sub-protocol dissectors of the result. Returns the
 * number of calls. */
uint32_t quon_run_dissectors(quon_module *module, quon_flow *flow, quon_selection_mask mask,
                             const quon_dissector_entry *list, uint32_t count);
uint32_t quon_run_other_dissectors(quon_module *module, quon_flow *flow,
                                   const quon_selection_mask *mask);
uint32_t quon_run_subprotocol_dissectors(quon_module *module, quon_flow *flow,
                                         quon_selection_mask mask, uint16_t protocol_id);
/* A dissector gives up on the flow: it is never called for it again. The
 * place arguments are for diagnostics. */
void quon_mark_dissector_excluded(quon_module *module, quon_flow *flow, uint16_t index,
                                  const char *file, const char *function, int line);
bool quon_dissector_excluded(const quon_flow *flow, uint16_t index);

/* ---- Plug-ins ------------------------------------------------------------ */

/* Loads the shared objects "*.so" of a directory (names starting with '.'
 * are skipped) whose "PluginEntryFctn" returns a descriptor of this API
 * version; at most 31 per module. The directory is trusted code: whatever it
 * holds runs inside the host. Returns the number loaded, or minus the number
 * of candidates that failed; -1 for a missing module or path or a directory
 * that cannot be opened. */
int quon_load_plugins(quon_module *module, const char *directory);
/* Closes every loaded shared object, in load order. Flows holding plug-in
 * data must be released before (module destruction calls this first). */
void quon_unload_plugins(quon_module *module);
/* Calls every loaded plug-in's module hook in load order; 0. */
int quon_run_plugin_hooks(quon_module *module);

/* ---- Protocol dump and option listing ------------------------------------ */

/* Finalizes the module when needed, then writes one line per protocol: id,
 * external id, name, transport, "X" unless an application protocol, breed,
 * category, UDP and TCP default ports ("-" when none), custom flag. */
void quon_write_protocol_table(quon_module *module, FILE *stream);
/* Option lines for user interfaces: kind 0 protocols, 1 categories, 2
 * risks; any other kind writes a warning line. */
void quon_print_options(int kind, FILE *stream);
/* Appends the used spans ("%d," or "%d-%d,") to a zeroed 128-byte buffer,
 * drops the last ',' and returns the buffer. */
char *quon_ports_text(char buffer[128], const quon_port_span spans[5]);

/* ---- Packet parsing ----------------------------------------------------- */

/* Finds the transport header of an IP packet: 0 with its start, length and
 * IP protocol number, 1 when the packet is not usable (short, malformed, a
 * later fragment). Flag bit 0 refuses IPv6, bit 1 IPv4; out pointers may be
 * NULL. The module may be NULL. */
int quon_locate_l4(quon_module *module, const uint8_t *packet, uint16_t length,
                   const uint8_t **l4, uint16_t *l4_length, uint8_t *protocol, uint8_t flags);
int quon_find_l4(const uint8_t *packet, uint16_t length, const uint8_t **l4,
                 uint16_t *l4_length, uint8_t *protocol, uint8_t flags);
bool quon_ipv4_header_valid(quon_module *module, const uint8_t *header, uint16_t length);
/* Steps over IPv6 extension headers; `remaining` is the captured length
 * after the fixed header. 0 when an upper-layer header was reached, 1 for a
 * malformed chain, a later fragment or "no next header". */
int quon_walk_ipv6_extensions(uint16_t remaining, const uint8_t **l4, uint16_t *l4_length,
                              uint8_t *next_header);
/* Splits the current payload into CR LF lines and fills the header slots,
 * once per packet. */
void quon_parse_packet_lines(quon_module *module, quon_flow *flow);
/* Fills the header slot of the line being completed (index line_count). */
void quon_classify_header_line(quon_module *module);
/* The flow's server address is a broadcast or multicast address. */
bool quon_flow_to_broadcast(const quon_flow *flow);

/* ---- Flow tracking ------------------------------------------------------ */

bool quon_packet_from_initiator(const quon_module *module, const quon_flow *flow);
bool quon_packet_from_responder(const quon_module *module, const quon_flow *flow);
/* True for a flow that is not TCP; for TCP, SYN, SYN+ACK and ACK were seen. */
bool quon_tcp_handshake_seen(const quon_flow *flow);
/* Time of the flow's latest packet in seconds; 0 for NULL. */
uint64_t quon_flow_time_seconds(const quon_flow *flow);

/* ==== end of dissector dispatch, packet parsing, flow tracking =========== */

/* ==== Packet processing, flow release, flow strings ===================== */

/* How a classification was reached. */
typedef enum quon_confidence {
    QUON_CONFIDENCE_UNKNOWN = 0,
    QUON_CONFIDENCE_MATCH_BY_PORT = 1,
    QUON_CONFIDENCE_VEXL = 2,
    QUON_CONFIDENCE_DPI_PARTIAL = 3,
    QUON_CONFIDENCE_DPI_PARTIAL_CACHE = 4,
    QUON_CONFIDENCE_DPI_CACHE = 5,
    QUON_CONFIDENCE_DPI = 6,
    QUON_CONFIDENCE_MATCH_BY_IP = 7,
    QUON_CONFIDENCE_DPI_AGGRESSIVE = 8,
    QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE = 9
} quon_confidence;

/* ---- Packet processing -------------------------------------------------- */

/* Classifies one packet of a flow. packet starts at the IP header; time_ms
 * is the packet's time; info may be NULL. A NULL module or flow, or a module
 * not finalized, gives a zeroed classification; a flow that is done is only
 * reported. */
quon_classification quon_classify_packet(quon_module *module, quon_flow *flow,
                                         const uint8_t *packet, uint16_t length,
                                         uint64_t time_ms, quon_input_info *info);
/* Records a classification: normalises the pair (an application of 0 takes
 * the master; a master equal to the application is dropped), applies the
 * address-guess rewrites, raises the protocol's risks and updates the
 * protocol stack. Refused (with a message) while the flow is monitored. */
void quon_set_flow_protocol(quon_module *module, quon_flow *flow, uint16_t app_id,
                            uint16_t master_id, quon_confidence confidence);
/* Sets the application and keeps the flow's master (or its current
 * application as master when it has no master). */
void quon_set_flow_app_protocol(quon_module *module, quon_flow *flow, uint16_t app_id,
                                quon_confidence confidence);
/* Category and breed of a classified flow. */
void quon_fill_flow_category(quon_module *module, quon_flow *flow);
/* Turns a flow on the STUN ports 3478..3481 into a Teams call over master
 * and remembers the far endpoint in the msteams cache. */
void quon_set_teams_call(quon_module *module, quon_flow *flow, uint16_t master_id);

/* Payload tests of packet processing, on one payload. */

/* Looks like the first bytes of a fully encrypted stream: about half of
 * the bits set, not starting with printable text, no printable run of 20
 * and at most half printable bytes. */
bool quon_payload_looks_fully_encrypted(const uint8_t *payload, uint16_t length);
/* Bit 0: a PE executable, bit 1: an ELF binary, bit 2: a script with "#!". */
#define QUON_PAYLOAD_PE 0x01u
#define QUON_PAYLOAD_ELF 0x02u
#define QUON_PAYLOAD_SCRIPT 0x04u
uint32_t quon_payload_executable_kind(const uint8_t *payload, uint16_t length);

/* ---- Flow release and flow strings -------------------------------------- */

/* Frees everything the flow holds, not the record. NULL does nothing; a
 * second call finds nothing left. */
void quon_release_flow_data(quon_flow *flow);
/* quon_release_flow_data, then the record through the flow-free hook (or
 * quon_release_memory without one). */
void quon_release_flow(quon_flow *flow);
/* quon_release_flow_data, then the record through quon_release_memory. */
void quon_dispose_flow(quon_flow *flow);
/* Only the risk notes, the reassembly records, the payload track, the host
 * name and the TLS reassembly state. */
void quon_release_flow_common(quon_flow *flow);
/* quon_release_flow_common, then the record through quon_release_memory:
 * for flows that hold nothing else. */
void quon_free_flow(quon_flow *flow);

/* Bits of quon_set_flow_host_name's flags. */
#define QUON_HOST_LOWER_CASE 0x01    /* A-Z to a-z */
#define QUON_HOST_PRINTABLE 0x02     /* TAB to blank, other non-printable to '?' */
#define QUON_HOST_TRIM_BLANKS 0x04   /* trailing blanks removed */
#define QUON_HOST_REMOVE_PORT 0x08   /* a trailing ":port" removed */
/* Replaces the flow's host name by a copy of text (cut at its first NUL)
 * normalised by flags. The stored text, or NULL when text is NULL or empty
 * (the old name stays) or the copy fails (the flow has no name then). */
char *quon_set_flow_host_name(quon_flow *flow, const char *text, size_t length, int flags);
/* Keeps the flow's first user agent: the stored copy, or NULL when one was
 * already kept, length is 0 or memory ran out. */
char *quon_set_flow_user_agent(quon_flow *flow, const char *text, size_t length);

/* A pointer of the host's own, kept with the module and never used by it. */
void quon_attach_user_data(quon_module *module, void *user_data);
void *quon_fetch_user_data(quon_module *module);

/* ==== end of packet processing, flow release, flow strings =============== */

/* ==== Guessing, address lookups and address lists ======================== */

/* How the first packet classified a flow (the classification's fpc). */
typedef enum quon_fpc_confidence {
    QUON_FPC_UNKNOWN = 0,
    QUON_FPC_IP_ADDRESS = 1,
    QUON_FPC_DNS = 2,
    QUON_FPC_DPI = 3,
    QUON_FPC_CUSTOM_RULE = 4
} quon_fpc_confidence;

/* ---- Giving up and guessing --------------------------------------------- */

/* Gives up on the flow: the final guess (a dissector's hint, the caches of
 * earlier flows, then the first-packet guesses as dpi.guess_on_giveup and
 * dpi.guess_ip_before_port allow), then the flow's classification. Zeroed
 * for a NULL module or flow. */
quon_classification quon_give_up(quon_module *module, quon_flow *flow);
/* A guess for traffic the host never handed over, or a flow that ended
 * unclassified. Addresses and ports in host order; flow may be NULL. Master,
 * application and category are set, every other field is 0. */
quon_classification quon_guess_undetected_protocol(quon_module *module, quon_flow *flow,
                                                   uint8_t ip_protocol, uint32_t source,
                                                   uint16_t source_port, uint32_t destination,
                                                   uint16_t destination_port);
/* The guess from the flow's first-packet guesses, or from the IP protocol
 * number alone; ids are external ids. */
quon_classification quon_guess_protocol_by_transport(quon_module *module, quon_flow *flow,
                                                     uint8_t ip_protocol);
/* The flow's address guess; without a flow the protocol of the source
 * address, else of the destination (host order). */
uint16_t quon_guess_by_ipv4_addresses(quon_module *module, quon_flow *flow, uint32_t source,
                                      uint32_t destination);
/* Classifies an IPv4 flow without a host name by its address guess. */
void quon_apply_ipv4_address_guess(quon_module *module, quon_flow *flow);

/* ---- Address lookups and address lists ---------------------------------- */

/* False for 10/8, 172.16/12, 192.168/16, 127/8 and 224/4 (host order). */
bool quon_ipv4_is_public(uint32_t address);
/* The protocol of the longest prefix covering the address, 0 for none.
 * IPv4 addresses (network order) that are not public are only looked up
 * once a custom protocol exists. The port forms (port in network order)
 * take the first of the prefix's entries whose port is 0 or the port. */
uint16_t quon_protocol_by_ipv4(quon_module *module, const uint32_t *address);
uint16_t quon_protocol_by_ipv6(quon_module *module, const uint8_t address[16]);
uint16_t quon_protocol_by_prefix(quon_module *module, const quon_address_prefix *prefix);
uint16_t quon_protocol_by_ipv4_port(quon_module *module, const uint32_t *address, uint16_t port);
uint16_t quon_protocol_by_ipv6_port(quon_module *module, const uint8_t address[16],
                                    uint16_t port);
/* The risk an address list names for the address, 0 for none. */
uint16_t quon_risk_by_ipv4(quon_module *module, const uint32_t *address);
uint16_t quon_risk_by_ipv6(quon_module *module, const uint8_t address[16]);
/* Adds a rule address: "a.b.c.d[/len][:port]", a host name (resolved),
 * "[v6][/len][:port]" or a bare IPv6 address. text is cut up in place. 0 on
 * success (also when the prefix is refused), -1 for a text or port that
 * does not parse, a name that does not resolve, no table or no memory. */
int quon_add_address_rule(quon_module *module, char *text, uint16_t protocol, bool ipv6);
/* Reads a list file of "address[/len]" lines ('#' starts a comment line)
 * into the table under protocol. The number of prefixes stored (a prefix
 * that already holds two protocols is not), -1 for NULL arguments or a file
 * that cannot be opened. */
int quon_prefix_table_load_file(quon_prefix_table *table, const char *path, uint16_t protocol);
/* The same into the module's protocol-by-address table. */
int quon_load_address_list_file(quon_module *module, const char *path, uint16_t protocol);
/* Search counters of one trie: 0/1 the IPv4/IPv6 trie of the risk-mask
 * table, 2/3 of the risk-list table, 4/5 of the protocol-by-address table.
 * A missing table zeroes *out and gives -1; a NULL argument or another
 * selector gives -1 without writing. */
int quon_prefix_table_search_counts(quon_module *module, uint32_t selector,
                                    quon_search_counters *out);

/* ==== end of guessing, address lookups and address lists ================= */

/* ==== TLS dissector ====================================================== */

/* The "(D)TLS" dissector: TLS records over TCP, put back together per
 * direction, and the hand-off of their handshake messages. */

/* Registers the dissector for TLS (91) and DTLS (30). */
void quon_register_tls_dissector(quon_module *module);
/* Its dispatch callback. */
void quon_search_tls(quon_module *module, quon_flow *flow);
/* The extra-dissection callbacks that quon_set_tls_flow installs: TLS over
 * TCP and DTLS. 1 to see the next packet too. */
int quon_search_tls_again(quon_module *module, quon_flow *flow);
int quon_search_dtls_again(quon_module *module, quon_flow *flow);
/* Marks the flow as of the TLS family and follows its records. */
void quon_set_tls_flow(quon_module *module, quon_flow *flow);
/* After a STARTTLS-style upgrade (the caller has set its TLS-family
 * protocol): the records start afresh from the next packet. */
void quon_switch_flow_to_tls(quon_module *module, quon_flow *flow);
/* A DTLS packet inside a STUN flow; with reset, the record state starts
 * afresh. The TLS entry's result. */
int quon_switch_stun_flow_to_tls(quon_module *module, quon_flow *flow, int reset);

/* ==== end of TLS dissector =============================================== */

/* ==== HTTP dissector ===================================================== */

/* Registers the HTTP dissector (HTTP/1.x over TCP) for protocol 7. */
void quon_register_http_dissector(quon_module *module);
/* Its dispatch callback: recognises requests and responses and follows the
 * exchange. */
void quon_search_http_tcp(quon_module *module, quon_flow *flow);
/* Its extra-dissection callback, installed with a budget of 8 packets once a
 * request or a first response was seen; 1 to see the next packet too. */
int quon_search_http_again(quon_module *module, quon_flow *flow);
/* Writes the flow's "http" block: "url", "code", "content_type" and
 * "user_agent" when a URL was seen, then "request_content_type",
 * "detected_os" and "nat_ip" when set. No credential is written. 0, or -1
 * when the serializer refused a write. */
int quon_http_json(quon_serializer *serializer, const quon_flow *flow);

/* ==== end of HTTP dissector ============================================== */

/* ==== Web-adjacent dissectors ============================================ */

/* AJP, the clear-text HTTP/2 preface, the PROXY header, FastCGI, JSON,
 * JSON-RPC, MessagePack and MPEG-DASH: their dispatch callbacks and
 * registration functions. */
void quon_check_ajp(quon_module *module, quon_flow *flow);
void quon_search_http2(quon_module *module, quon_flow *flow);
void quon_search_haproxy(quon_module *module, quon_flow *flow);
void quon_search_fastcgi(quon_module *module, quon_flow *flow);
/* FastCGI's extra-dissection callback: the same search on the next packet,
 * 1 while it stays installed. */
int quon_search_fastcgi_again(quon_module *module, quon_flow *flow);
/* JSON and MessagePack also take HTTP bodies from HTTP's callback. */
void quon_search_json(quon_module *module, quon_flow *flow);
void quon_search_json_rpc(quon_module *module, quon_flow *flow);
void quon_search_msgpack(quon_module *module, quon_flow *flow);
void quon_search_mpegdash_http(quon_module *module, quon_flow *flow);

void quon_register_ajp_dissector(quon_module *module);
void quon_register_http2_dissector(quon_module *module);
void quon_register_haproxy_dissector(quon_module *module);
void quon_register_fastcgi_dissector(quon_module *module);
void quon_register_json_dissector(quon_module *module);
void quon_register_json_rpc_dissector(quon_module *module);
void quon_register_msgpack_dissector(quon_module *module);
void quon_register_mpegdash_dissector(quon_module *module);

/* ==== end of web-adjacent dissectors ===================================== */

/* ==== DNS dissectors ===================================================== */

/* Registers the DNS dissector (DNS, MDNS and LLMNR over UDP, DNS over TCP)
 * for protocol 5. */
void quon_register_dns_dissector(quon_module *module);
/* Its dispatch callback: one message over UDP, the messages of a segment
 * over TCP. */
void quon_search_dns(quon_module *module, quon_flow *flow);
/* Its extra-dissection callback, installed after a query or an answer-less
 * response with the budget of the dns max_packets_extra_dissection knob; 1
 * while the response with answers is still to come. */
int quon_search_dns_again(quon_module *module, quon_flow *flow);
/* The first-packet cache key of the flow's server address: the IPv4
 * address as stored (network order), or quon_mult31_hash of the 16 IPv6
 * bytes. DNS answers are stored under the same key. */
uint64_t quon_build_fpc_dns_key(const quon_flow *flow);
/* Writes the flow's "dns" block: "num_queries", "num_answers",
 * "reply_code", "query_type", "rsp_type" and the list "rsp_addr" of
 * "addr" items ("address,ttl=N"). 0, or -1 when the serializer refused a
 * write. */
int quon_dns_json(quon_serializer *serializer, const quon_flow *flow);

/* DNSCrypt (protocol 208): a certificate query or a resolver's answer. */
void quon_register_dnscrypt_dissector(quon_module *module);
void quon_search_dnscrypt(quon_module *module, quon_flow *flow);
/* One vendor's secure-DNS service over UDP (protocol 263). */
void quon_register_avast_securedns_dissector(quon_module *module);
void quon_search_avast_securedns(quon_module *module, quon_flow *flow);

/* ==== end of DNS dissectors ============================================== */

/* ==== DHCP, Kerberos and LDAP dissectors ================================= */

/* DHCP over IPv4 (protocol 18): ports 67 and 68 and the magic cookie; the
 * message type option classifies the flow, and the message's option list,
 * parameter request list, vendor class and host name are kept. */
void quon_register_dhcp_dissector(quon_module *module);
void quon_search_dhcp_udp(quon_module *module, quon_flow *flow);
/* Writes the flow's "dhcp" block: "fingerprint" and "class_ident". 0, or -1
 * when the serializer refused a write. */
int quon_dhcp_json(quon_serializer *serializer, const quon_flow *flow);

/* DHCPv6 (protocol 103): ports 546 and 547 and a known message type. */
void quon_register_dhcpv6_dissector(quon_module *module);
void quon_search_dhcpv6_udp(quon_module *module, quon_flow *flow);

/* Kerberos 5 on port 88 over UDP and TCP (protocol 111). */
void quon_register_kerberos_dissector(quon_module *module);
void quon_search_kerberos(quon_module *module, quon_flow *flow);
/* Its extra-dissection callback, installed after a request with a budget of
 * 5 packets, renewed by every further request. */
int quon_search_kerberos_again(quon_module *module, quon_flow *flow);
/* One Kerberos message of the current packet (over TCP after its record
 * mark, put together across segments): -1 bad framing, 0 waiting for more
 * TCP bytes, 255 not a valid Kerberos 5 message, otherwise its message type
 * (10 to 14, or 30). */
int quon_parse_kerberos_message(quon_module *module, quon_flow *flow);
/* The field readers of the parse, given the value of a PrincipalName or a
 * realm element: they store the client's name (as host or user name) and
 * the realm in the flow's Kerberos record when not yet set. 0 when the
 * value has the expected form, else -1. */
int quon_kerberos_read_principal(quon_flow *flow, const uint8_t *value, size_t length);
int quon_kerberos_read_realm(quon_flow *flow, const uint8_t *value, size_t length);
/* Writes the flow's "kerberos" block: "hostname", "domain", "username",
 * then "request_type", and "response_type" with "response_ok" and (for an
 * error) "error_code", when set. 0, or -1 when the serializer refused a
 * write. */
int quon_kerberos_json(quon_serializer *serializer, const quon_flow *flow);

/* LDAP (protocol 112): the first message's envelope. */
void quon_register_ldap_dissector(quon_module *module);
void quon_search_ldap(quon_module *module, quon_flow *flow);

/* ==== end of DHCP, Kerberos and LDAP dissectors ========================== */

/* ==== Flow export ======================================================== */

/* An address with its port as a dissector keeps it (port in host order). */
typedef struct quon_address_port {
    quon_ip_address address;
    uint16_t port;  /* 0: nothing kept */
    uint8_t flags;  /* bit 0: IPv6 */
} quon_address_port;

/* Writes one flow's record: its endpoints ("src_ip", "dest_ip", the ports
 * when not 0, "vlan_id" when not 0, "ip"), its TCP and flow fingerprints,
 * "proto" (the transport's name), then quon_serialize_classification. IPv4
 * addresses and ports are in network order; the IPv6 pointers (16 bytes
 * each) are read only when ip_version is not 4. The serializer decides the
 * form (TLV, JSON or CSV). 0, or -1 for a NULL flow (nothing written) or when
 * the serializer refused a write. */
int quon_serialize_flow(quon_module *module, quon_flow *flow, uint8_t ip_version,
                        uint8_t l4_protocol, uint16_t vlan_id, uint32_t src_ipv4,
                        uint32_t dst_ipv4, const uint8_t *src_ipv6, const uint8_t *dst_ipv6,
                        uint16_t src_port, uint16_t dst_port,
                        quon_classification classification, quon_serializer *serializer);
/* The "quon" block: risks, confidence, the protocol result with its names,
 * host name and registrable domain, media types, the block of the flow's
 * protocol (the master, else the application, picks it), then the keys of
 * the flow's plug-in. 0, or -1 for a NULL flow (nothing written) or when the
 * serializer refused a write. */
int quon_serialize_classification(quon_module *module, quon_flow *flow,
                                  quon_serializer *serializer,
                                  quon_classification classification);

/* The host name worth exporting: the flow's host_name when the
 * classification's application (or else its master) is a protocol that
 * carries one (DNS, HTTP, SMTP, STUN, TLS and QUIC after a ClientHello, ...);
 * otherwise NULL. */
const char *quon_flow_host_name(const quon_flow *flow, const quon_classification *classification);
/* The protocol of a flow of the TLS family: its master, else its
 * application; else DTLS when the flow is not TCP or carries DTLS inside
 * STUN; else by the flow's ports
 * SMTPS (465, 587), IMAPS (993), POPS (995), otherwise TLS. 0 for a NULL
 * flow. */
uint16_t quon_tls_family_protocol(quon_module *module, const quon_flow *flow);
/* The response code of the flow's application: the HTTP status for HTTP;
 * 0 otherwise. */
uint16_t quon_flow_response_code(const quon_flow *flow);
/* Writes the flow's fingerprints without opening a block; true when it
 * wrote any. A TLS or QUIC flow gives "JA4r" (when kept) and "JA4", then
 * "sni" and "sni_domain" when it has a host name; an SSH flow with a client
 * HASSH gives "hassh_client", "client_signature", "hassh_server" and
 * "server_signature"; a DHCP flow with a parameter request list gives
 * "options", "fingerprint" and, when it sent one, "class_identifier". */
bool quon_serialize_flow_fingerprints(quon_module *module, const quon_flow *flow,
                                      quon_serializer *serializer);

/* A "confidence" block holding the value as numeric key and its name; nothing
 * for 0. 0, or -1 when the serializer refused a write. */
int quon_confidence_json(quon_serializer *serializer, uint32_t confidence);
/* "address:port" (no brackets, no IPv6 compaction) into buffer; returns
 * buffer. */
char *quon_address_port_text(const quon_address_port *address_port, char *buffer, size_t size);
/* The comma-separated items of text as list `name`, leaving out items that
 * contain "ext-info-"; nothing for a NULL text. 0, or -1 when the serializer
 * refused a write. */
int quon_algorithm_list_json(quon_serializer *serializer, const char *text, const char *name);

/* ==== end of flow export ================================================= */

/* ==== Categories ========================================================= */

/* Category ids run from 0 to QUON_CATEGORY_MAX; 20..24 are the user
 * categories, whose names a host may change; 35..98 are unused. */
#define QUON_CATEGORY_UNSPECIFIED 0
#define QUON_CATEGORY_VPN 2
#define QUON_CATEGORY_CUSTOM_1 20
#define QUON_CATEGORY_CUSTOM_2 21
#define QUON_CATEGORY_CUSTOM_3 22
#define QUON_CATEGORY_CUSTOM_4 23
#define QUON_CATEGORY_CUSTOM_5 24
#define QUON_CATEGORY_ADULT_CONTENT 34
#define QUON_CATEGORY_MAX 163

/* How far a protocol or a site can be trusted. */
typedef enum quon_breed {
    QUON_BREED_UNRATED = 0,
    QUON_BREED_SAFE = 1,
    QUON_BREED_ACCEPTABLE = 2,
    QUON_BREED_FUN = 3,
    QUON_BREED_UNSAFE = 4,
    QUON_BREED_POTENTIALLY_DANGEROUS = 5,
    QUON_BREED_DANGEROUS = 6,
    QUON_BREED_TRACKER_ADS = 7
} quon_breed;

/* Categories by address and host name. Loads fill shadow structures; the
 * first switch-in (quon_enable_loaded_categories, the first category lookup
 * or finalization) adds the built-in host rows and makes them the active
 * ones. After it, loads return -1 and change nothing. */

bool quon_is_custom_category(uint32_t category);
/* Renames a user category (20..24; at most 31 characters kept); other ids
 * are ignored. */
void quon_set_custom_category_name(quon_module *module, uint32_t category, const char *name);
/* The lowest id whose current name equals name case-insensitively; -1 for a
 * NULL module, a NULL or empty name, or no such category. */
int quon_category_by_name(quon_module *module, const char *name);
/* An IPv4 address, or an IPv6 address (in brackets or not), with an optional
 * "/length" (a length out of range gives the full address). 0, or -1 when
 * the text is not an address, the shadow trie is missing or the categories
 * are switched in. */
int quon_add_category_address(quon_module *module, const char *text, uint32_t category,
                              void *user_data);
/* 0, or -1 when the shadow classifier is missing or refuses the name, or
 * the categories are switched in. */
int quon_add_category_host(quon_module *module, const char *host, uint32_t category,
                           uint32_t breed);
/* As an address when the text is one, else as a host name. */
int quon_add_category_entry(quon_module *module, const char *text, uint32_t category,
                            uint32_t breed, void *user_data);
/* Lines "address-or-host TAB category" (category 1..163; other lines are
 * skipped), added with breed Acceptable and user_data. The number of entries
 * added; -1 for bad arguments, a file that cannot be opened or a load after
 * switch-in. */
int quon_read_categories_file(quon_module *module, const char *path, void *user_data);
int quon_read_categories_stream(quon_module *module, FILE *stream, void *user_data);
/* One host name or address per line, all of one category; the breed follows
 * the category (Tracker_Ads for Advertisement, Unsafe for Mining, Malware
 * and Gambling, else Acceptable). The entries added, or minus the number of
 * bad lines when there are any; -1 when the file cannot be opened. */
int quon_load_category_list_file(quon_module *module, const char *path, uint32_t category);
/* Every "<category>_<anything>.list" file of the directory. The files
 * loaded, or minus the number that failed; -1 for bad arguments or a
 * directory that cannot be opened. */
int quon_load_category_dir(quon_module *module, const char *directory);
/* Switches the loaded categories in. 0; -1 when already done. */
int quon_enable_loaded_categories(quon_module *module);
/* 0 with the category and breed of a host name the active classifier knows
 * (the name is read up to length characters, at most 127), else -1. */
int quon_category_by_host(quon_module *module, const char *host, size_t length,
                          uint32_t *category, uint32_t *breed);
/* An address (text cut at '/') by its best active entry, anything else as a
 * host name. 0 with the category on a hit, else -1; the outputs start as 0
 * and Acceptable. */
int quon_category_by_text(quon_module *module, const char *text, size_t length,
                          uint32_t *category, uint32_t *breed);
/* The user data of the best matching active address entry, or NULL. The
 * IPv4 address is in network order, the IPv6 one 16 bytes. */
void *quon_category_user_data_ipv4(quon_module *module, uint32_t address);
void *quon_category_user_data_ipv6(quon_module *module, const uint8_t address[16]);
/* Category and breed of a protocol pair (master low, application high):
 * mail and DNS masters decide, else the application, else the master. */
uint32_t quon_pair_category(quon_module *module, uint32_t pair);
uint32_t quon_pair_breed(quon_module *module, uint32_t pair);

/* ==== Host-name lists and host-name matching ============================ */

/* Letter n-grams of the text heuristics. An n-gram's index is its letters
 * read as a base-26 number ('a' = 0, first letter most significant). The
 * tests read the text from its start: 1 when the n letters there (fewer when
 * the text ends first; none tests index 0) form an n-gram of the set, 0 when
 * they do not or a character other than a..z comes first. */
int quon_has_common_bigram(const char *text);
int quon_has_rare_bigram(const char *text);
int quon_has_common_trigram(const char *text);
/* Sets the bit of each of the first count strings of list (a NULL entry
 * ends it early) in a bit set of size bytes. Each string must be exactly n
 * letters a..z whose index fits the set; otherwise the first bad string is
 * reported on standard output and -1 returned. 0 when all were set. */
int quon_xgrams_init(uint8_t *set, size_t size, const char *const *list, size_t count,
                     unsigned n);
/* 1 when "xn--" occurs within the first length characters, else 0 (always 0
 * for a length of 3 or less). */
int quon_has_punycode_label(const char *text, size_t length);

/* One row of a built-in host list; a list ends at a row without pattern. A
 * preset of 0 lets the pattern's level be computed, any other is used as
 * the level. */
typedef struct quon_host_list_row {
    const char *pattern;
    const char *protocol_name;
    uint16_t protocol_id;
    uint32_t category;
    uint32_t breed;
    uint8_t preset;
} quon_host_list_row;

/* Prints a line for every pattern that starts with '.' and for every
 * ordered pair of positions that hold the same pattern; changes nothing. */
void quon_check_host_list(const quon_host_list_row *list);
/* Calls visit once per distinct pattern of the compiled host automaton
 * (patterns of 256 characters excepted), with the pattern's protocol id or
 * category as value, in the order the walk met them. Nothing without a
 * module or host automaton. */
typedef void (*quon_host_pattern_visit_fn)(const char *pattern, uint64_t value, void *user);
void quon_dump_host_protocols(quon_module *module, quon_host_pattern_visit_fn visit, void *user);
void quon_dump_host_categories(quon_module *module, quon_host_pattern_visit_fn visit, void *user);

/* What a host pattern gave: protocol, category and breed. */
typedef struct quon_host_match {
    uint32_t protocol;
    uint32_t category;
    uint32_t breed;
} quon_host_match;

/* Adds a copy of text as a host pattern: the protocol id as its number, its
 * category and breed, and its level (0: the number of labels of a
 * well-formed name, else 0). A pattern that does not end in '-' or '.' only
 * matches at the end of a name. 0 added or already present, -1 no memory,
 * -2 NULL automaton, empty text or any other refusal. */
int quon_add_host_pattern(quon_automaton *automaton, const char *text, uint16_t protocol,
                          uint32_t category, uint32_t breed, uint16_t level);
/* The host-name match filter, the match callback of the host, host
 * risk-mask and ALPN automata: a pattern counts only where it starts a
 * label (or starts with '-', or is the whole name); of the candidates the
 * one with the most labels wins, the first among equals, and the whole name
 * ends the search at once. */
int quon_domain_match_filter(quon_automaton_text *search, quon_automaton_text *same_search,
                             quon_automaton_result *result);
/* Searches length characters of text. 1 found (for an automaton with a
 * match filter: a pattern the filter kept), 0 none, -2 NULL automaton or
 * empty text, -1 with a message when the automaton is not compiled. The
 * outputs (each may be NULL) are zeros when nothing was found. */
int quon_match_string(quon_automaton *automaton, const char *text, uint16_t length,
                      quon_automaton_result *result, uint32_t *category, uint32_t *breed);
/* The protocol id whose host pattern the text matches (0 none), with its
 * category and breed; negative on error. */
int quon_host_automaton_match(quon_module *module, const char *text, uint16_t length,
                              quon_host_match *out);
/* Looks a host name (at most 255 characters of it) up among the host
 * patterns and, failing that, its registrable domain, with the category
 * lists too. With classify a protocol found is set over master. The flow
 * takes the category (unless master is a mail or DNS protocol) and the
 * breed; risky-domain and punycode names raise their risks. Returns the
 * protocol found, the master when only a category was found, else 0. */
uint16_t quon_match_host_name(quon_module *module, struct quon_flow *flow, const char *name,
                              uint16_t length, quon_host_match *out, uint16_t master,
                              bool classify);
/* quon_match_host_name with classify; a name "*.rest" longer than 2 is
 * searched as ".rest". True when something was found. */
bool quon_match_host_subprotocol(quon_module *module, struct quon_flow *flow, uint16_t master,
                                 const char *name, uint16_t length);
/* A host-name pattern that exempts flows of matching names from the risks
 * missing in mask. A host quoted with '"' or '\'' at both ends loses the
 * quotes. 0 (also for a duplicate), -1 no memory, -2 bad arguments or a
 * refused pattern (a quote at one end only). */
int quon_add_host_risk_mask(quon_module *module, const char *host, uint64_t mask);

/* Stand-alone string automata for a host's own use. */
quon_automaton *quon_automaton_new(void);
/* With the host-name match filter. */
quon_automaton *quon_automaton_new_for_domains(void);
/* Adds a copy of text as a host pattern with number. 0 added, -2 duplicate,
 * -1 otherwise. */
int quon_automaton_add_string_number(quon_automaton *automaton, const char *text,
                                     uint32_t number);
/* The same with number 1. */
int quon_automaton_add_string(quon_automaton *automaton, const char *text);
/* Compiles it; patterns can no longer be added. 0, or 5 out of memory. */
int quon_automaton_finalize(quon_automaton *automaton);
/* Releases the automaton with the copies of its texts; NULL is ignored. */
void quon_automaton_free(quon_automaton *automaton);
/* Searches and matches so far (zeros for NULL). */
void quon_automaton_stats(const quon_automaton *automaton, quon_automaton_counters *out);
/* Counters of one of the module's automata: 0 host, 1 risky domains,
 * 2 certificate names, 3 host risk masks, 4 ALPN. 0, or -1 for a NULL
 * argument or another selector. */
int quon_module_automaton_stats(quon_module *module, uint32_t selector,
                                quon_automaton_counters *out);
/* The number of the pattern a NUL-terminated text matches, 0 when none;
 * -2 NULL automaton or empty text, -1 not compiled. */
int quon_automaton_match_number(quon_automaton *automaton, const char *text);
/* 0 with the number (as u16), category and breed when found, -1 when not;
 * other negative values on error. */
int quon_match_string_protocol(quon_automaton *automaton, const char *text, uint16_t length,
                               uint16_t *number, uint32_t *category, uint32_t *breed);
/* 0 when found, -1 when not (with number: also the number, or 0); -2 bad
 * input, -1 with a message when not compiled. */
int quon_automaton_match_value(quon_automaton *automaton, const char *text, uint16_t length,
                               uint32_t *number);

/* ==== end of host-name lists and host-name matching ===================== */

/* ==== Host-name and URL checks =========================================== */

/* True when the registrable domain of name looks made by a domain-generation
 * algorithm; with a flow the DGA risk is then raised with the name. Never
 * for a flow that has a master protocol, with skip set, or (check_host_list
 * set) for a domain of the host lists. many_labels_rule lets a name of more
 * than five dots count as generated. */
bool quon_check_host_dga(quon_module *module, quon_flow *flow, const char *name,
                         bool many_labels_rule, bool check_host_list, bool skip);
/* True when a path token of a URL ("host/path?query") looks generated; with
 * a flow the DGA risk is then raised with the URL in its note. */
bool quon_check_url_dga(quon_module *module, quon_flow *flow, const char *url);
/* a, e, i, o, u, x and y. */
bool quon_is_vowel(char c);
/* The text ends with the suffix; a NULL text counts as empty. */
bool quon_has_ending(quon_module *module, const char *text, const char *suffix);
/* The category of a flow's addresses in the active category tries: the
 * client's entry, else the server's (a server in Malware raises the
 * malware-host risk on flow). True with out's category and
 * ip_category_data set from the entry; false (out's category from its
 * master and app) when neither address has one. IPv4 addresses in host
 * order; a zero IPv4 address is not looked up. */
bool quon_lookup_ip_category(quon_module *module, quon_flow *flow, uint32_t client_ipv4,
                             uint32_t server_ipv4, quon_classification *out);
bool quon_lookup_ipv6_category(quon_module *module, quon_flow *flow, const uint8_t client[16],
                               const uint8_t server[16], quon_classification *out);

/* ==== end of host-name and URL checks ==================================== */

/* ==== Names ============================================================== */

/* The registry name of a protocol id as the host knows it (custom protocols
 * by their user ids); the name of entry 0 ("Unknown") for an id without a
 * name or a NULL module. */
const char *quon_protocol_name(quon_module *module, uint16_t id);
/* The registry breed, with the same mapping and fallback. */
uint32_t quon_protocol_breed(quon_module *module, uint16_t id);
/* "Master.App" when both halves are set and differ, else the one name set.
 * Cut to the buffer; returns it. */
char *quon_protocol_pair_name(quon_module *module, uint32_t pair, char *buffer, size_t size);
/* The stack's names joined by "."; "Unknown" for an empty stack. NULL for a
 * NULL module, stack or buffer or a size of 0. */
char *quon_protocol_stack_name(quon_module *module, const quon_protocol_stack *stack,
                               char *buffer, size_t size);
/* The category's name; 20..24 from the module, "" for the unused ids,
 * "Invalid category N" past the last id and "NULL Quon" without a module
 * (both in a per-thread buffer that the thread's next such call reuses). */
const char *quon_category_name(quon_module *module, uint32_t category);
/* "Unrated" .. "Tracker_Ads"; "???" for other values. */
const char *quon_breed_name(uint32_t breed);
/* The breed whose name equals name case-insensitively; 0 for none. */
uint32_t quon_breed_by_name(const char *name);
/* "DPI", "Match by port", ...; NULL for values without a name. */
const char *quon_confidence_name(uint32_t confidence);
/* First-packet classification: "IP address", "DNS", ...; "Invalid" for
 * other values. */
const char *quon_fpc_confidence_name(uint32_t confidence);
/* Dissector transports: "TCP", "UDP", "TCP/UDP"; "" for other values. */
const char *quon_transport_name(uint32_t transport);
/* "TCP", "UDP", ... or the decimal number, into the buffer. Returns it. */
char *quon_ip_protocol_name(uint16_t number, char *buffer, size_t size);
/* "No-Tunnel", "GTP", ...; "" for other values. */
const char *quon_tunnel_name(uint32_t tunnel);
/* The quon_lru_kind words ("ookla", ...); "unknown" for other values. */
const char *quon_cache_type_name(uint32_t kind);
/* "Windows", "Linux", ...; "Unknown" for other values. */
const char *quon_os_name(uint32_t os_hint);

/* ==== TCP fingerprints and OS hints ====================================== */

/* The map of known SYN fingerprints with the eight built-in rows. 0, the
 * map's creation error, or metadata.tcp_fingerprint_format when that is not
 * 0 (the built-in rows are in format 0 only; nothing is loaded then). */
int quon_init_tcp_fingerprints(quon_module *module);
/* 0 added, -1 already present, -2 refused by the map. */
int quon_add_tcp_fingerprint(quon_module *module, const char *fingerprint, uint32_t os_hint);
/* Lines "fingerprint,os_hint" (hint 0..5); '#' starts a comment line. The
 * rows added, or -1 for NULL arguments or a file that cannot be opened. */
int quon_load_tcp_fingerprints(quon_module *module, const char *path);
int quon_load_tcp_fingerprints_stream(quon_module *module, FILE *stream);
/* The OS hint of a fingerprint; 0 when unknown. */
uint32_t quon_os_by_tcp_fingerprint(quon_module *module, const char *fingerprint);

/* The flow fingerprint of an encrypted flow, 32 hex digits of a SHA-256 over
 * the TCP fingerprint, the TLS client fingerprint, the TLS record pattern
 * and the TLS server fingerprint; made once (metadata.quon_fingerprint) and
 * kept in the flow. A "quonfp:" rule that names it classifies the flow. The
 * text, or NULL when none is made. */
const char *quon_compute_flow_fingerprint(quon_module *module, struct quon_flow *flow);
/* Among a rule's TLS block lists, the protocol of the one nearest to the
 * flow's blocks (distance below 4); protocol when none is near enough or the
 * flow's blocks cannot be compared. */
uint16_t quon_confirm_fingerprint_protocol(quon_module *module, struct quon_flow *flow,
                                           const quon_strmap_node *candidates, uint16_t protocol);

/* ==== end of TCP fingerprints ============================================ */

/* ==== SIP dissector ====================================================== */

/* Registers the SIP dissector (requests, responses and keep-alives over TCP
 * and UDP) for protocol 100. */
void quon_register_sip_dissector(quon_module *module);
/* Its dispatch callback: classifies on a request or status line (or the
 * "hello" keep-alive) and keeps the From and To values of that packet with
 * their IMSI, as the sip knobs allow. */
void quon_search_sip(quon_module *module, quon_flow *flow);

/* ==== end of SIP dissector =============================================== */

/* ==== SSH dissector ====================================================== */

struct quon_packet_view;

/* Registers the SSH dissector (identification lines and KEXINIT over TCP)
 * for protocol 92. */
void quon_register_ssh_dissector(quon_module *module);
/* Its dispatch callback, also run by quon_search_ssh_again: an
 * identification line ("SSH-") classifies the flow and keeps the banner of
 * its side; a KEXINIT gives that side's HASSH and, with the ssh knob
 * metadata.ssh_data, its lists and the algorithms both sides share. */
void quon_search_ssh_tcp(quon_module *module, quon_flow *flow);
/* Extra-dissection callback (budget 12 packets): 1 to see the next packet,
 * 0 once both HASSH values are known. */
int quon_search_ssh_again(quon_module *module, quon_flow *flow);
/* Raises the side's obsolete-software risk when an identification line
 * names OpenSSH, APACHE-SSHD, FileZilla, paramiko or dropbear older than
 * the oldest version still counted as current. */
void quon_check_ssh_banner_version(quon_module *module, quon_flow *flow, const char *line,
                                   bool client);
/* Raises the side's obsolete risk, "Found cipher NAME", for the first item
 * of a comma-separated cipher list that is an obsolete cipher. */
void quon_check_ssh_ciphers(quon_module *module, quon_flow *flow, const char *list,
                            size_t length, bool client);
/* The first item of `list` (cut to 127 characters) that occurs anywhere in
 * `other`, as a heap copy (quon_release_memory); NULL when none does or
 * either text is NULL. */
char *quon_first_common_algorithm(const char *list, const char *other);
/* Reads the KEXINIT at the view's payload for one side: writes the side's
 * HASSH text (kex;ciphers;MACs;compression of its direction) into `text`
 * (at most `size` - 1 characters, NUL-terminated) and keeps the side's
 * lists as the ssh knobs ask. The length of the text, 0 for a malformed
 * message. */
size_t quon_parse_ssh_kexinit(quon_module *module, quon_flow *flow,
                              const struct quon_packet_view *view, char *text, size_t size,
                              bool client);
/* Writes the flow's "ssh" block: both signatures, the HASSH values (with
 * metadata.hassh_fingerprint), the common algorithms that are known and,
 * with metadata.ssh_data, the "key_exchange_algorithms" lists. 0, or -1
 * when the serializer refused a write. */
int quon_ssh_json(quon_module *module, quon_serializer *serializer, const quon_flow *flow);

/* ==== end of SSH dissector =============================================== */

/* ==== QUIC dissector ===================================================== */

/* QUIC (protocol 188) over UDP: IETF QUIC (version 1, version 2, the drafts,
 * mvfst) and Google's gQUIC, by the client Initial, 0-RTT and short-header
 * patterns and a server's "REJ". */
void quon_register_quic_dissector(quon_module *module);
void quon_search_quic(quon_module *module, quon_flow *flow);
/* Extra-dissection callbacks: after an Initial (the rest of a ClientHello,
 * the media of a Snapchat call), and after a reserved version (the server's
 * Version Negotiation, then the next Initial). 1 to see the next packet. */
int quon_search_quic_again(quon_module *module, quon_flow *flow);
int quon_search_quic_after_negotiation(quon_module *module, quon_flow *flow);

/* Version helpers, on the 32-bit version as it stands in the header.
 * The gQUIC number of Q02x-Q05x and T05x (46 for "Q046"), else 0. */
uint32_t quon_gquic_version_number(uint32_t version);
/* The version's draft level is at least `draft` (version 1 and the
 * reserved versions count as 34, version 2 as 100, mvfst as 22 or 27). */
bool quon_quic_version_at_least(uint32_t version, uint32_t draft);
/* The handshake is TLS 1.3 (IETF versions and T05x), not gQUIC's CHLO. */
bool quon_quic_version_uses_tls(uint32_t version);
/* The TLS transport parameters use variable-length integers. */
bool quon_quic_uses_varint_params(uint32_t version);
/* An IETF version, mvfst, a reserved version, T05x or Q05x. */
bool quon_quic_version_known(uint32_t version);
/* The variable-length integer at `bytes` (RFC 9000): its length (1, 2, 4
 * or 8) and value. No bounds check: the caller makes sure that
 * 1 + quon_get_quic_varint_extra_length(bytes[0]) bytes are there. */
uint32_t quon_read_quic_varint(const uint8_t *bytes, uint64_t *value);
uint32_t quon_get_quic_varint_extra_length(uint8_t first_byte);
/* The version's name ("V-1", "Draft-29", "MVFST-27", "Q046", ..., or
 * "Unknown (%04X)") cut to size - 1 characters; NULL for a NULL buffer or
 * a size below 2. */
char *quon_format_quic_version(char *buffer, size_t size, uint32_t version);
/* Writes the flow's "quic" block: "quic_version", the name of the version
 * of its Initial ("Unknown (0000)" when it was recognised without one). 0,
 * or -1 when the serializer refused a write. */
int quon_quic_json(quon_module *module, quon_serializer *serializer, const quon_flow *flow);

/* ==== end of QUIC dissector ============================================== */

/* ==== STUN and RTP dissectors =========================================== */

/* STUN and TURN over UDP and TCP (protocol 78): messages, address
 * attributes, the calling application behind the media path, and the
 * watch on the flow as it turns into DTLS, SRTP, RTP or ChannelData. */
void quon_register_stun_dissector(quon_module *module);
void quon_search_stun(quon_module *module, quon_flow *flow);
/* The current payload as one STUN message: 1 a STUN message (*app set
 * when it names a calling application, *category when it names a
 * category), 0 not STUN or not sure, -1 not a STUN header. */
int quon_parse_stun_message(quon_module *module, quon_flow *flow, uint16_t *app,
                            uint32_t *category);
/* Classifies a STUN flow as app over master (with the Google server
 * ranges and the stun cache) and starts its monitoring. */
void quon_set_stun_subprotocol(quon_module *module, quon_flow *flow, uint16_t app,
                               uint16_t master, uint32_t category);
/* Installs the STUN callback (udp: the UDP one, else the TCP one) when the
 * flow has none and STUN still wants packets of it. */
void quon_start_stun_monitoring(quon_module *module, quon_flow *flow, int udp);
/* 1 while STUN wants more packets of the flow; may enter the monitoring
 * state. */
int quon_stun_wants_more(quon_module *module, quon_flow *flow);
int quon_search_stun_again(quon_module *module, quon_flow *flow);
int quon_search_stun_tcp_again(quon_module *module, quon_flow *flow);
/* The module's signal cache of clients (IPv4 address as stored, IPv6 by
 * quon_mult31_hash). Lookup: true when the flow's client is in it; add: 1
 * when stored, 0 without a cache. */
bool quon_lookup_signal_cache(quon_module *module, quon_flow *flow);
int quon_add_signal_cache_entry(quon_module *module, quon_flow *flow);
/* False for the ids that name no calling application (0, DTLS, STUN, RTP,
 * RTCP, Telegram, SRTP). */
bool quon_stun_app_is_specific(uint16_t id);
/* Writes the flow's "stun" block: the addresses kept and
 * "multimedia_flow_types". 0, or -1 when the serializer refused a write. */
int quon_stun_json(quon_serializer *serializer, const quon_flow *flow);

/* RTP and RTCP over UDP and over TCP with RFC 4571's framing (protocols
 * 87 and 165): a third RTP packet with a valid header, or a fourth RTCP
 * packet, decides; each side's payload type is recorded. */
void quon_register_rtp_dissector(quon_module *module);
void quon_search_rtp(quon_module *module, quon_flow *flow);
/* The per-packet core behind quon_search_rtp (framing already checked). */
void quon_rtp_search(quon_module *module, quon_flow *flow);
/* Its extra-dissection callback: 0 once both sides' payload types are
 * known, else 1. */
int quon_search_rtp_again(quon_module *module, quon_flow *flow);
/* Sets RTP or RTCP (id) as the flow's application and starts STUN's
 * monitoring (rtp search_for_stun) or the RTP callback. */
void quon_set_rtp_flow(quon_module *module, quon_flow *flow, uint16_t id);
/* 1 RTP (the sequence number into *sequence), 2 RTCP, 0 neither, for the
 * length bytes at data. */
int quon_probe_rtp_header(const quon_module *module, const uint8_t *data, size_t length,
                          uint16_t *sequence);
/* The 7-bit payload type is one RTP uses (not an RTCP packet type): 96 and
 * above, or 34 and below. */
bool quon_test_rtp_payload_type(uint8_t payload_type);
/* ORs the audio or video bit of a payload type, as the calling application
 * app (0: none) assigns it, into *flags; 1 when classified. */
int quon_classify_rtp_media(uint8_t payload_type, uint8_t *flags, uint16_t app);

/* ==== end of STUN and RTP dissectors ==================================== */

/* ==== VPN dissectors ===================================================== */

/* OpenVPN (159), WireGuard (206), IPSec/IKE (79), SoftEther (290) and tinc
 * (209): their registration functions and dispatch callbacks. */
void quon_register_openvpn_dissector(quon_module *module);
void quon_register_wireguard_dissector(quon_module *module);
void quon_register_ipsec_dissector(quon_module *module);
void quon_register_softether_dissector(quon_module *module);
void quon_register_tinc_dissector(quon_module *module);
void quon_search_openvpn(quon_module *module, quon_flow *flow);
void quon_search_wireguard(quon_module *module, quon_flow *flow);
void quon_search_ipsec(quon_module *module, quon_flow *flow);
void quon_search_softether(quon_module *module, quon_flow *flow);
void quon_check_tinc(quon_module *module, quon_flow *flow);
/* Extra-dissection callbacks: IKE until both sides' proposals are read,
 * SoftEther until its four texts are known. 1 to see the next packet too. */
int quon_search_ipsec_again(quon_module *module, quon_flow *flow);
int quon_search_softether_again(quon_module *module, quon_flow *flow);
/* Write the flow's "ipsec" block ("ike_version", and the list "proposals"
 * of the request and the response when either was read) and its
 * "softether" block ("client_ip", "client_port", "hostname", "fqdn"). 0, or
 * -1 when the serializer refused a write. */
int quon_ipsec_json(quon_serializer *serializer, const quon_flow *flow);
int quon_softether_json(quon_serializer *serializer, const quon_flow *flow);

/* ==== end of VPN dissectors ============================================== */

/* ==== Speed-test, proxy, port-mapping and tunnel-signature dissectors ==== */

/* Ookla speed tests (protocol 191): the "HI"/"HELLO" exchange on port
 * 8080. */
void quon_register_ookla_dissector(quon_module *module);
void quon_search_ookla(quon_module *module, quon_flow *flow);
/* The module's speed-test cache of clients (lru.ookla), keyed by the
 * flow's client address (IPv4 as stored, IPv6 by quon_mult31_hash).
 * Lookup: 1 when the client is in it and live (the entry stays), else 0;
 * also 0 without a cache. Add: stores the client (1), 0 without a cache. */
int quon_lookup_ookla_cache(quon_module *module, quon_flow *flow);
int quon_add_ookla_cache_entry(quon_module *module, quon_flow *flow);

/* SOCKS 4 and 5 (protocol 172): a request or greeting paired with the
 * other side's reply. */
void quon_register_socks45_dissector(quon_module *module);
void quon_search_socks(quon_module *module, quon_flow *flow);

/* NAT-PMP (protocol 312) over UDP. The extra-dissection callback reads
 * each packet's fields into the flow's "natpmp" record and raises the
 * malformed-packet risk for what the protocol forbids; 1 to see the next
 * packet, 0 after an invalid header. */
void quon_register_natpmp_dissector(quon_module *module);
void quon_search_natpmp(quon_module *module, quon_flow *flow);
int quon_search_natpmp_again(quon_module *module, quon_flow *flow);
/* Writes the flow's "natpmp" block: "result", "internal_port",
 * "external_port", "external_address" (dotted). 0, or -1 when the
 * serializer refused a write. */
int quon_natpmp_json(quon_serializer *serializer, const quon_flow *flow);

/* VPN services, game accelerators and tunnels recognised by fixed bytes,
 * lengths, ports and identifiers. */
void quon_register_ciscovpn_dissector(quon_module *module);
void quon_search_ciscovpn(quon_module *module, quon_flow *flow);
void quon_register_pptp_dissector(quon_module *module);
void quon_search_pptp(quon_module *module, quon_flow *flow);
void quon_register_tailscale_dissector(quon_module *module);
void quon_search_tailscale(quon_module *module, quon_flow *flow);
void quon_register_nebula_dissector(quon_module *module);
void quon_search_nebula(quon_module *module, quon_flow *flow);
void quon_register_cloudflare_warp_dissector(quon_module *module);
void quon_search_cloudflare_warp(quon_module *module, quon_flow *flow);
void quon_register_hamachi_dissector(quon_module *module);
void quon_search_hamachi(quon_module *module, quon_flow *flow);
void quon_register_yggdrasil_dissector(quon_module *module);
void quon_search_yggdrasil(quon_module *module, quon_flow *flow);
void quon_register_netmotion_dissector(quon_module *module);
void quon_search_netmotion(quon_module *module, quon_flow *flow);
void quon_register_gearup_booster_dissector(quon_module *module);
void quon_search_gearup_booster(quon_module *module, quon_flow *flow);
void quon_register_lagofast_dissector(quon_module *module);
void quon_search_lagofast(quon_module *module, quon_flow *flow);
void quon_register_mudfish_dissector(quon_module *module);
void quon_search_mudfish(quon_module *module, quon_flow *flow);
void quon_register_kcp_dissector(quon_module *module);
void quon_search_kcp(quon_module *module, quon_flow *flow);
void quon_register_ultrasurf_dissector(quon_module *module);
void quon_search_ultrasurf(quon_module *module, quon_flow *flow);
void quon_register_vmware_dissector(quon_module *module);
void quon_search_vmware(quon_module *module, quon_flow *flow);

/* ==== end of speed-test, proxy, port-mapping and tunnel-signature
 * dissectors ============================================================= */
/* ==== Remote-access dissectors =========================================== */

/* RDP over TCP and UDP (protocol 88): the X.224 connection request and
 * confirm in TPKT frames, and the UDP transport's SYN and echoes. */
void quon_register_rdp_dissector(quon_module *module);
void quon_search_rdp(quon_module *module, quon_flow *flow);
/* Installed when a connection request asks for TLS: hands the TLS
 * handshake records that follow to quon_search_tls_again. */
int quon_search_rdp_again(quon_module *module, quon_flow *flow);
/* VNC (protocol 89): the "RFB xxx.yyy" banners of both sides. */
void quon_register_vnc_dissector(quon_module *module);
void quon_search_vnc_tcp(quon_module *module, quon_flow *flow);
/* TeamViewer (protocol 148) over UDP and TCP. */
void quon_register_teamviewer_dissector(quon_module *module);
void quon_search_teamview(quon_module *module, quon_flow *flow);
/* Radmin (protocol 391). */
void quon_register_radmin_dissector(quon_module *module);
void quon_search_radmin(quon_module *module, quon_flow *flow);
/* NoMachine (protocol 378) over TCP and UDP. */
void quon_register_nomachine_dissector(quon_module *module);
void quon_search_nomachine(quon_module *module, quon_flow *flow);
/* RSH (protocol 294): keeps both user names and the command. */
void quon_register_rsh_dissector(quon_module *module);
void quon_search_rsh(quon_module *module, quon_flow *flow);
/* Writes the flow's "rsh" block: "client_username", "server_username",
 * "command". 0, or -1 when the serializer refused a write. */
int quon_rsh_json(quon_serializer *serializer, const quon_flow *flow);
/* Telnet (protocol 77): option negotiation, then the login's user name;
 * of the password only that one was typed. */
void quon_register_telnet_dissector(quon_module *module);
void quon_search_telnet_tcp(quon_module *module, quon_flow *flow);
/* Follows the login after classification: 1 while it is not complete. */
int quon_search_telnet_again(quon_module *module, quon_flow *flow);
/* Writes the flow's "telnet" block: "username". 0, or -1 when the
 * serializer refused a write. */
int quon_telnet_json(quon_serializer *serializer, const quon_flow *flow);
/* XDMCP (protocol 15): a query to UDP port 177, or an X11 connection setup
 * over TCP. */
void quon_register_xdmcp_dissector(quon_module *module);
void quon_search_xdmcp(quon_module *module, quon_flow *flow);

/* ==== end of remote-access dissectors ==================================== */
/* ==== Mail dissectors ==================================================== */

/* IMAP (protocol 4), POP3 (2) and SMTP (3) over TCP: registration, dispatch
 * callbacks and the extra-dissection callbacks of POP3 and SMTP (1 to see
 * the next packet too). After STARTTLS or STLS they set IMAPS, POPS or
 * SMTPS and, with their tls_dissection knob, hand the flow to TLS. */
void quon_register_mail_imap_dissector(quon_module *module);
void quon_register_mail_pop_dissector(quon_module *module);
void quon_register_mail_smtp_dissector(quon_module *module);
void quon_search_mail_imap_tcp(quon_module *module, quon_flow *flow);
void quon_search_mail_pop_tcp(quon_module *module, quon_flow *flow);
void quon_search_mail_smtp_tcp(quon_module *module, quon_flow *flow);
int quon_search_pop_again(quon_module *module, quon_flow *flow);
int quon_search_smtp_again(quon_module *module, quon_flow *flow);
/* Writes a mail or FTP flow's block `name` ("imap", "pop", "smtp", "ftp"):
 * "user" and "auth_failed". No password is kept, so none is written. 0, or
 * -1 when the serializer refused a write. */
int quon_mail_json(quon_serializer *serializer, const char *name, const quon_flow *flow);

/* ==== end of mail dissectors ============================================= */
/* ==== FTP dissectors ===================================================== */

/* FTP control (protocol 1): client commands paired with the server's
 * numeric replies; the user of a clear-text login; AUTH TLS answered by 234
 * sets FTPS and, with the ftp tls_dissection knob, hands the flow to TLS.
 * FTP data (protocol 175): a data connection by the file signature of its
 * first bytes, a directory-listing line or port 20. The login is written
 * by quon_mail_json as the block "ftp". */
void quon_register_ftp_control_dissector(quon_module *module);
void quon_register_ftp_data_dissector(quon_module *module);
void quon_check_ftp_control(quon_module *module, quon_flow *flow);
void quon_check_ftp_data(quon_module *module, quon_flow *flow);

/* ==== end of FTP dissectors ============================================== */

/* ==== BitTorrent dissector =============================================== */

/* BitTorrent (protocol 37) over TCP and UDP: peer handshakes, tracker and
 * web-seed requests, client signatures, uTP, DHT and local peer discovery.
 * Every flow it names leaves its endpoints in the module's bittorrent
 * cache, which names later flows between the same peers. */
void quon_register_bittorrent_dissector(quon_module *module);
void quon_search_bittorrent(quon_module *module, quon_flow *flow);
/* Classifies the flow as BitTorrent (keeping its master) with `confidence`,
 * captures the info hash when `capture` is set and the bittorrent knob
 * metadata.hash is on (`offset`: where the caller found "BitTorrent
 * protocol", or -1 to search for it), arms quon_search_bittorrent_again
 * while the hash is missing, and stores the flow's five keys in the cache. */
void quon_set_bittorrent_flow(quon_module *module, quon_flow *flow, int offset, bool capture,
                              quon_confidence confidence);
/* Nothing for a BitTorrent flow; a cache hit classifies the flow at
 * QUON_CONFIDENCE_DPI_CACHE; otherwise the dissector gives up on it. */
void quon_skip_bittorrent(quon_module *module, quon_flow *flow);
/* Extra-dissection callback: looks for the info hash in the next packets. */
int quon_search_bittorrent_again(quon_module *module, quon_flow *flow);
/* Cache keys. The endpoint key: one side's address (IPv4 as stored, IPv6
 * hashed) above its port; the client port is moved by `delta` in host order
 * and stored back in network order, the server port is taken as stored.
 * The pair key: both addresses. The engine's cache check builds the same
 * keys. */
uint64_t quon_build_bittorrent_endpoint_key(const quon_flow *flow, bool client_side,
                                            uint16_t delta);
uint64_t quon_build_bittorrent_pair_key(const quon_flow *flow);
/* Writes the flow's "bittorrent" block: "hash" as 40 lower-case hex digits,
 * or "" while it is unknown. 0, or -1 when the serializer refused a write. */
int quon_bittorrent_json(quon_serializer *serializer, const quon_flow *flow);

/* ==== end of BitTorrent dissector ======================================== */
/* ==== Peer-to-peer and crypto-currency dissectors ======================== */

/* Gnutella (protocol 35) over TCP and UDP: the handshake request (its
 * User-Agent is kept) and the UDP messages; keeps the master. */
void quon_register_gnutella_dissector(quon_module *module);
void quon_search_gnutella(quon_module *module, quon_flow *flow);
/* eDonkey (protocol 36): one whole message in the first segment. */
void quon_register_edonkey_dissector(quon_module *module);
void quon_search_edonkey(quon_module *module, quon_flow *flow);
/* Bitcoin (protocol 343): a network magic on port 8333. */
void quon_register_bitcoin_dissector(quon_module *module);
void quon_search_bitcoin(quon_module *module, quon_flow *flow);
/* Ethereum (354), Monero (369), Nano (420) and mining pools (42): each
 * leaves the flow's address pair in the mining cache, which labels later
 * flows between the same hosts when the engine gives up on them. */
void quon_register_ethereum_dissector(quon_module *module);
void quon_search_ethereum(quon_module *module, quon_flow *flow);
void quon_register_monero_dissector(quon_module *module);
void quon_search_monero(quon_module *module, quon_flow *flow);
void quon_register_nano_dissector(quon_module *module);
void quon_search_nano(quon_module *module, quon_flow *flow);
void quon_register_mining_dissector(quon_module *module);
void quon_search_mining(quon_module *module, quon_flow *flow);
/* Syncthing (protocol 313): local discovery beacons over UDP. */
void quon_register_syncthing_dissector(quon_module *module);
void quon_search_syncthing(quon_module *module, quon_flow *flow);
/* Microsoft Delivery Optimization (protocol 448): the swarm handshake. */
void quon_register_msdo_dissector(quon_module *module);
void quon_search_msdo(quon_module *module, quon_flow *flow);

/* ==== end of peer-to-peer and crypto-currency dissectors ================= */
/* ==== NetBIOS, SMB and discovery dissectors ============================== */

/* NetBIOS (10) over UDP and TCP: the name service on port 137, the
 * datagram service on 138 (SMBv1 (16) over NetBIOS when a datagram's data
 * runs beyond its two names) and the session request on 139. */
void quon_register_netbios_dissector(quon_module *module);
void quon_search_netbios(quon_module *module, quon_flow *flow);
/* Decodes the name at payload offset 12 (when its length byte 0x20 is
 * there) or 14 into the flow's host name, runs the DGA check on it, and
 * sets NetBIOS, or SMBv1 over NetBIOS with smb_over_netbios. */
void quon_search_netbios_helper(quon_module *module, quon_flow *flow, bool smb_over_netbios);
/* Decodes a first-level encoded NetBIOS name: input[0] is the encoded
 * length E, E / 2 letter pairs 'A'..'P' follow. Writes the printable
 * characters (at most size - 1) NUL-terminated, without trailing blanks,
 * and returns their number; -1 when the name does not fit the output or
 * fewer than E bytes follow the length. */
int quon_decode_netbios_name(const uint8_t *input, size_t available, char *output, size_t size);
/* SMB on TCP port 445: SMBv23 (41) over NetBIOS, or SMBv1 (16) over NetBIOS
 * with the insecure-version risk. */
void quon_register_smb_dissector(quon_module *module);
void quon_search_smb(quon_module *module, quon_flow *flow);
/* SSDP (12) over UDP: M-SEARCH, NOTIFY and the 200 answer. */
void quon_register_ssdp_dissector(quon_module *module);
void quon_search_ssdp(quon_module *module, quon_flow *flow);
/* For a flow already SSDP: the User-Agent and Host values become the
 * flow's user agent and host name, and the discovery headers are copied
 * into its SSDP record, replacing earlier copies. */
void quon_search_ssdp_helper(quon_module *module, quon_flow *flow);
/* Writes the flow's "ssdp" block: the headers kept, each when present.
 * 0, or -1 when the serializer refused a write. */
int quon_ssdp_json(quon_serializer *serializer, const quon_flow *flow);
/* Service_Location_Protocol (347), versions 1 and 2, over UDP and TCP. */
void quon_register_slp_dissector(quon_module *module);
void quon_search_slp(quon_module *module, quon_flow *flow);
/* IPP (6): HTTP's sub-protocol for a POST to a resource under "/ipp/". */
void quon_register_ipp_dissector(quon_module *module);
void quon_search_ipp(quon_module *module, quon_flow *flow);

/* ==== end of NetBIOS, SMB and discovery dissectors ======================= */

/* ==== device-discovery beacon dissectors ================================= */

/* BJNP (204): the four magics of the printer discovery protocol, UDP. */
void quon_register_bjnp_dissector(quon_module *module);
void quon_search_bjnp(quon_module *module, quon_flow *flow);
/* Dropbox (121): LAN sync discovery on UDP port 17500. */
void quon_register_dropbox_dissector(quon_module *module);
void quon_search_dropbox(quon_module *module, quon_flow *flow);
/* HP_VIRTGRP (256): the first payload packet of a TCP flow. */
void quon_register_hpvirtgrp_dissector(quon_module *module);
void quon_search_hpvirtgrp(quon_module *module, quon_flow *flow);
/* Mikrotik (437): neighbour-discovery beacons to UDP port 5678, broadcast
 * or link-local multicast; the beacon's records fill the flow's record. */
void quon_register_mikrotik_dissector(quon_module *module);
void quon_search_mikrotik(quon_module *module, quon_flow *flow);
/* Writes the flow's "mikrotik" block. 0, or -1 when the serializer refused
 * a write. */
int quon_mikrotik_json(quon_serializer *serializer, const quon_flow *flow);
/* SamsungSDP (456): "SEARCH BSDP/" over UDP. */
void quon_register_samsung_sdp_dissector(quon_module *module);
void quon_search_samsung_sdp(quon_module *module, quon_flow *flow);
/* Sonos (430): UDP over IPv4 to private, non-multicast destinations. */
void quon_register_sonos_dissector(quon_module *module);
void quon_search_sonos(quon_module *module, quon_flow *flow);
/* Spotify (156): LAN discovery over UDP 57621 and the TCP access point
 * greeting. */
void quon_register_spotify_dissector(quon_module *module);
void quon_search_spotify(quon_module *module, quon_flow *flow);
/* TiVoConnect (308): the key=value beacon, over TCP or UDP. */
void quon_register_tivoconnect_dissector(quon_module *module);
void quon_search_tivoconnect(quon_module *module, quon_flow *flow);
/* Writes the flow's "tivoconnect" block. 0, or -1 on a refused write. */
int quon_tivoconnect_json(quon_serializer *serializer, const quon_flow *flow);
/* UBNTAC2 (31): Ubiquiti discovery on UDP port 10001. */
void quon_register_ubntac2_dissector(quon_module *module);
void quon_search_ubntac2(quon_module *module, quon_flow *flow);
/* Writes the flow's "ubntac2" block. 0, or -1 on a refused write. */
int quon_ubntac2_json(quon_serializer *serializer, const quon_flow *flow);
/* WSD (153): WS-Discovery XML to multicast on UDP port 3702. */
void quon_register_wsd_dissector(quon_module *module);
void quon_search_wsd(quon_module *module, quon_flow *flow);

/* ==== end of device-discovery beacon dissectors ========================== */

/* ==== storage, broker and database dissectors without a peer ============ */

/* AFP over DSI (97), Cassandra (264), Ceph (381), Elasticsearch (330), FIX
 * (230), InterSystems IRIS (475), Lustre (425, TCP over IPv4), Oracle TNS
 * (167), Raft (392) and Simple Binary Encoding (474, TCP or UDP; a flow that
 * already has a protocol keeps it as its master). */
void quon_register_afp_dissector(quon_module *module);
void quon_register_cassandra_dissector(quon_module *module);
void quon_register_ceph_dissector(quon_module *module);
void quon_register_elastic_search_dissector(quon_module *module);
void quon_register_fix_dissector(quon_module *module);
void quon_register_iris_dissector(quon_module *module);
void quon_register_lustre_dissector(quon_module *module);
void quon_register_oracle_dissector(quon_module *module);
void quon_register_raft_dissector(quon_module *module);
void quon_register_sbe_dissector(quon_module *module);
void quon_search_afp(quon_module *module, quon_flow *flow);
void quon_search_cassandra(quon_module *module, quon_flow *flow);
void quon_search_ceph(quon_module *module, quon_flow *flow);
void quon_search_elastic_search(quon_module *module, quon_flow *flow);
void quon_search_fix(quon_module *module, quon_flow *flow);
void quon_search_iris(quon_module *module, quon_flow *flow);
void quon_search_lustre(quon_module *module, quon_flow *flow);
void quon_search_oracle(quon_module *module, quon_flow *flow);
void quon_search_raft(quon_module *module, quon_flow *flow);
void quon_search_sbe(quon_module *module, quon_flow *flow);

/* ==== end of storage, broker and database dissectors without a peer ===== */
/* ==== database, broker and storage dissectors ============================ */

/* Database clients: PostgreSQL (19; the opening request and the other
 * side's answer), MySQL (20; the server's greeting), MsSQL-TDS (114),
 * DRDA (227), MongoDB (60; an application already set stays). */
void quon_register_postgres_dissector(quon_module *module);
void quon_search_postgres(quon_module *module, quon_flow *flow);
void quon_register_mysql_dissector(quon_module *module);
void quon_search_mysql(quon_module *module, quon_flow *flow);
void quon_register_mssql_tds_dissector(quon_module *module);
void quon_search_mssql_tds(quon_module *module, quon_flow *flow);
void quon_register_drda_dissector(quon_module *module);
void quon_search_drda(quon_module *module, quon_flow *flow);
void quon_register_mongodb_dissector(quon_module *module);
void quon_search_mongodb(quon_module *module, quon_flow *flow);
/* Key-value stores: RESP (182) and Memcached (40, TCP and UDP; two
 * recognised packets). */
void quon_register_resp_dissector(quon_module *module);
void quon_search_resp(quon_module *module, quon_flow *flow);
void quon_register_memcached_dissector(quon_module *module);
void quon_search_memcached(quon_module *module, quon_flow *flow);
/* Brokers and queues: AMQP (192), MQTT (222), STOMP (390), OpenWire (421),
 * Nats (68), Kafka (377), Gearman (394), ZeroMQ (177). */
void quon_register_amqp_dissector(quon_module *module);
void quon_search_amqp(quon_module *module, quon_flow *flow);
void quon_register_mqtt_dissector(quon_module *module);
void quon_search_mqtt(quon_module *module, quon_flow *flow);
void quon_register_stomp_dissector(quon_module *module);
void quon_search_stomp(quon_module *module, quon_flow *flow);
void quon_register_openwire_dissector(quon_module *module);
void quon_search_openwire(quon_module *module, quon_flow *flow);
void quon_register_nats_dissector(quon_module *module);
void quon_search_nats(quon_module *module, quon_flow *flow);
void quon_register_kafka_dissector(quon_module *module);
void quon_search_kafka(quon_module *module, quon_flow *flow);
void quon_register_gearman_dissector(quon_module *module);
void quon_search_gearman(quon_module *module, quon_flow *flow);
void quon_register_zeromq_dissector(quon_module *module);
void quon_search_zeromq(quon_module *module, quon_flow *flow);
/* Storage and file transfer: NFS (11; ONC RPC calls to NFS, mount and the
 * port mapper), RSYNC (166), UFTP (373). */
void quon_register_nfs_dissector(quon_module *module);
void quon_search_nfs(quon_module *module, quon_flow *flow);
void quon_register_rsync_dissector(quon_module *module);
void quon_search_rsync(quon_module *module, quon_flow *flow);
void quon_register_uftp_dissector(quon_module *module);
void quon_search_uftp(quon_module *module, quon_flow *flow);

/* ==== end of database, broker and storage dissectors ===================== */
/* ==== Monitoring and management dissectors =============================== */

/* NetFlow and IPFIX (128), sFlow (129), NTP (9), SNMP (14), Syslog (17),
 * collectd (298), Munin (329), Checkmk (138), Zabbix (248), Kismet (309),
 * EAQ (190), NestLogSink (43), MerakiCloud (66), RMCP (351), RipeAtlas
 * (417): registration functions and dispatch callbacks. */
void quon_register_checkmk_dissector(quon_module *module);
void quon_register_collectd_dissector(quon_module *module);
void quon_register_eaq_dissector(quon_module *module);
void quon_register_kismet_dissector(quon_module *module);
void quon_register_merakicloud_dissector(quon_module *module);
void quon_register_munin_dissector(quon_module *module);
void quon_register_nest_log_sink_dissector(quon_module *module);
void quon_register_netflow_dissector(quon_module *module);
void quon_register_ntp_dissector(quon_module *module);
void quon_register_ripe_atlas_dissector(quon_module *module);
void quon_register_rmcp_dissector(quon_module *module);
void quon_register_sflow_dissector(quon_module *module);
void quon_register_snmp_proto_dissector(quon_module *module);
void quon_register_syslog_dissector(quon_module *module);
void quon_register_zabbix_dissector(quon_module *module);
void quon_search_checkmk(quon_module *module, quon_flow *flow);
void quon_search_collectd(quon_module *module, quon_flow *flow);
void quon_search_eaq(quon_module *module, quon_flow *flow);
void quon_search_kismet(quon_module *module, quon_flow *flow);
void quon_search_merakicloud(quon_module *module, quon_flow *flow);
void quon_search_munin(quon_module *module, quon_flow *flow);
void quon_search_nest_log_sink(quon_module *module, quon_flow *flow);
void quon_search_netflow(quon_module *module, quon_flow *flow);
void quon_search_ntp_udp(quon_module *module, quon_flow *flow);
void quon_search_ripe_atlas(quon_module *module, quon_flow *flow);
void quon_search_rmcp(quon_module *module, quon_flow *flow);
void quon_search_sflow(quon_module *module, quon_flow *flow);
void quon_search_snmp(quon_module *module, quon_flow *flow);
void quon_search_syslog(quon_module *module, quon_flow *flow);
void quon_search_zabbix(quon_module *module, quon_flow *flow);
/* Extra-dissection callbacks. NTP: decodes the next header into slot 1
 * (installed with a budget of 1, only with the ntp metadata knob). SNMP:
 * follows a v1 or v2c exchange until a response gives its error status;
 * 1 while it still waits for one. */
int quon_search_ntp_again(quon_module *module, quon_flow *flow);
int quon_search_snmp_again(quon_module *module, quon_flow *flow);
/* Write the flow's "ntp" block (blocks "0" and "1" of the two decoded
 * headers), "snmp" block ("version", "primitive", "error_status") and
 * "collectd" block ("client_username"). 0, or -1 when the serializer
 * refused a write. */
int quon_ntp_json(quon_serializer *serializer, const quon_flow *flow);
int quon_snmp_json(quon_serializer *serializer, const quon_flow *flow);
int quon_collectd_json(quon_serializer *serializer, const quon_flow *flow);

/* ==== end of monitoring and management dissectors ======================== */

/* ==== Messaging dissectors =============================================== */

/* WhatsApp (142), Telegram (185), Viber (144), Threema (305), Jabber (67,
 * with TruPhone 101 on top), IRC (65), Discord (58), DingTalk (431),
 * Paltalk (432), QQ (48) and OICQ (335). */
void quon_register_whatsapp_dissector(quon_module *module);
void quon_register_telegram_dissector(quon_module *module);
void quon_register_viber_dissector(quon_module *module);
void quon_register_threema_dissector(quon_module *module);
void quon_register_jabber_dissector(quon_module *module);
void quon_register_irc_dissector(quon_module *module);
void quon_register_discord_dissector(quon_module *module);
void quon_register_dingtalk_dissector(quon_module *module);
void quon_register_paltalk_dissector(quon_module *module);
void quon_register_qq_dissector(quon_module *module);
void quon_register_oicq_dissector(quon_module *module);
void quon_search_whatsapp(quon_module *module, quon_flow *flow);
void quon_search_telegram(quon_module *module, quon_flow *flow);
void quon_search_viber(quon_module *module, quon_flow *flow);
void quon_search_threema(quon_module *module, quon_flow *flow);
void quon_search_jabber_tcp(quon_module *module, quon_flow *flow);
void quon_search_irc_tcp(quon_module *module, quon_flow *flow);
void quon_search_discord(quon_module *module, quon_flow *flow);
void quon_search_dingtalk(quon_module *module, quon_flow *flow);
void quon_search_paltalk(quon_module *module, quon_flow *flow);
void quon_search_qq(quon_module *module, quon_flow *flow);
void quon_search_oicq(quon_module *module, quon_flow *flow);
/* Writes the flow's "discord" block ("client_ip"), nothing when the flow's
 * master is TLS. 0, or -1 when the serializer refused a write. */
int quon_discord_json(quon_serializer *serializer, const quon_flow *flow);

/* ==== end of messaging dissectors ========================================= */
/* ==== Network infrastructure dissectors ================================== */

/* Routing, redundancy, tunnels, mobile-core signalling, AAA, SDN and time:
 * BFD (401), BGP (13), CAPWAP (247), CPHA (53), Diameter (237), DLEP
 * (400), GLBP (452), GTP (152, setting GTP_U, GTP_C or GTP_PRIME under
 * it), HSRP (282), LDP (409), LISP (236), OpenFlow (374), PFCP (405),
 * PTPv2 (358), Radius (146), Roughtime (383), Teredo (214), VXLAN (64). */
void quon_register_bfd_dissector(quon_module *module);
void quon_search_bfd(quon_module *module, quon_flow *flow);
void quon_register_bgp_dissector(quon_module *module);
void quon_search_bgp(quon_module *module, quon_flow *flow);
void quon_register_capwap_dissector(quon_module *module);
void quon_search_capwap(quon_module *module, quon_flow *flow);
/* The packet goes to a CAPWAP discovery destination: 224.0.1.140, the
 * limited broadcast 255.255.255.255, or ff0X::18c of any scope X. */
bool quon_capwap_multicast_destination(const struct quon_packet_view *packet);
void quon_register_cpha_dissector(quon_module *module);
void quon_search_cpha(quon_module *module, quon_flow *flow);
void quon_register_diameter_dissector(quon_module *module);
void quon_search_diameter(quon_module *module, quon_flow *flow);
void quon_register_dlep_dissector(quon_module *module);
void quon_search_dlep(quon_module *module, quon_flow *flow);
void quon_register_glbp_dissector(quon_module *module);
void quon_search_glbp(quon_module *module, quon_flow *flow);
void quon_register_gtp_dissector(quon_module *module);
void quon_search_gtp(quon_module *module, quon_flow *flow);
void quon_register_hsrp_dissector(quon_module *module);
void quon_search_hsrp(quon_module *module, quon_flow *flow);
void quon_register_ldp_dissector(quon_module *module);
void quon_search_ldp(quon_module *module, quon_flow *flow);
void quon_register_lisp_dissector(quon_module *module);
void quon_search_lisp(quon_module *module, quon_flow *flow);
void quon_register_openflow_dissector(quon_module *module);
void quon_search_openflow(quon_module *module, quon_flow *flow);
void quon_register_pfcp_dissector(quon_module *module);
void quon_search_pfcp(quon_module *module, quon_flow *flow);
void quon_register_ptpv2_dissector(quon_module *module);
void quon_search_ptpv2(quon_module *module, quon_flow *flow);
void quon_register_radius_proto_dissector(quon_module *module);
void quon_search_radius(quon_module *module, quon_flow *flow);
void quon_register_roughtime_dissector(quon_module *module);
void quon_search_roughtime(quon_module *module, quon_flow *flow);
void quon_register_teredo_dissector(quon_module *module);
void quon_search_teredo(quon_module *module, quon_flow *flow);
void quon_register_vxlan_dissector(quon_module *module);
void quon_search_vxlan(quon_module *module, quon_flow *flow);

/* Flows of IP protocols other than TCP and UDP ("Non_TCP_UDP"): ESP, AH,
 * GRE, ICMP, IGMP, EGP, SCTP, PGM, OSPF, IP-in-IP, ICMPv6, PIM and VRRP by
 * their IP protocol number, with the malformed-message checks of ICMP and
 * ICMPv6 and the entropy of ICMP data. */
void quon_register_non_tcp_udp_dissector(quon_module *module);
void quon_search_in_non_tcp_udp(quon_module *module, quon_flow *flow);

/* ==== end of network infrastructure dissectors =========================== */

/* ==== module caches and filters ========================================== */

/* The module's address-to-name cache, created on first need with the size of
 * dpi.address_cache_size; with that knob at 0 there is no cache at all.
 * Times are in seconds. */
int quon_remember_address_name(quon_module *module, quon_ip_address address, const char *name,
                               uint32_t now, uint32_t ttl);
/* The entry whatever its expiry, or NULL. */
quon_addrcache_entry *quon_lookup_address_name(quon_module *module, quon_ip_address address);
/* 1 written, 0 otherwise (also without a cache). */
int quon_save_address_names(quon_module *module, const char *path, uint32_t now);
/* The number of entries loaded; 0 when the knob is 0. */
int quon_load_address_names(quon_module *module, const char *path, uint32_t now);
/* The number of entries removed. */
uint32_t quon_purge_address_names(quon_module *module, uint32_t time);

/* The resolved-name filter: (host name, 16 address bytes) pairs seen in DNS
 * answers, kept in two generations. The host rotates it when it likes; a
 * pair survives one rotation, not two. Rotation works only while
 * hostname_dns_check is set. */
void quon_dns_seen_add(quon_module *module, const uint8_t *address, const char *name);
/* 1 when a DNS answer resolved name to the address, else 0. */
int quon_dns_seen_check(quon_module *module, const uint8_t *address, const char *name);
void quon_dns_seen_rotate(quon_module *module);
/* Sets hostname_dns_check to 1. */
void quon_dns_seen_enable(quon_module *module);

/* Lookup and hit counters of one of the module's string maps: 0 ja4c,
 * 1 certificate SHA-1, 2 TCP fingerprints, 3 public suffixes, 4 JA4 rules,
 * 5 flow-fingerprint rules, 6 URL rules. 0, or -1 for NULL arguments or a
 * selector above 6. A map not made yet reads as zeros. */
int quon_module_map_stats(quon_module *module, uint32_t selector, quon_strmap_counters *out);
/* Counters of the LRU cache of a kind: the module's own, or the context's
 * when the module's lru.<kind>.scope is 1 (or when no module is given).
 * 0, or -1 for a NULL out, no context and no module, a shared kind without a
 * context, or a kind above 7. */
int quon_lru_cache_stats(quon_global_context *context, quon_module *module, quon_lru_kind kind,
                         quon_lru_counters *out);

/* ==== end of module caches and filters =================================== */

/* ==== Voice, conferencing and streaming-control dissectors ============== */

/* H.323 (158), IAX (95), Megaco (181), MGCP (94), Cisco Skinny (164), NOE
 * (160), KakaoTalk voice (194), Mumble (387), IMO (216), TeamSpeak (162),
 * BFCP (32), RTSP (50) and RTMP (174). RTSP is also HTTP's sub-protocol for
 * tunnelled sessions. */
void quon_register_h323_dissector(quon_module *module);
void quon_register_iax_dissector(quon_module *module);
void quon_register_megaco_dissector(quon_module *module);
void quon_register_mgcp_dissector(quon_module *module);
void quon_register_skinny_dissector(quon_module *module);
void quon_register_noe_dissector(quon_module *module);
void quon_register_kakaotalk_voice_dissector(quon_module *module);
void quon_register_mumble_dissector(quon_module *module);
void quon_register_imo_dissector(quon_module *module);
void quon_register_teamspeak_dissector(quon_module *module);
void quon_register_bfcp_dissector(quon_module *module);
void quon_register_rtsp_dissector(quon_module *module);
void quon_register_rtmp_dissector(quon_module *module);
void quon_search_h323(quon_module *module, quon_flow *flow);
void quon_search_setup_iax(quon_module *module, quon_flow *flow);
void quon_search_megaco(quon_module *module, quon_flow *flow);
void quon_search_mgcp(quon_module *module, quon_flow *flow);
void quon_search_skinny(quon_module *module, quon_flow *flow);
void quon_search_noe(quon_module *module, quon_flow *flow);
void quon_search_kakaotalk_voice(quon_module *module, quon_flow *flow);
void quon_search_mumble(quon_module *module, quon_flow *flow);
void quon_search_imo(quon_module *module, quon_flow *flow);
void quon_search_teamspeak(quon_module *module, quon_flow *flow);
void quon_search_bfcp(quon_module *module, quon_flow *flow);
void quon_search_rtsp_tcp_udp(quon_module *module, quon_flow *flow);
void quon_check_rtmp(quon_module *module, quon_flow *flow);

/* ==== end of voice, conferencing and streaming-control dissectors ======= */

/* ==== Zoom and LINE calls ================================================= */

/* Zoom (189), over SRTP (338) once its media was seen, and LINE calls
 * (316). */
void quon_register_zoom_dissector(quon_module *module);
void quon_register_line_dissector(quon_module *module);
void quon_search_zoom(quon_module *module, quon_flow *flow);
void quon_search_line(quon_module *module, quon_flow *flow);
/* Zoom's extra dissection: reads the flow's next media messages while the
 * flow has no master. 1 to be called again, 0 to stop. */
int quon_search_zoom_again(quon_module *module, quon_flow *flow);
/* True when the length bytes of buffer are a Zoom media message (RTP or RTCP
 * at the offset its type byte gives); the media it carries goes into the
 * flow's multimedia_flow_types. */
bool quon_zoom_media_check(quon_flow *flow, const uint8_t *buffer, size_t length);

/* ==== end of Zoom and LINE calls ========================================== */

/* ==== vendor and media-service dissectors ================================ */

/* AliCloud (306), Amazon video (240), AVAST (307), Citrix (132), FLUTE
 * (406), HCL Notes (150), iQIYI (54), SD-RTN (171) and ZUG (415). */
void quon_register_alicloud_dissector(quon_module *module);
void quon_register_amazon_video_dissector(quon_module *module);
void quon_register_avast_dissector(quon_module *module);
void quon_register_citrix_dissector(quon_module *module);
void quon_register_flute_dissector(quon_module *module);
void quon_register_hcl_notes_dissector(quon_module *module);
void quon_register_iqiyi_dissector(quon_module *module);
void quon_register_sd_rtn_dissector(quon_module *module);
void quon_register_zug_dissector(quon_module *module);
void quon_search_alicloud(quon_module *module, quon_flow *flow);
void quon_search_amazon_video(quon_module *module, quon_flow *flow);
void quon_search_avast(quon_module *module, quon_flow *flow);
void quon_search_citrix(quon_module *module, quon_flow *flow);
void quon_search_flute(quon_module *module, quon_flow *flow);
void quon_search_hcl_notes(quon_module *module, quon_flow *flow);
void quon_search_iqiyi(quon_module *module, quon_flow *flow);
void quon_search_sd_rtn(quon_module *module, quon_flow *flow);
void quon_search_zug(quon_module *module, quon_flow *flow);

/* ==== end of vendor and media-service dissectors ========================= */
/* ==== Other application dissectors ====================================== */

/* TFTP (96), SMPP (207), WebSocket (251), SOAP (253), HL7 (380), Git (226),
 * Whois-DAS (170), Usenet (93), Z3950 (260), DICOM (438), MPEG_TS (198) and
 * RX (223): registration functions and dispatch callbacks. WebSocket, SOAP
 * and HL7 also run as sub-protocols of HTTP flows. */
void quon_register_dicom_dissector(quon_module *module);
void quon_register_git_dissector(quon_module *module);
void quon_register_hl7_dissector(quon_module *module);
void quon_register_mpegts_dissector(quon_module *module);
void quon_register_rx_dissector(quon_module *module);
void quon_register_smpp_dissector(quon_module *module);
void quon_register_soap_dissector(quon_module *module);
void quon_register_tftp_dissector(quon_module *module);
void quon_register_usenet_dissector(quon_module *module);
void quon_register_websocket_dissector(quon_module *module);
void quon_register_whoisdas_dissector(quon_module *module);
void quon_register_z3950_dissector(quon_module *module);
void quon_search_dicom(quon_module *module, quon_flow *flow);
void quon_search_git(quon_module *module, quon_flow *flow);
void quon_search_hl7(quon_module *module, quon_flow *flow);
void quon_search_mpegts(quon_module *module, quon_flow *flow);
void quon_search_rx(quon_module *module, quon_flow *flow);
void quon_search_smpp_tcp(quon_module *module, quon_flow *flow);
void quon_search_soap(quon_module *module, quon_flow *flow);
void quon_search_tftp(quon_module *module, quon_flow *flow);
void quon_search_usenet(quon_module *module, quon_flow *flow);
void quon_search_websocket(quon_module *module, quon_flow *flow);
void quon_search_whoisdas(quon_module *module, quon_flow *flow);
void quon_search_z3950(quon_module *module, quon_flow *flow);
/* The length of the NUL-terminated TFTP string at `offset` of the payload:
 * 0 unless it is nonempty and its NUL lies inside the payload. */
size_t quon_read_tftp_string(const uint8_t *payload, size_t length, size_t offset);
/* 1 when the (name, value) string pairs from `offset` on end exactly at
 * the payload's end, "blksize" and "tsize" each named at most once; else 0. */
int quon_check_tftp_options(const uint8_t *payload, size_t length, size_t offset);
/* Writes the flow's "tftp" block ("filename"). 0, or -1 when the serializer
 * refused a write. */
int quon_tftp_json(quon_serializer *serializer, const quon_flow *flow);

/* ==== end of other application dissectors ================================ */

/* ==== Game dissectors ==================================================== */

/* Online games, game platforms and game networking libraries recognised by
 * fixed bytes, lengths, packet sequences and directions: Activision (258),
 * AmongUs (69), Armagetron (104), CoD_Mobile (186), Crossfire (105),
 * CryNetwork (314), Dofus (106), EpicGames (340), FreeFire (490),
 * GaijinEntertainment (396), GenshinImpact (257), GuildWars2 (109),
 * Heroes_of_the_Storm (336), i3D (301), LoLWildRift (407), NetEaseGames
 * (402), Nexon (113), Nintendo (173), PathofExile (403), RiotGames (302),
 * Source_Engine (333), Steam (74), SteamDatagramRelay (235), TencentGames
 * (395), TES_Online (408) and Yojimbo (388). Four read more than fixed
 * bytes: Blizzard (213, also World of Warcraft, 76) by its TCP length
 * framing, greetings and UDP forms; Xbox (47), whose console-port forms
 * arm the flow before they name it; TocaBoca (155); and RakNet (286),
 * which walks its acknowledgement lists and frame sets. */
void quon_register_activision_dissector(quon_module *module);
void quon_register_among_us_dissector(quon_module *module);
void quon_register_armagetron_dissector(quon_module *module);
void quon_register_cod_mobile_dissector(quon_module *module);
void quon_register_crossfire_dissector(quon_module *module);
void quon_register_crynet_dissector(quon_module *module);
void quon_register_dofus_dissector(quon_module *module);
void quon_register_epicgames_dissector(quon_module *module);
void quon_register_freefire_dissector(quon_module *module);
void quon_register_gaijin_entertainment_dissector(quon_module *module);
void quon_register_genshin_impact_dissector(quon_module *module);
void quon_register_guildwars2_dissector(quon_module *module);
void quon_register_hots_dissector(quon_module *module);
void quon_register_i3d_dissector(quon_module *module);
void quon_register_lol_wild_rift_dissector(quon_module *module);
void quon_register_netease_games_dissector(quon_module *module);
void quon_register_nexon_dissector(quon_module *module);
void quon_register_nintendo_dissector(quon_module *module);
void quon_register_path_of_exile_dissector(quon_module *module);
void quon_register_riotgames_dissector(quon_module *module);
void quon_register_source_engine_dissector(quon_module *module);
void quon_register_steam_dissector(quon_module *module);
void quon_register_steam_datagram_relay_dissector(quon_module *module);
void quon_register_tencent_games_dissector(quon_module *module);
void quon_register_teso_dissector(quon_module *module);
void quon_register_yojimbo_dissector(quon_module *module);
void quon_register_blizzard_dissector(quon_module *module);
void quon_register_raknet_dissector(quon_module *module);
void quon_register_tocaboca_dissector(quon_module *module);
void quon_register_xbox_dissector(quon_module *module);
void quon_search_activision(quon_module *module, quon_flow *flow);
void quon_search_among_us(quon_module *module, quon_flow *flow);
void quon_search_armagetron(quon_module *module, quon_flow *flow);
void quon_search_cod_mobile(quon_module *module, quon_flow *flow);
void quon_search_crossfire(quon_module *module, quon_flow *flow);
void quon_search_crynet(quon_module *module, quon_flow *flow);
void quon_search_dofus(quon_module *module, quon_flow *flow);
void quon_search_epicgames(quon_module *module, quon_flow *flow);
void quon_search_freefire(quon_module *module, quon_flow *flow);
void quon_search_gaijin_entertainment(quon_module *module, quon_flow *flow);
void quon_search_genshin_impact(quon_module *module, quon_flow *flow);
void quon_search_guildwars2(quon_module *module, quon_flow *flow);
void quon_search_hots(quon_module *module, quon_flow *flow);
void quon_search_i3d(quon_module *module, quon_flow *flow);
void quon_search_lol_wild_rift(quon_module *module, quon_flow *flow);
void quon_search_netease_games(quon_module *module, quon_flow *flow);
void quon_search_nexon(quon_module *module, quon_flow *flow);
void quon_search_nintendo(quon_module *module, quon_flow *flow);
void quon_search_path_of_exile(quon_module *module, quon_flow *flow);
void quon_search_riotgames(quon_module *module, quon_flow *flow);
void quon_search_source_engine(quon_module *module, quon_flow *flow);
void quon_search_steam(quon_module *module, quon_flow *flow);
void quon_search_steam_datagram_relay(quon_module *module, quon_flow *flow);
void quon_search_tencent_games(quon_module *module, quon_flow *flow);
void quon_search_teso(quon_module *module, quon_flow *flow);
void quon_search_yojimbo(quon_module *module, quon_flow *flow);
void quon_search_blizzard(quon_module *module, quon_flow *flow);
void quon_search_raknet(quon_module *module, quon_flow *flow);
void quon_search_tocaboca(quon_module *module, quon_flow *flow);
void quon_search_xbox(quon_module *module, quon_flow *flow);

/* ==== end of game dissectors ============================================= */
/* ==== Industrial and IoT dissectors ====================================== */

/* Control, metering, building-automation and device protocols recognised
 * by fixed headers, lengths and check sequences. */
void quon_register_atg_dissector(quon_module *module);
void quon_search_atg(quon_module *module, quon_flow *flow);
void quon_register_bacnet_dissector(quon_module *module);
void quon_search_bacnet(quon_module *module, quon_flow *flow);
void quon_register_beckhoff_ads_dissector(quon_module *module);
void quon_search_beckhoff_ads(quon_module *module, quon_flow *flow);
void quon_register_c1222_dissector(quon_module *module);
void quon_search_c1222(quon_module *module, quon_flow *flow);
void quon_register_can_dissector(quon_module *module);
void quon_search_can(quon_module *module, quon_flow *flow);
void quon_register_cip_dissector(quon_module *module);
void quon_search_cip(quon_module *module, quon_flow *flow);
void quon_register_cnp_ip_dissector(quon_module *module);
void quon_search_cnp_ip(quon_module *module, quon_flow *flow);
void quon_register_coap_dissector(quon_module *module);
void quon_search_coap(quon_module *module, quon_flow *flow);
void quon_register_dnp3_dissector(quon_module *module);
void quon_search_dnp3(quon_module *module, quon_flow *flow);
void quon_register_easyweather_dissector(quon_module *module);
void quon_search_easyweather(quon_module *module, quon_flow *flow);
void quon_register_egd_dissector(quon_module *module);
void quon_search_egd(quon_module *module, quon_flow *flow);
void quon_register_ethernet_ip_dissector(quon_module *module);
void quon_search_ethernet_ip(quon_module *module, quon_flow *flow);
void quon_register_ethersbus_dissector(quon_module *module);
void quon_search_ethersbus(quon_module *module, quon_flow *flow);
void quon_register_ethersio_dissector(quon_module *module);
void quon_search_ethersio(quon_module *module, quon_flow *flow);
void quon_register_fins_dissector(quon_module *module);
void quon_search_fins(quon_module *module, quon_flow *flow);
void quon_register_hart_ip_dissector(quon_module *module);
void quon_search_hart_ip(quon_module *module, quon_flow *flow);
void quon_register_hislip_dissector(quon_module *module);
void quon_search_hislip(quon_module *module, quon_flow *flow);
void quon_register_iec60870_5_104_dissector(quon_module *module);
void quon_search_iec60870(quon_module *module, quon_flow *flow);
void quon_register_iec62056_dissector(quon_module *module);
void quon_search_iec62056(quon_module *module, quon_flow *flow);
void quon_register_ieee_c37118_dissector(quon_module *module);
void quon_search_ieee_c37118(quon_module *module, quon_flow *flow);
void quon_register_iso9506_1_mms_dissector(quon_module *module);
void quon_search_iso9506_1_mms(quon_module *module, quon_flow *flow);
void quon_register_matter_dissector(quon_module *module);
void quon_search_matter(quon_module *module, quon_flow *flow);
void quon_register_melsec_dissector(quon_module *module);
void quon_search_melsec(quon_module *module, quon_flow *flow);
void quon_register_opc_ua_dissector(quon_module *module);
void quon_search_opc_ua(quon_module *module, quon_flow *flow);
void quon_register_rtps_dissector(quon_module *module);
void quon_search_rtps(quon_module *module, quon_flow *flow);
void quon_register_tplink_shp_dissector(quon_module *module);
void quon_search_tplink_shp(quon_module *module, quon_flow *flow);
void quon_register_tristation_dissector(quon_module *module);
void quon_search_tristation(quon_module *module, quon_flow *flow);
void quon_register_tuya_lp_dissector(quon_module *module);
void quon_search_tuya_lp(quon_module *module, quon_flow *flow);

/* ==== end of industrial and IoT dissectors =============================== */
/* ==== Industrial dissectors with state, children or fields ============== */

/* S7Comm (with S7CommPlus and the PDU counts of a monitored flow), Modbus
 * (with UMAS), PROFINET IO, SOME/IP, TRDP, KNXnet/IP and Xiaomi. */
void quon_register_s7comm_dissector(quon_module *module);
void quon_search_s7comm(quon_module *module, quon_flow *flow);
/* The monitored flow's callback: counts every S7 PDU; always 1. */
int quon_search_s7comm_again(quon_module *module, quon_flow *flow);
void quon_register_modbus_dissector(quon_module *module);
void quon_search_modbus(quon_module *module, quon_flow *flow);
/* PROFINET IO: a sub-protocol of flows already DCE/RPC. */
void quon_register_profinet_io_dissector(quon_module *module);
void quon_search_profinet_io(quon_module *module, quon_flow *flow);
void quon_register_someip_dissector(quon_module *module);
void quon_search_someip(quon_module *module, quon_flow *flow);
void quon_register_trdp_dissector(quon_module *module);
void quon_search_trdp(quon_module *module, quon_flow *flow);
void quon_register_knxnet_ip_dissector(quon_module *module);
void quon_search_knxnet_ip(quon_module *module, quon_flow *flow);
void quon_register_xiaomi_dissector(quon_module *module);
void quon_search_xiaomi(quon_module *module, quon_flow *flow);

/* ==== end of industrial dissectors with state, children or fields ======= */
/* ==== RPC and serialization dissectors =================================== */

/* DCE/RPC (370): connectionless version-4 headers over UDP, whole
 * connection-oriented version-5 PDUs over TCP, and version-5 PDUs gathered
 * per direction from in-sequence segments (at most 65,535 bytes). */
void quon_register_dcerpc_dissector(quon_module *module);
void quon_search_dcerpc(quon_module *module, quon_flow *flow);
/* The fragment length of the version-5 header at `data`, in the byte order
 * its data-representation byte gives; 0 when fewer than 10 bytes are there,
 * the header is not version 5 with a packet type and flags of at most 15,
 * or the length is 15 or less. */
uint16_t quon_dcerpc_fragment_length(const uint8_t *data, size_t length);
/* CORBA GIOP and ZIOP over TCP, MIOP over UDP (168). */
void quon_register_corba_dissector(quon_module *module);
void quon_search_corba(quon_module *module, quon_flow *flow);
/* Apache Thrift (345): strict binary messages over TCP, compact messages
 * over UDP, and the Thrift media types on HTTP flows. */
void quon_register_thrift_dissector(quon_module *module);
void quon_search_thrift(quon_module *module, quon_flow *flow);
/* Keeps a Thrift method name (up to 64 bytes) when every byte is
 * printable; otherwise raises QUON_INVALID_CHARACTERS and keeps none. */
void quon_store_thrift_method(quon_module *module, quon_flow *flow, const uint8_t *name,
                              size_t length);
/* Protocol Buffers (353), by walking the wire format. */
void quon_register_protobuf_dissector(quon_module *module);
void quon_search_protobuf(quon_module *module, quon_flow *flow);
/* Meshtastic (55): the 94 C3 framing around one Protocol Buffers message. */
void quon_register_meshtastic_dissector(quon_module *module);
void quon_search_meshtastic(quon_module *module, quon_flow *flow);
/* JRMI (416): the "JRMI" stream header. */
void quon_register_jrmi_dissector(quon_module *module);
void quon_search_jrmi(quon_module *module, quon_flow *flow);

/* ==== end of RPC and serialization dissectors ============================ */

/* @@END engine@@ */

#ifdef __cplusplus
}
#endif

#endif /* QUON_H */
