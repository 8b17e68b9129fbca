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

/* @@END strings@@ */

/* @@SECTION bitmask-hash-digest@@ */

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
