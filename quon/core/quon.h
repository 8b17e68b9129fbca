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

/* @@END automaton@@ */

/* @@SECTION caches-bitmaps@@ */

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

/* @@END serializer@@ */

/* @@SECTION sketches-trees-names@@ */

/* @@END sketches-trees-names@@ */

/* @@SECTION engine@@ */

/* @@END engine@@ */

#ifdef __cplusplus
}
#endif

#endif /* QUON_H */
