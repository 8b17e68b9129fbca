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
