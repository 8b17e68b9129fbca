// Serializer reader: walks a buffer in the serializer's TLV form item by item
// and copies items into a serializer of any form.
//
// An item's extent follows from its type byte alone: each nibble names a
// width (0, 1, 2, 4 or 8 bytes) or a string (a u16 big-endian count, then the
// bytes). Every item is measured against the end of the buffer before any of
// its bytes is read; one that runs past the end is malformed and yields
// nothing.

#include "quon/lib/serializer.h"

#include <cstring>

namespace {

constexpr uint32_t header_length = 2;

enum : int { ok = 0, malformed = -1, at_end = -2 };

bool is_string_part(unsigned nibble) {
    return nibble == QUON_TLV_STRING || nibble == QUON_TLV_START_OF_BLOCK ||
           nibble == QUON_TLV_START_OF_LIST;
}

// Width of a fixed-size part, 0 for none (and for strings, measured apart).
uint32_t fixed_width(unsigned nibble) {
    switch (nibble) {
    case QUON_TLV_UINT8:
    case QUON_TLV_INT8:
        return 1;
    case QUON_TLV_UINT16:
    case QUON_TLV_INT16:
        return 2;
    case QUON_TLV_UINT32:
    case QUON_TLV_INT32:
    case QUON_TLV_FLOAT:
        return 4;
    case QUON_TLV_UINT64:
    case QUON_TLV_INT64:
        return 8;
    default:
        return 0;
    }
}

uint64_t read_big_endian(const uint8_t *bytes, uint32_t width) {
    uint64_t number = 0;
    for (uint32_t i = 0; i < width; i++)
        number = number << 8 | bytes[i];
    return number;
}

struct item {
    unsigned key_type = 0;
    unsigned value_type = 0;
    uint32_t key_offset = 0; // first byte of the key (a string's count)
    uint32_t key_length = 0;
    uint32_t value_offset = 0;
    uint32_t value_length = 0;
    uint32_t end = 0; // offset just past the item
};

// Measures one part starting at `offset`; false when it runs past `size`.
bool measure_part(const uint8_t *buffer, uint32_t size, uint32_t offset, unsigned nibble,
                  uint32_t &length) {
    if (is_string_part(nibble)) {
        if (size - offset < 2)
            return false;
        length = 2 + static_cast<uint32_t>(read_big_endian(buffer + offset, 2));
    } else {
        length = fixed_width(nibble);
    }
    return length <= size - offset;
}

// The outcome of looking at the current item: ok with its extent, at_end, or
// malformed when it runs past the end (or the position is beyond it).
int current_item(const quon_deserializer *d, item &out) {
    if (d == nullptr || d->buffer == nullptr)
        return malformed;
    if (d->position == d->size)
        return at_end;
    if (d->position > d->size)
        return malformed;
    const uint8_t type = d->buffer[d->position];
    out.key_type = type >> 4;
    out.value_type = type & 0x0F;
    out.key_offset = d->position + 1;
    if (!measure_part(d->buffer, d->size, out.key_offset, out.key_type, out.key_length))
        return malformed;
    out.value_offset = out.key_offset + out.key_length;
    if (!measure_part(d->buffer, d->size, out.value_offset, out.value_type, out.value_length))
        return malformed;
    out.end = out.value_offset + out.value_length;
    return ok;
}

unsigned fold(unsigned type) {
    switch (type) {
    case QUON_TLV_UINT8:
    case QUON_TLV_UINT16:
        return QUON_TLV_UINT32;
    case QUON_TLV_INT8:
    case QUON_TLV_INT16:
        return QUON_TLV_INT32;
    default:
        return type;
    }
}

const char *string_at(const quon_deserializer *d, uint32_t offset) {
    return reinterpret_cast<const char *>(d->buffer + offset + 2);
}

uint16_t string_length_at(const quon_deserializer *d, uint32_t offset) {
    return static_cast<uint16_t>(read_big_endian(d->buffer + offset, 2));
}

int64_t sign_extend(uint64_t number, uint32_t width) {
    const unsigned shift = 64 - 8 * width;
    return static_cast<int64_t>(number << shift) >> shift;
}

// The integer getters: a value of the unsigned (u8 to u64) or the signed
// (i8 to i64) family no wider than `widest` bytes, extended to 64 bits; any
// other value gives 0 and still succeeds.
int read_integer(const quon_deserializer *d, bool is_signed, uint32_t widest, uint64_t &bits) {
    bits = 0;
    item it;
    const int status = current_item(d, it);
    if (status != ok)
        return status;
    const unsigned narrowest = is_signed ? QUON_TLV_INT8 : QUON_TLV_UINT8;
    if (it.value_type < narrowest || it.value_type > narrowest + 3 || it.value_length > widest)
        return ok;
    bits = read_big_endian(d->buffer + it.value_offset, it.value_length);
    if (is_signed)
        bits = static_cast<uint64_t>(sign_extend(bits, it.value_length));
    return ok;
}

int copy_one(quon_deserializer *d, quon_serializer *s, const item &it) {
    switch (it.value_type) {
    case QUON_TLV_END_OF_RECORD:
        quon_serializer_end_record(s);
        return ok;
    case QUON_TLV_START_OF_BLOCK:
    case QUON_TLV_START_OF_LIST: {
        // The name is the value part; structural items carry no key.
        const char *name = string_at(d, it.value_offset);
        const uint16_t name_length = string_length_at(d, it.value_offset);
        if (it.value_type == QUON_TLV_START_OF_BLOCK)
            quon_serializer_open_block_n(s, name, name_length);
        else
            quon_serializer_open_list_n(s, name, name_length);
        return ok;
    }
    case QUON_TLV_END_OF_BLOCK:
        quon_serializer_close_block(s);
        return ok;
    case QUON_TLV_END_OF_LIST:
        quon_serializer_close_list(s);
        return ok;
    default:
        break;
    }

    const unsigned value_type = fold(it.value_type);
    const unsigned key_type = fold(it.key_type);
    if (key_type != QUON_TLV_UINT32 && key_type != QUON_TLV_STRING)
        return -1;
    if (value_type != QUON_TLV_UINT32 && value_type != QUON_TLV_UINT64 &&
        value_type != QUON_TLV_INT32 && value_type != QUON_TLV_INT64 &&
        value_type != QUON_TLV_FLOAT && value_type != QUON_TLV_STRING)
        return -2;

    uint64_t unsigned_value = 0;
    int64_t signed_value = 0;
    float real_value = 0;
    const char *text = nullptr;
    uint16_t text_length = 0;
    quon_deserializer_get_u64(d, &unsigned_value);
    quon_deserializer_get_i64(d, &signed_value);
    quon_deserializer_get_float(d, &real_value);
    quon_deserializer_get_str(d, &text, &text_length);

    // The writers' results are not checked: a value the target form cannot
    // carry is left out and the copy goes on.
    static constexpr char real_format[] = "%.3f";
    if (key_type == QUON_TLV_UINT32) {
        uint32_t key = 0;
        quon_deserializer_key_u32(d, &key);
        switch (value_type) {
        case QUON_TLV_UINT32:
            quon_serializer_put_num_u32(s, key, static_cast<uint32_t>(unsigned_value));
            break;
        case QUON_TLV_UINT64:
            quon_serializer_put_num_u64(s, key, unsigned_value);
            break;
        case QUON_TLV_INT32:
            quon_serializer_put_num_i32(s, key, static_cast<int32_t>(signed_value));
            break;
        case QUON_TLV_INT64:
            quon_serializer_put_num_i64(s, key, signed_value);
            break;
        case QUON_TLV_FLOAT:
            quon_serializer_put_num_float(s, key, real_value, real_format);
            break;
        default:
            quon_serializer_put_num_str_n(s, key, text, text_length);
            break;
        }
        return ok;
    }

    const char *key = nullptr;
    uint16_t key_length = 0;
    quon_deserializer_key_str(d, &key, &key_length);
    switch (value_type) {
    case QUON_TLV_UINT32:
        quon_serializer_put_u32_n(s, key, key_length, static_cast<uint32_t>(unsigned_value));
        break;
    case QUON_TLV_UINT64:
        quon_serializer_put_u64_n(s, key, key_length, unsigned_value);
        break;
    case QUON_TLV_INT32:
        quon_serializer_put_i32_n(s, key, key_length, static_cast<int32_t>(signed_value));
        break;
    case QUON_TLV_INT64:
        quon_serializer_put_i64_n(s, key, key_length, signed_value);
        break;
    case QUON_TLV_FLOAT:
        quon_serializer_put_float_n(s, key, key_length, real_value, real_format);
        break;
    default:
        quon_serializer_put_str_n(s, key, key_length, text, text_length);
        break;
    }
    return ok;
}

} // namespace

extern "C" {

int quon_deserializer_init(quon_deserializer *d, const void *buffer, uint32_t length) {
    if (d == nullptr || buffer == nullptr)
        return -3;
    if (length < header_length)
        return -1;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    if (bytes[0] != 1)
        return -2;
    d->buffer = bytes;
    d->size = length;
    d->format = bytes[1];
    d->position = header_length;
    return 0;
}

int quon_deserializer_from_serializer(quon_deserializer *d, const quon_serializer *s) {
    if (s == nullptr)
        return -3;
    return quon_deserializer_init(d, s->output, s->used);
}

uint32_t quon_deserializer_get_format(const quon_deserializer *d) {
    return d != nullptr ? d->format : 0;
}

quon_tlv_type quon_deserializer_item_type(const quon_deserializer *d, quon_tlv_type *key_type) {
    unsigned key = 0;
    unsigned value = 0;
    if (d != nullptr && d->buffer != nullptr && d->position < d->size) {
        const uint8_t type = d->buffer[d->position];
        key = fold(type >> 4);
        value = fold(type & 0x0F);
    }
    if (key_type != nullptr)
        *key_type = static_cast<quon_tlv_type>(key);
    return static_cast<quon_tlv_type>(value);
}

int quon_deserializer_next(quon_deserializer *d) {
    item it;
    const int status = current_item(d, it);
    if (status == at_end)
        return at_end;
    if (d == nullptr)
        return malformed;
    // A malformed item ends the walk.
    d->position = status == ok ? it.end : d->size;
    return ok;
}

int quon_deserializer_key_u32(const quon_deserializer *d, uint32_t *key) {
    if (key != nullptr)
        *key = 0;
    item it;
    const int status = current_item(d, it);
    if (status != ok)
        return status;
    if (key == nullptr || (it.key_type != QUON_TLV_UINT8 && it.key_type != QUON_TLV_UINT16 &&
                           it.key_type != QUON_TLV_UINT32))
        return malformed;
    *key = static_cast<uint32_t>(read_big_endian(d->buffer + it.key_offset, it.key_length));
    return ok;
}

int quon_deserializer_key_str(const quon_deserializer *d, const char **key, uint16_t *length) {
    if (key != nullptr)
        *key = nullptr;
    if (length != nullptr)
        *length = 0;
    item it;
    const int status = current_item(d, it);
    if (status != ok)
        return status;
    if (key == nullptr || length == nullptr || it.key_type != QUON_TLV_STRING)
        return malformed;
    *key = string_at(d, it.key_offset);
    *length = string_length_at(d, it.key_offset);
    return ok;
}

int quon_deserializer_get_u32(const quon_deserializer *d, uint32_t *value) {
    if (value == nullptr)
        return malformed;
    uint64_t bits = 0;
    const int status = read_integer(d, false, 4, bits);
    *value = static_cast<uint32_t>(bits);
    return status;
}

int quon_deserializer_get_u64(const quon_deserializer *d, uint64_t *value) {
    if (value == nullptr)
        return malformed;
    return read_integer(d, false, 8, *value);
}

int quon_deserializer_get_i32(const quon_deserializer *d, int32_t *value) {
    if (value == nullptr)
        return malformed;
    uint64_t bits = 0;
    const int status = read_integer(d, true, 4, bits);
    *value = static_cast<int32_t>(static_cast<int64_t>(bits));
    return status;
}

int quon_deserializer_get_i64(const quon_deserializer *d, int64_t *value) {
    if (value == nullptr)
        return malformed;
    uint64_t bits = 0;
    const int status = read_integer(d, true, 8, bits);
    *value = static_cast<int64_t>(bits);
    return status;
}

int quon_deserializer_get_float(const quon_deserializer *d, float *value) {
    if (value == nullptr)
        return malformed;
    *value = 0;
    item it;
    const int status = current_item(d, it);
    if (status != ok)
        return status;
    if (it.value_type != QUON_TLV_FLOAT)
        return malformed;
    // Stored in the host's byte order, unlike the integers.
    std::memcpy(value, d->buffer + it.value_offset, sizeof *value);
    return ok;
}

int quon_deserializer_get_double(const quon_deserializer *d, double *value) {
    if (value != nullptr)
        *value = 0;
    item it;
    return current_item(d, it) == at_end ? at_end : malformed;
}

int quon_deserializer_get_str(const quon_deserializer *d, const char **value, uint16_t *length) {
    if (value != nullptr)
        *value = nullptr;
    if (length != nullptr)
        *length = 0;
    item it;
    const int status = current_item(d, it);
    if (status != ok)
        return status;
    if (value == nullptr || length == nullptr || it.value_type != QUON_TLV_STRING)
        return malformed;
    *value = string_at(d, it.value_offset);
    *length = string_length_at(d, it.value_offset);
    return ok;
}

int quon_deserializer_copy_item(const quon_deserializer *d, quon_serializer *s) {
    if (s == nullptr || s->format == QUON_FORMAT_JSON || s->format == QUON_FORMAT_CSV)
        return -3;
    item it;
    const int status = current_item(d, it);
    if (status != ok)
        return status;
    const uint32_t length = it.end - d->position;
    if (s->output == nullptr || !quon::serializer::make_output_room(s, length))
        return malformed;
    quon::serializer::append(s, d->buffer + d->position, length);
    s->flags |= quon::serializer::has_content;
    return ok;
}

int quon_deserializer_copy_all(quon_deserializer *d, quon_serializer *s) {
    if (d == nullptr || s == nullptr)
        return -1;
    for (;;) {
        item it;
        const int status = current_item(d, it);
        if (status == at_end)
            return ok;
        if (status != ok) {
            // A cut or corrupted buffer is never reported as copied whole.
            d->position = d->size > d->position ? d->size : d->position;
            return -2;
        }
        if (it.value_type == 0)
            return ok;
        const int copied = copy_one(d, s, it);
        if (copied != ok)
            return copied;
        d->position = it.end;
    }
}

} // extern "C"
