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

/* ---- Address texts ------------------------------------------------------ */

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
