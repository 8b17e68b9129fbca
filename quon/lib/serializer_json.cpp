// JSON form of the record serializer, and the JSON string escaper.
//
// Layout. Array mode keeps a placeholder blank at offset 0 that becomes '['
// when the first record is closed: ` {...}` while the first record is being
// written, `[{...},{...}]` afterwards. Lines mode writes one object per record
// followed by a newline. Inner mode writes bare members for embedding into
// another JSON text.
//
// The text stays well-formed after every operation: the closers of what is
// open (a list's ']', the object's '}', the record array's ']') always stand
// at the end. A write takes them off, adds its member and puts them back.
// Blocks are the one exception: the '}' at the end is the innermost open
// object's, and the enclosing ones are written as the blocks are closed.

#include "quon/lib/serializer.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace quon::serializer {

namespace {

bool lines(const quon_serializer *s) { return s->lines_mode != 0; }
bool inner(const quon_serializer *s) { return s->inner_mode != 0; }
bool has(const quon_serializer *s, uint32_t bit) { return (s->flags & bit) != 0; }

// Bytes that a member adds around its key and value at most: a ',' or a
// newline for a new record, a '{', a separator ',' and three closers.
constexpr uint64_t member_overhead = 8;
// A numeric key: '"', ten digits, '"', ':'.
constexpr uint64_t numeric_key_room = 13;

uint64_t escaped_room(uint64_t length) { return 6 * length + 2; }

uint32_t closers_at_end(const quon_serializer *s) {
    uint32_t count = 0;
    if (!lines(s) && has(s, records_started))
        count++;
    if (!inner(s))
        count++;
    if (has(s, list_mode))
        count++;
    return count;
}

// The output must hold what the status says stands at its end; a used length
// moved by hand below that would make the next write step before the buffer.
bool shape_intact(const quon_serializer *s) {
    if (has(s, record_closed))
        return lines(s) || s->used >= 1;
    return s->used >= closers_at_end(s) && (lines(s) || s->used >= 1);
}

// Prepares the output for the next member's key (or list value): opens a new
// record after a closed one, else takes the closers off and separates.
void begin_member(quon_serializer *s) {
    if (has(s, record_closed)) {
        s->flags &= ~record_closed;
        if (lines(s))
            append_byte(s, '\n');
        else
            s->output[s->used - 1] = ','; // the record array's ']'
        if (!inner(s))
            append_byte(s, '{');
        return;
    }
    s->used -= closers_at_end(s);
    if (has(s, list_mode)) {
        if (has(s, list_just_opened))
            s->flags &= ~list_just_opened;
        else
            append_byte(s, ',');
    } else if (has(s, block_just_opened)) {
        s->flags &= ~block_just_opened;
    } else if (has(s, member_written)) {
        append_byte(s, ',');
    }
}

void end_member(quon_serializer *s) {
    if (has(s, list_mode))
        append_byte(s, ']');
    if (!inner(s))
        append_byte(s, '}');
    if (!lines(s) && has(s, records_started))
        append_byte(s, ']');
}

char *cursor(quon_serializer *s) { return reinterpret_cast<char *>(s->output + s->used); }
size_t room(const quon_serializer *s) { return s->size - s->used; }

void append_escaped(quon_serializer *s, const char *bytes, size_t length) {
    const int written = quon_json_escape(bytes, length, cursor(s), room(s));
    if (written > 0) // always, given the room reserved before
        s->used += static_cast<uint32_t>(written);
}

void append_key(quon_serializer *s, const key_ref &key) {
    if (key.numeric) {
        s->used += static_cast<uint32_t>(
            quon_bounded_format(cursor(s), room(s), "\"%u\":", key.number));
        return;
    }
    append_escaped(s, key.text, key.length);
    append_byte(s, ':');
}

bool finite_real(const value_ref &value) {
    return (value.kind != value_kind::f32 && value.kind != value_kind::f64) ||
           std::isfinite(value.real_value);
}

void close_one_block(quon_serializer *s) {
    s->flags &= ~(list_mode | list_just_opened | block_just_opened);
    s->flags |= brace_due;
    const bool array_closer = !lines(s) && has(s, records_started);
    if (array_closer)
        s->used--;
    append_byte(s, '}');
    s->flags &= ~brace_due;
    if (array_closer)
        append_byte(s, ']');
    s->flags |= member_written;
    s->open_blocks--;
}

void mark_record_closed(quon_serializer *s) {
    s->flags |= records_started | record_closed;
    s->flags &= ~(member_written | has_content);
}

} // namespace

int json_put(quon_serializer *s, const key_ref &key, const value_ref &value) {
    const bool finite = finite_real(value);
    uint64_t value_room = 0;
    if (!finite) {
        value_room = 4; // null: JSON has no infinities and no NaN
    } else if (value.kind == value_kind::string) {
        if (!value.escape && value.length == 0)
            return -1; // a member without a value
        value_room = value.escape ? escaped_room(value.length) : value.length;
    } else {
        const int length = value_text(value, nullptr, 0);
        if (length < 0)
            return -1;
        value_room = static_cast<uint64_t>(length);
    }
    const bool keyed = !has(s, list_mode);
    uint64_t key_room = 0;
    if (keyed)
        key_room = key.numeric ? numeric_key_room : escaped_room(key.length) + 1;
    if (!shape_intact(s) || !make_output_room(s, member_overhead + key_room + value_room))
        return -1;

    begin_member(s);
    if (keyed)
        append_key(s, key);
    if (!finite)
        append(s, "null", 4);
    else if (value.kind == value_kind::string && value.escape)
        append_escaped(s, value.bytes, value.length);
    else if (value.kind == value_kind::string)
        append(s, value.bytes, value.length);
    else
        s->used += static_cast<uint32_t>(value_text(value, cursor(s), room(s)));
    end_member(s);
    s->flags |= member_written | has_content;
    return 0;
}

int json_open(quon_serializer *s, const char *name, uint16_t name_length, bool list) {
    // A list holds plain values: a named block or list inside it would put a
    // key inside the array.
    if (has(s, list_mode))
        return -1;
    if (!shape_intact(s) ||
        !make_output_room(s, member_overhead + escaped_room(name_length) + 4))
        return -1;
    begin_member(s);
    append_escaped(s, name, name_length);
    if (list) {
        append(s, ": [", 3);
        s->flags |= list_mode | list_just_opened;
    } else {
        append(s, ": {", 3);
        s->flags |= block_just_opened;
        s->open_blocks++;
    }
    end_member(s); // the list's ']' or the new block's '}', then the outer closers
    s->flags |= member_written | has_content;
    return 0;
}

int json_close_list(quon_serializer *s) {
    // The list's ']' is already in place.
    s->flags &= ~(list_mode | list_just_opened);
    return 0;
}

int json_close_block(quon_serializer *s) {
    if (s->open_blocks == 0 || !shape_intact(s))
        return -1;
    if (!make_output_room(s, 2))
        return -1;
    close_one_block(s);
    return 0;
}

int json_end_record(quon_serializer *s) {
    if (!shape_intact(s) || !make_output_room(s, 2ull + s->open_blocks))
        return -1;
    // Whatever the caller left open is closed with the record, so that the
    // output stays one well-formed text.
    while (s->open_blocks > 0)
        close_one_block(s);
    s->flags &= ~(list_mode | list_just_opened | block_just_opened);
    if (lines(s)) {
        append_byte(s, '\n');
        s->output[s->used] = '\0';
    } else if (!has(s, records_started)) {
        s->output[0] = '[';
        append_byte(s, ']');
    }
    // With the array started, the record's '}' and the array's ']' are in
    // place already: closing twice writes nothing.
    mark_record_closed(s);
    return 0;
}

int json_append_record(quon_serializer *s, const char *record, uint32_t length) {
    if (length == 0 || !shape_intact(s) ||
        !make_output_room(s, static_cast<uint64_t>(length) + 3))
        return -1;
    if (lines(s)) {
        if (!has(s, records_started))
            s->used = 0; // drop the empty "{}"
        append(s, record, length);
        append_byte(s, '\n');
        s->output[s->used] = '\0';
    } else if (!has(s, records_started)) {
        s->used = 1; // keep the placeholder, drop the empty "{}"
        append(s, record, length);
        s->output[0] = '[';
        append_byte(s, ']');
    } else {
        s->output[s->used - 1] = ',';
        append(s, record, length);
        append_byte(s, ']');
    }
    mark_record_closed(s);
    return 0;
}

void json_restore_closers(quon_serializer *s) {
    // Later writes may have overwritten the closers that stood at the end of
    // the saved output; the saved status says which they were.
    char closers[3];
    uint32_t count = 0;
    if (has(s, list_mode))
        closers[count++] = ']';
    if (!inner(s) && !has(s, record_closed))
        closers[count++] = '}';
    if (!lines(s) && has(s, records_started))
        closers[count++] = ']';
    if (s->used >= count)
        std::memcpy(s->output + s->used - count, closers, count);
    if (!lines(s) && !has(s, records_started) && s->used > 0)
        s->output[0] = ' ';
}

} // namespace quon::serializer

extern "C" int quon_json_escape(const char *bytes, size_t length, char *destination,
                                size_t destination_size) {
    if (destination == nullptr)
        return -1;
    if (destination_size <= 2) {
        if (destination_size > 0)
            destination[0] = '\0';
        return -1;
    }
    if (bytes == nullptr)
        length = 0;
    // Everything but the closing quote and the NUL must lie below this index;
    // capped so that the count returned stays an int.
    const size_t limit =
        std::min<size_t>(destination_size, std::numeric_limits<int>::max()) - 2;
    const auto *input = reinterpret_cast<const uint8_t *>(bytes);
    size_t out = 0;
    destination[out++] = '"';

    auto fits = [&](size_t count) { return out + count <= limit; };
    auto fail = [&]() {
        if (out < destination_size)
            destination[out] = '\0';
        return -1;
    };
    static constexpr char hex[] = "0123456789abcdef";

    for (size_t i = 0; i < length; i++) {
        const uint8_t c = input[i];
        char piece[6];
        size_t piece_length = 0;
        const char *copy_from = nullptr; // a valid multi-byte sequence
        switch (c) {
        case '"':
        case '/':
        case '\\':
            piece[0] = '\\';
            piece[1] = static_cast<char>(c);
            piece_length = 2;
            break;
        case '\b': piece[0] = '\\', piece[1] = 'b', piece_length = 2; break;
        case '\t': piece[0] = '\\', piece[1] = 't', piece_length = 2; break;
        case '\n': piece[0] = '\\', piece[1] = 'n', piece_length = 2; break;
        case '\f': piece[0] = '\\', piece[1] = 'f', piece_length = 2; break;
        case '\r': piece[0] = '\\', piece[1] = 'r', piece_length = 2; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                std::memcpy(piece, "\\u00", 4);
                piece[4] = hex[c >> 4];
                piece[5] = hex[c & 0x0F];
                piece_length = 6;
            } else if (c < 0x80) {
                piece[0] = static_cast<char>(c);
                piece_length = 1;
            } else {
                // UTF-8: the lead byte gives the length; the second byte's range
                // excludes overlong forms, surrogates and code points past U+10FFFF.
                size_t continuation = 0;
                uint8_t second_low = 0x80, second_high = 0xBF;
                if (c >= 0xC2 && c <= 0xDF) {
                    continuation = 1;
                } else if (c >= 0xE0 && c <= 0xEF) {
                    continuation = 2;
                    if (c == 0xE0)
                        second_low = 0xA0;
                    if (c == 0xED)
                        second_high = 0x9F;
                } else if (c >= 0xF0 && c <= 0xF4) {
                    continuation = 3;
                    if (c == 0xF0)
                        second_low = 0x90;
                    if (c == 0xF4)
                        second_high = 0x8F;
                }
                bool valid = continuation > 0 && continuation < length - i;
                for (size_t k = 1; valid && k <= continuation; k++) {
                    const uint8_t next = input[i + k];
                    const uint8_t low = k == 1 ? second_low : 0x80;
                    const uint8_t high = k == 1 ? second_high : 0xBF;
                    valid = next >= low && next <= high;
                }
                if (valid) {
                    copy_from = bytes + i;
                    piece_length = continuation + 1;
                    i += continuation;
                } else {
                    // U+FFFD for the lead byte alone; scanning resumes after it.
                    std::memcpy(piece, "\xEF\xBF\xBD", 3);
                    piece_length = 3;
                }
            }
        }
        if (!fits(piece_length))
            return fail();
        std::memcpy(destination + out, copy_from != nullptr ? copy_from : piece, piece_length);
        out += piece_length;
    }
    destination[out++] = '"';
    destination[out] = '\0';
    return static_cast<int>(out);
}
