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

/* @@SECTION engine@@ */

/* @@END engine@@ */

#ifdef __cplusplus
}
#endif

#endif /* QUON_H */
