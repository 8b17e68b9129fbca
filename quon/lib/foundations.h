/* The foundations: text, numbers, bit masks, hashes and digests, the string
 * map, the multi-pattern automaton, caches and bitmaps, the serializer and
 * the domain helpers. Part of the public header quon/core/quon.h. */
#ifndef QUON_LIB_FOUNDATIONS_H
#define QUON_LIB_FOUNDATIONS_H

#include "quon/mem/mem.h"

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif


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

/* The text ends with the suffix; a NULL text counts as empty. The module
 * takes no part (it is there for the engine's callers). */
struct quon_module;
bool quon_has_ending(struct quon_module *module, const char *text, const char *suffix);

#ifdef __cplusplus
}
#endif

#endif /* QUON_LIB_FOUNDATIONS_H */
