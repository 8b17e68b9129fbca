// Shared internals of the record serializer: the status bits, the room rule
// and the item description that the TLV, JSON and CSV writers all take.
#pragma once

#include "quon/lib/foundations.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quon::serializer {

// Status bits kept in quon_serializer::flags.
enum status_bit : uint32_t {
    member_written = 0x001,   // JSON: the next member at this level needs a ','
    records_started = 0x002,  // JSON: a record was closed, the array brackets exist
    record_closed = 0x004,    // JSON, CSV: the next item begins a new record
    block_just_opened = 0x008, // JSON: the next member is the block's first
    has_content = 0x010,      // the current record holds something
    list_mode = 0x020,        // JSON: values are written without keys
    list_just_opened = 0x040, // JSON: the next value is the list's first
    key_line_complete = 0x080, // CSV: the key line is no longer built
    brace_due = 0x100,        // JSON: a '}' is due while a block is closed
};

struct key_ref {
    bool numeric = false;
    uint32_t number = 0;
    const char *text = "";
    uint16_t length = 0;
};

enum class value_kind { u32, u64, i32, i64, f32, f64, boolean, string };

struct value_ref {
    value_kind kind = value_kind::u32;
    uint64_t unsigned_value = 0;
    int64_t signed_value = 0;
    double real_value = 0; // f32 values are kept here too, widened
    float single_value = 0;
    const char *format = nullptr; // printf format of f32 and f64 values
    const char *bytes = nullptr;  // string value
    uint32_t length = 0;
    bool escape = true; // JSON: quote and escape the string, else insert it as is
};

// Grows a buffer so that `reservation` more bytes fit and one spare byte
// remains for a terminating NUL. Returns false, with the buffer untouched,
// when no room could be made.
bool make_room(uint8_t *&buffer, uint32_t &size, uint32_t initial_size, uint32_t used,
               uint64_t reservation);

inline bool make_output_room(quon_serializer *s, uint64_t reservation) {
    return make_room(s->output, s->size, s->initial_size, s->used, reservation);
}

inline void append(quon_serializer *s, const void *bytes, size_t length) {
    if (length > 0)
        std::memcpy(s->output + s->used, bytes, length);
    s->used += static_cast<uint32_t>(length);
}
inline void append_byte(quon_serializer *s, uint8_t byte) { s->output[s->used++] = byte; }

// Writes the value's text form (numbers with their printf formats, booleans
// as true/false, strings as they are) into destination and returns its
// length. With a null destination returns the most it can take instead:
// measured for real numbers (their format is the caller's), a fixed bound for
// integers and booleans. -1 when the value cannot be formatted.
int value_text(const value_ref &value, char *destination, size_t room);

// The JSON form of the writers and of the structural operations.
int json_put(quon_serializer *s, const key_ref &key, const value_ref &value);
int json_open(quon_serializer *s, const char *name, uint16_t name_length, bool list);
int json_close_list(quon_serializer *s);
int json_close_block(quon_serializer *s);
int json_end_record(quon_serializer *s);
int json_append_record(quon_serializer *s, const char *record, uint32_t length);
void json_restore_closers(quon_serializer *s);

} // namespace quon::serializer
