// Record serializer: life cycle, the room rule, the binary TLV form, the CSV
// form and the writer family. The JSON layout is in serializer_json.cpp.
//
// Every writer first reserves the longest text its item can produce, growing
// the buffer when needed, and only then writes: so formatting into the buffer
// never runs short and a failed writer leaves the output untouched.

#include "quon/lib/serializer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quon::serializer {

namespace {

constexpr uint32_t max_text_length = std::numeric_limits<uint16_t>::max();
constexpr uint32_t default_initial_size = 256;
constexpr uint32_t key_line_start_size = 1024;
// "18446744073709551615" and "-9223372036854775808".
constexpr int longest_integer_text = 20;

bool usable(const quon_serializer *s) { return s != nullptr && s->output != nullptr; }

bool is_json(const quon_serializer *s) { return s->format == QUON_FORMAT_JSON; }
bool is_csv(const quon_serializer *s) { return s->format == QUON_FORMAT_CSV; }

// Texts handed over NUL-terminated carry a 16-bit length; longer ones are cut
// at the largest length that fits rather than wrapped around.
uint16_t text_length(const char *text) {
    if (text == nullptr)
        return 0;
    return static_cast<uint16_t>(std::min<size_t>(std::strlen(text), max_text_length));
}

key_ref text_key(const char *text, uint16_t length) {
    key_ref key;
    key.text = text != nullptr ? text : "";
    key.length = text != nullptr ? length : 0;
    return key;
}

key_ref numeric_key(uint32_t number) {
    key_ref key;
    key.numeric = true;
    key.number = number;
    return key;
}

// A key made only of digits (or empty) is written as a number. One whose
// value does not fit 32 bits stays a text: wrapping it would collide with a
// smaller key.
key_ref digit_key(const char *text, uint16_t length) {
    key_ref key = text_key(text, length);
    uint64_t number = 0;
    for (uint16_t i = 0; i < key.length; i++) {
        const char c = key.text[i];
        if (c < '0' || c > '9')
            return key;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        if (number > std::numeric_limits<uint32_t>::max())
            return key;
    }
    return numeric_key(static_cast<uint32_t>(number));
}

value_ref unsigned_value(uint64_t number) {
    value_ref value;
    value.kind = number > std::numeric_limits<uint32_t>::max() ? value_kind::u64 : value_kind::u32;
    value.unsigned_value = number;
    return value;
}

value_ref signed_value(int64_t number) {
    value_ref value;
    value.kind = number < std::numeric_limits<int32_t>::min() ||
                         number > std::numeric_limits<int32_t>::max()
                     ? value_kind::i64
                     : value_kind::i32;
    value.signed_value = number;
    return value;
}

value_ref single_value(float number, const char *format) {
    value_ref value;
    value.kind = value_kind::f32;
    value.single_value = number;
    value.real_value = static_cast<double>(number);
    value.format = format;
    return value;
}

value_ref double_value(double number, const char *format) {
    value_ref value;
    value.kind = value_kind::f64;
    value.real_value = number;
    value.format = format;
    return value;
}

value_ref bool_value(bool flag) {
    value_ref value;
    value.kind = value_kind::boolean;
    value.unsigned_value = flag ? 1 : 0;
    return value;
}

value_ref string_value(const char *bytes, uint32_t length, bool escape) {
    value_ref value;
    value.kind = value_kind::string;
    value.bytes = bytes != nullptr ? bytes : "";
    value.length = bytes != nullptr ? length : 0;
    value.escape = escape;
    return value;
}

// The caller's printf format for a real number. The format is part of the
// interface (callers pass "%.3f" and the like), hence not a literal here.
int print_real(char *destination, size_t room, const char *format, double number) {
    if (format == nullptr)
        return -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (destination == nullptr)
        return std::snprintf(nullptr, 0, format, number);
    return quon_bounded_format(destination, room, format, number);
#pragma GCC diagnostic pop
}

// ---- TLV ------------------------------------------------------------------

void append_big_endian(quon_serializer *s, uint64_t number, unsigned width) {
    for (unsigned i = width; i > 0; i--)
        append_byte(s, static_cast<uint8_t>(number >> (8 * (i - 1))));
}

void append_tlv_text(quon_serializer *s, const char *text, uint16_t length) {
    append_big_endian(s, length, 2);
    append(s, text, length);
}

unsigned unsigned_width(uint64_t number, uint8_t &type) {
    if (number <= 0xFF) {
        type = QUON_TLV_UINT8;
        return 1;
    }
    if (number <= 0xFFFF) {
        type = QUON_TLV_UINT16;
        return 2;
    }
    if (number <= 0xFFFFFFFF) {
        type = QUON_TLV_UINT32;
        return 4;
    }
    type = QUON_TLV_UINT64;
    return 8;
}

unsigned signed_width(int64_t number, uint8_t &type) {
    if (number >= -128 && number <= 127) {
        type = QUON_TLV_INT8;
        return 1;
    }
    if (number >= -32768 && number <= 32767) {
        type = QUON_TLV_INT16;
        return 2;
    }
    if (number >= std::numeric_limits<int32_t>::min() &&
        number <= std::numeric_limits<int32_t>::max()) {
        type = QUON_TLV_INT32;
        return 4;
    }
    type = QUON_TLV_INT64;
    return 8;
}

int tlv_put(quon_serializer *s, const key_ref &key, const value_ref &value) {
    uint8_t value_type = 0;
    unsigned value_width = 0;
    uint64_t value_bits = 0;
    uint16_t string_length = 0;
    switch (value.kind) {
    case value_kind::u32:
    case value_kind::u64:
        value_width = unsigned_width(value.unsigned_value, value_type);
        value_bits = value.unsigned_value;
        break;
    case value_kind::i32:
    case value_kind::i64:
        value_width = signed_width(value.signed_value, value_type);
        value_bits = static_cast<uint64_t>(value.signed_value);
        break;
    case value_kind::f32:
        value_type = QUON_TLV_FLOAT;
        value_width = 4;
        break;
    case value_kind::string:
        value_type = QUON_TLV_STRING;
        string_length = static_cast<uint16_t>(std::min(value.length, max_text_length));
        value_width = 2u + string_length;
        break;
    case value_kind::f64:
    case value_kind::boolean:
        return -1; // the binary form has no doubles and no booleans
    }

    uint8_t key_type = QUON_TLV_STRING;
    unsigned key_width = 2u + key.length;
    if (key.numeric)
        key_width = unsigned_width(key.number, key_type);

    if (!make_output_room(s, 1u + key_width + value_width))
        return -1;
    append_byte(s, static_cast<uint8_t>(key_type << 4 | value_type));
    if (key.numeric)
        append_big_endian(s, key.number, key_width);
    else
        append_tlv_text(s, key.text, key.length);
    if (value.kind == value_kind::f32) {
        // Host byte order, unlike the integers.
        append(s, &value.single_value, sizeof value.single_value);
    } else if (value.kind == value_kind::string) {
        append_tlv_text(s, value.bytes, string_length);
    } else {
        append_big_endian(s, value_bits, value_width);
    }
    s->flags |= has_content;
    return 0;
}

int tlv_structure(quon_serializer *s, uint8_t type, const char *name, uint16_t name_length,
                  bool named) {
    if (!make_output_room(s, named ? name_length + 16u : 4u))
        return -1;
    append_byte(s, type);
    if (named)
        append_tlv_text(s, name, name_length);
    s->flags |= has_content;
    return 0;
}

// ---- CSV ------------------------------------------------------------------

int csv_put(quon_serializer *s, const key_ref &key, const value_ref &value) {
    const int value_length = value_text(value, nullptr, 0);
    if (value_length < 0)
        return -1;

    const bool build_key_line = (s->flags & key_line_complete) == 0 && s->key_line != nullptr;
    char number[16];
    const char *key_text = key.text;
    size_t key_length = key.length;
    if (key.numeric) {
        key_length = static_cast<size_t>(
            quon_bounded_format(number, sizeof number, "%u", key.number));
        key_text = number;
    }
    if (build_key_line) {
        auto *line = reinterpret_cast<uint8_t *>(s->key_line);
        const bool ok = make_room(line, s->key_line_size, s->key_line_initial_size,
                                  s->key_line_used, key_length + 4);
        s->key_line = reinterpret_cast<char *>(line);
        if (!ok)
            return -1;
    }
    if (!make_output_room(s, static_cast<uint64_t>(value_length) + 2))
        return -1;

    if (build_key_line) {
        // The content bit, not the line's length, tells the first key: an
        // empty first key must still be followed by a separator.
        if (s->flags & has_content)
            s->key_line[s->key_line_used++] = s->separator[0];
        std::memcpy(s->key_line + s->key_line_used, key_text, key_length);
        s->key_line_used += static_cast<uint32_t>(key_length);
        s->key_line[s->key_line_used] = '\0';
    }
    if (s->flags & record_closed)
        s->flags &= ~record_closed;
    else if (s->flags & has_content)
        append_byte(s, static_cast<uint8_t>(s->separator[0]));
    const int written = value_text(value, reinterpret_cast<char *>(s->output + s->used),
                                   s->size - s->used);
    s->used += static_cast<uint32_t>(std::max(written, 0));
    s->flags |= has_content;
    return 0;
}

int csv_end_record(quon_serializer *s) {
    if (!make_output_room(s, 2))
        return -1;
    append_byte(s, '\n');
    s->output[s->used] = '\0';
    s->flags |= record_closed | key_line_complete;
    s->flags &= ~has_content;
    return 0;
}

// ---- Dispatch ---------------------------------------------------------------

int put_item(quon_serializer *s, const key_ref &key, const value_ref &value) {
    if (!usable(s))
        return -1;
    if (is_json(s))
        return json_put(s, key, value);
    if (is_csv(s))
        return csv_put(s, key, value);
    return tlv_put(s, key, value);
}

// Writers whose plain form writes CSV itself give the key line the key's own
// text; everywhere else a key of digits becomes a number.
key_ref plain_key(const quon_serializer *s, const char *key) {
    const uint16_t length = text_length(key);
    if (s != nullptr && is_csv(s))
        return text_key(key, length);
    return digit_key(key, length);
}

} // namespace

bool make_room(uint8_t *&buffer, uint32_t &size, uint32_t initial_size, uint32_t used,
               uint64_t reservation) {
    const uint64_t needed = reservation + 1; // one spare byte for the NUL
    if (used <= size && size - used >= needed)
        return true;
    const uint64_t shortfall = static_cast<uint64_t>(used) + needed - size;
    uint64_t step = 0;
    if (shortfall > 1023)
        step = shortfall;
    else if (initial_size >= 1024)
        step = 1024;
    else
        step = std::max<uint64_t>(shortfall, initial_size);
    const uint64_t new_size = (static_cast<uint64_t>(size) + step) / 4 * 4 + 4;
    if (new_size > std::numeric_limits<uint32_t>::max())
        return false;
    void *grown = quon_resize_memory(buffer, static_cast<size_t>(new_size));
    if (grown == nullptr)
        return false;
    buffer = static_cast<uint8_t *>(grown);
    size = static_cast<uint32_t>(new_size);
    return true;
}

int value_text(const value_ref &value, char *destination, size_t room) {
    switch (value.kind) {
    case value_kind::u32:
    case value_kind::u64: {
        const auto number = static_cast<unsigned long long>(value.unsigned_value);
        return destination == nullptr ? longest_integer_text
                                      : quon_bounded_format(destination, room, "%llu", number);
    }
    case value_kind::i32:
    case value_kind::i64: {
        const auto number = static_cast<long long>(value.signed_value);
        return destination == nullptr ? longest_integer_text
                                      : quon_bounded_format(destination, room, "%lld", number);
    }
    case value_kind::f32:
    case value_kind::f64:
        return print_real(destination, room, value.format, value.real_value);
    case value_kind::boolean: {
        const char *text = value.unsigned_value != 0 ? "true" : "false";
        return destination == nullptr ? 5 : quon_bounded_format(destination, room, "%s", text);
    }
    case value_kind::string:
        if (destination != nullptr)
            std::memcpy(destination, value.bytes, std::min<size_t>(value.length, room));
        return static_cast<int>(std::min<uint32_t>(value.length, std::numeric_limits<int>::max()));
    }
    return -1;
}

} // namespace quon::serializer

using namespace quon::serializer;

extern "C" {

// ---- Life cycle -------------------------------------------------------------

int quon_serializer_init_sized(quon_serializer *s, quon_serializer_format format,
                               uint32_t initial_size) {
    if (s == nullptr)
        return -1;
    std::memset(s, 0, sizeof *s);
    uint32_t stored = static_cast<uint32_t>(format);
    if (stored < QUON_FORMAT_TLV || stored > QUON_FORMAT_JSON_INNER)
        return -1;
    if (stored == QUON_FORMAT_JSON_LINES)
        s->lines_mode = 1;
    if (stored == QUON_FORMAT_JSON_INNER)
        s->inner_mode = 1;
    if (stored > QUON_FORMAT_CSV)
        stored = QUON_FORMAT_JSON;
    s->format = stored;
    if (initial_size <= 2)
        return -1;
    s->output = static_cast<uint8_t *>(quon_allocate_zeroed(1, initial_size));
    if (s->output == nullptr)
        return -1;
    s->initial_size = initial_size;
    s->size = initial_size;
    if (stored == QUON_FORMAT_TLV) {
        s->output[0] = 1; // version
        s->output[1] = static_cast<uint8_t>(stored);
    } else if (stored == QUON_FORMAT_CSV) {
        s->key_line = static_cast<char *>(quon_allocate_zeroed(1, key_line_start_size));
        if (s->key_line == nullptr) {
            quon_release_memory(s->output);
            s->output = nullptr;
            s->initial_size = 0;
            s->size = 0;
            return -1;
        }
        s->key_line_initial_size = key_line_start_size;
        s->key_line_size = key_line_start_size;
    }
    s->separator[0] = ',';
    return quon_serializer_reset(s);
}

int quon_serializer_init(quon_serializer *s, quon_serializer_format format) {
    return quon_serializer_init_sized(s, format, default_initial_size);
}

void quon_serializer_destroy(quon_serializer *s) {
    if (s == nullptr)
        return;
    if (s->output != nullptr)
        quon_release_memory(s->output);
    s->output = nullptr;
    s->size = 0;
    s->used = 0;
    if (s->key_line != nullptr)
        quon_release_memory(s->key_line);
    s->key_line = nullptr;
    s->key_line_size = 0;
    s->key_line_used = 0;
}

int quon_serializer_reset(quon_serializer *s) {
    if (!usable(s))
        return -1;
    if (!make_output_room(s, 3)) // " {}" must fit even in the smallest buffer
        return -1;
    s->flags = 0;
    s->open_blocks = 0;
    if (is_json(s)) {
        s->used = 0;
        if (!s->lines_mode)
            s->output[s->used++] = ' '; // becomes '[' once a record is closed
        if (!s->inner_mode)
            s->used += static_cast<uint32_t>(quon_bounded_format(
                reinterpret_cast<char *>(s->output + s->used), s->size - s->used, "{}"));
    } else if (is_csv(s)) {
        s->used = 0;
        s->key_line_used = 0;
    } else {
        s->used = 2; // the header stays
    }
    return 0;
}

char *quon_serializer_buffer(quon_serializer *s, uint32_t *length) {
    static char empty[1] = {'\0'};
    if (!usable(s)) {
        if (length != nullptr)
            *length = 0;
        return empty;
    }
    if (s->used < s->size)
        s->output[s->used] = '\0';
    uint32_t start = 0;
    if (is_json(s))
        while (start < s->used && s->output[start] == ' ')
            start++;
    if (length != nullptr)
        *length = s->used - start;
    return reinterpret_cast<char *>(s->output + start);
}

uint32_t quon_serializer_used(const quon_serializer *s) { return s != nullptr ? s->used : 0; }

uint32_t quon_serializer_capacity(const quon_serializer *s) { return s != nullptr ? s->size : 0; }

int quon_serializer_set_used(quon_serializer *s, uint32_t used) {
    if (s == nullptr)
        return -2;
    if (used >= s->size)
        return -1;
    s->used = used;
    return 0;
}

char *quon_serializer_csv_header(quon_serializer *s, uint32_t *length) {
    static char empty[1] = {'\0'};
    if (s == nullptr || s->key_line == nullptr) {
        if (length != nullptr)
            *length = 0;
        return empty;
    }
    if (s->key_line_used < s->key_line_size)
        s->key_line[s->key_line_used] = '\0';
    if (length != nullptr)
        *length = s->key_line_used;
    return s->key_line;
}

quon_serializer_format quon_serializer_get_format(const quon_serializer *s) {
    return static_cast<quon_serializer_format>(s != nullptr ? s->format : 0);
}

int quon_serializer_set_csv_separator(quon_serializer *s, char separator) {
    if (s == nullptr)
        return -1;
    s->separator[0] = separator;
    s->separator[1] = '\0';
    return 0;
}

int quon_serializer_skip_csv_header(quon_serializer *s) {
    if (s == nullptr)
        return -1;
    s->flags |= key_line_complete;
    return 0;
}

// ---- Records ------------------------------------------------------------------

int quon_serializer_end_record(quon_serializer *s) {
    if (!usable(s))
        return -1;
    if (is_json(s))
        return json_end_record(s);
    if (is_csv(s))
        return csv_end_record(s);
    if (!make_output_room(s, 1))
        return -1;
    append_byte(s, QUON_TLV_END_OF_RECORD);
    s->flags &= ~has_content;
    return 0;
}

int quon_serializer_append_record(quon_serializer *s, const char *record, uint32_t length) {
    if (!usable(s) || (record == nullptr && length > 0))
        return -1;
    // Appending behind a record still being written would splice the two.
    if ((s->flags & has_content) != 0 || s->open_blocks != 0)
        return -1;
    if (is_json(s))
        return json_append_record(s, record, length);
    if (!make_output_room(s, static_cast<uint64_t>(length) + 2))
        return -1;
    append(s, record, length);
    if (is_csv(s))
        return csv_end_record(s);
    append_byte(s, QUON_TLV_END_OF_RECORD);
    return 0;
}

// ---- Lists and blocks -----------------------------------------------------------

int quon_serializer_open_list_n(quon_serializer *s, const char *name, uint16_t name_length) {
    if (!usable(s) || is_csv(s))
        return -1;
    if (name == nullptr) {
        name = "";
        name_length = 0;
    }
    if (is_json(s))
        return json_open(s, name, name_length, true);
    return tlv_structure(s, QUON_TLV_START_OF_LIST, name, name_length, true);
}

int quon_serializer_open_list(quon_serializer *s, const char *name) {
    return quon_serializer_open_list_n(s, name, text_length(name));
}

int quon_serializer_close_list(quon_serializer *s) {
    if (!usable(s) || is_csv(s))
        return -1;
    if (is_json(s))
        return json_close_list(s);
    return tlv_structure(s, QUON_TLV_END_OF_LIST, nullptr, 0, false);
}

int quon_serializer_open_block_n(quon_serializer *s, const char *name, uint16_t name_length) {
    if (!usable(s) || is_csv(s))
        return -1;
    if (name == nullptr) {
        name = "";
        name_length = 0;
    }
    if (is_json(s))
        return json_open(s, name, name_length, false);
    return tlv_structure(s, QUON_TLV_START_OF_BLOCK, name, name_length, true);
}

int quon_serializer_open_block(quon_serializer *s, const char *name) {
    return quon_serializer_open_block_n(s, name, text_length(name));
}

int quon_serializer_open_block_num(quon_serializer *s, uint32_t number) {
    char name[11];
    const int length = quon_bounded_format(name, sizeof name, "%u", number);
    if (length <= 0 || length >= static_cast<int>(sizeof name))
        return -1;
    return quon_serializer_open_block_n(s, name, static_cast<uint16_t>(length));
}

int quon_serializer_close_block(quon_serializer *s) {
    if (!usable(s) || is_csv(s))
        return -1;
    if (is_json(s))
        return json_close_block(s);
    return tlv_structure(s, QUON_TLV_END_OF_BLOCK, nullptr, 0, false);
}

// ---- Snapshot -----------------------------------------------------------------

int quon_serializer_save(quon_serializer *s) {
    if (s == nullptr)
        return -1;
    s->snapshot.flags = s->flags;
    s->snapshot.used = s->used;
    s->snapshot.key_line_used = s->key_line_used;
    s->snapshot.open_blocks = s->open_blocks;
    s->snapshot_taken = 1;
    return 0;
}

int quon_serializer_rollback(quon_serializer *s) {
    if (s == nullptr || !s->snapshot_taken)
        return 0;
    s->snapshot_taken = 0;
    // A snapshot from before a destroy or a shrunk key line is not applied.
    if (s->output == nullptr || s->snapshot.used >= s->size ||
        (s->key_line != nullptr && s->snapshot.key_line_used >= s->key_line_size))
        return -1;
    s->flags = s->snapshot.flags;
    s->used = s->snapshot.used;
    s->key_line_used = s->snapshot.key_line_used;
    s->open_blocks = s->snapshot.open_blocks;
    if (is_json(s))
        json_restore_closers(s);
    return 0;
}

// ---- Writers with a numeric key ---------------------------------------------------

int quon_serializer_put_num_u32(quon_serializer *s, uint32_t key, uint32_t value) {
    return put_item(s, numeric_key(key), unsigned_value(value));
}

int quon_serializer_put_num_u64(quon_serializer *s, uint32_t key, uint64_t value) {
    return put_item(s, numeric_key(key), unsigned_value(value));
}

int quon_serializer_put_num_i32(quon_serializer *s, uint32_t key, int32_t value) {
    return put_item(s, numeric_key(key), signed_value(value));
}

int quon_serializer_put_num_i64(quon_serializer *s, uint32_t key, int64_t value) {
    return put_item(s, numeric_key(key), signed_value(value));
}

int quon_serializer_put_num_float(quon_serializer *s, uint32_t key, float value,
                                  const char *format) {
    return put_item(s, numeric_key(key), single_value(value, format));
}

int quon_serializer_put_num_double(quon_serializer *s, uint32_t key, double value,
                                   const char *format) {
    return put_item(s, numeric_key(key), double_value(value, format));
}

int quon_serializer_put_num_str_n(quon_serializer *s, uint32_t key, const char *value,
                                  uint16_t value_length) {
    return put_item(s, numeric_key(key), string_value(value, value_length, true));
}

int quon_serializer_put_num_str(quon_serializer *s, uint32_t key, const char *value) {
    return quon_serializer_put_num_str_n(s, key, value, text_length(value));
}

int quon_serializer_put_num_bool(quon_serializer *s, uint32_t key, bool value) {
    return put_item(s, numeric_key(key), bool_value(value));
}

// ---- Writers with a text key --------------------------------------------------------

int quon_serializer_put_i32_n(quon_serializer *s, const char *key, uint16_t key_length,
                              int32_t value) {
    return put_item(s, digit_key(key, key_length), signed_value(value));
}

int quon_serializer_put_i32(quon_serializer *s, const char *key, int32_t value) {
    return put_item(s, plain_key(s, key), signed_value(value));
}

int quon_serializer_put_i64_n(quon_serializer *s, const char *key, uint16_t key_length,
                              int64_t value) {
    return put_item(s, digit_key(key, key_length), signed_value(value));
}

int quon_serializer_put_i64(quon_serializer *s, const char *key, int64_t value) {
    return quon_serializer_put_i64_n(s, key, text_length(key), value);
}

int quon_serializer_put_u32_n(quon_serializer *s, const char *key, uint16_t key_length,
                              uint32_t value) {
    return put_item(s, digit_key(key, key_length), unsigned_value(value));
}

int quon_serializer_put_u32(quon_serializer *s, const char *key, uint32_t value) {
    return put_item(s, plain_key(s, key), unsigned_value(value));
}

int quon_serializer_put_u64_n(quon_serializer *s, const char *key, uint16_t key_length,
                              uint64_t value) {
    return put_item(s, digit_key(key, key_length), unsigned_value(value));
}

int quon_serializer_put_u64(quon_serializer *s, const char *key, uint64_t value) {
    return quon_serializer_put_u64_n(s, key, text_length(key), value);
}

int quon_serializer_put_float_n(quon_serializer *s, const char *key, uint16_t key_length,
                                float value, const char *format) {
    return put_item(s, digit_key(key, key_length), single_value(value, format));
}

int quon_serializer_put_float(quon_serializer *s, const char *key, float value,
                              const char *format) {
    return quon_serializer_put_float_n(s, key, text_length(key), value, format);
}

int quon_serializer_put_double_n(quon_serializer *s, const char *key, uint16_t key_length,
                                 double value, const char *format) {
    return put_item(s, text_key(key, key_length), double_value(value, format));
}

int quon_serializer_put_double(quon_serializer *s, const char *key, double value,
                               const char *format) {
    return quon_serializer_put_double_n(s, key, text_length(key), value, format);
}

int quon_serializer_put_str_raw(quon_serializer *s, const char *key, uint16_t key_length,
                                const char *value, uint16_t value_length, bool escape) {
    return put_item(s, text_key(key, key_length), string_value(value, value_length, escape));
}

int quon_serializer_put_str_n(quon_serializer *s, const char *key, uint16_t key_length,
                              const char *value, uint16_t value_length) {
    return put_item(s, digit_key(key, key_length), string_value(value, value_length, true));
}

int quon_serializer_put_str_len(quon_serializer *s, const char *key, const char *value,
                                uint16_t value_length) {
    return quon_serializer_put_str_n(s, key, text_length(key), value, value_length);
}

int quon_serializer_put_str_counted(quon_serializer *s, const char *key, const char *value,
                                    uint16_t value_length) {
    return put_item(s, plain_key(s, key), string_value(value, value_length, true));
}

int quon_serializer_put_str(quon_serializer *s, const char *key, const char *value) {
    return quon_serializer_put_str_counted(s, key, value, text_length(value));
}

int quon_serializer_put_u32_fmt(quon_serializer *s, const char *key, uint32_t value,
                                const char *format) {
    if (!usable(s) || format == nullptr)
        return -1;
    if (is_json(s))
        return quon_serializer_put_u32(s, key, value);
    char text[16];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = quon_bounded_format(text, sizeof text, format, value);
#pragma GCC diagnostic pop
    return quon_serializer_put_str_counted(s, key, text, static_cast<uint16_t>(std::max(length, 0)));
}

int quon_serializer_put_raw_json(quon_serializer *s, const char *key, const char *json,
                                 uint32_t length) {
    return put_item(s, text_key(key, text_length(key)), string_value(json, length, false));
}

int quon_serializer_put_bool_n(quon_serializer *s, const char *key, uint16_t key_length,
                               bool value) {
    return put_item(s, digit_key(key, key_length), bool_value(value));
}

int quon_serializer_put_bool(quon_serializer *s, const char *key, bool value) {
    return quon_serializer_put_bool_n(s, key, text_length(key), value);
}

} // extern "C"
