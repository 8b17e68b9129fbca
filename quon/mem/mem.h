/* The allocator hooks and the prefix trees: the bottom layer of the library,
 * part of its public header quon/core/quon.h. */
#ifndef QUON_MEM_MEM_H
#define QUON_MEM_MEM_H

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

#ifdef __cplusplus
}
#endif

#endif /* QUON_MEM_MEM_H */
