// 64-bit compressed bitmaps: a sorted array of {high 32 bits, 32-bit roaring
// bitmap of the low halves}, the array from the allocator hooks. A part is
// never kept empty, so the array holds exactly the high halves present.
//
// The serialised form is the portable 64-bit roaring layout: the number of
// parts as a little-endian u64, then per part its high 32 bits (LE u32) and
// the part in the portable 32-bit layout. The reader checks every field of
// that layout itself before the 32-bit library sees a byte, so a truncated or
// altered buffer is refused instead of being read past its end or turned
// into a bitmap whose containers break later operations.

#include "quon/lib/foundations.h"

#include <roaring/roaring.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

struct part {
    uint32_t high;
    roaring_bitmap_t *low;
};

} // namespace

struct quon_bitmap64 {
    part *parts;
    size_t count;
    size_t capacity;
};

struct quon_bitmap64_iter {
    const quon_bitmap64 *bitmap;
    size_t index;
    bool inner_started;
    roaring_uint32_iterator_t inner;
};

namespace {

uint32_t high_of(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t low_of(uint64_t value) { return static_cast<uint32_t>(value); }

// Index of the first part whose high half is not below `high`.
size_t lower_bound(const quon_bitmap64 *bitmap, uint32_t high) {
    const part *found = std::lower_bound(bitmap->parts, bitmap->parts + bitmap->count, high,
                                         [](const part &p, uint32_t h) { return p.high < h; });
    return static_cast<size_t>(found - bitmap->parts);
}

roaring_bitmap_t *find_low(const quon_bitmap64 *bitmap, uint32_t high) {
    const size_t index = lower_bound(bitmap, high);
    if (index < bitmap->count && bitmap->parts[index].high == high)
        return bitmap->parts[index].low;
    return nullptr;
}

bool reserve(quon_bitmap64 *bitmap, size_t wanted) {
    if (wanted <= bitmap->capacity)
        return true;
    size_t capacity = bitmap->capacity == 0 ? 4 : bitmap->capacity * 2;
    capacity = std::max(capacity, wanted);
    auto *grown = static_cast<part *>(quon_resize_memory(bitmap->parts, capacity * sizeof(part)));
    if (grown == nullptr)
        return false;
    bitmap->parts = grown;
    bitmap->capacity = capacity;
    return true;
}

// Inserts an empty part for `high` at `index` (which keeps the order).
roaring_bitmap_t *insert_part(quon_bitmap64 *bitmap, size_t index, uint32_t high) {
    if (!reserve(bitmap, bitmap->count + 1))
        return nullptr;
    roaring_bitmap_t *low = roaring_bitmap_create();
    if (low == nullptr)
        return nullptr;
    std::memmove(bitmap->parts + index + 1, bitmap->parts + index,
                 (bitmap->count - index) * sizeof(part));
    bitmap->parts[index] = part{high, low};
    bitmap->count++;
    return low;
}

void erase_part(quon_bitmap64 *bitmap, size_t index) {
    roaring_bitmap_free(bitmap->parts[index].low);
    std::memmove(bitmap->parts + index, bitmap->parts + index + 1,
                 (bitmap->count - index - 1) * sizeof(part));
    bitmap->count--;
}

void clear(quon_bitmap64 *bitmap) {
    for (size_t i = 0; i < bitmap->count; ++i)
        roaring_bitmap_free(bitmap->parts[i].low);
    bitmap->count = 0;
}

// Appends a part taken over from the caller; frees it when it is empty.
bool append_part(quon_bitmap64 *bitmap, uint32_t high, roaring_bitmap_t *low) {
    if (roaring_bitmap_is_empty(low)) {
        roaring_bitmap_free(low);
        return true;
    }
    if (!reserve(bitmap, bitmap->count + 1)) {
        roaring_bitmap_free(low);
        return false;
    }
    bitmap->parts[bitmap->count++] = part{high, low};
    return true;
}

// Merges b into a part by part: parts of a alone stay, parts of b alone are
// copied in, and `both` combines two parts of the same high half in place.
// Parts left empty are dropped. False when a copy could not be made.
template <typename Both> bool merge_into(quon_bitmap64 *a, const quon_bitmap64 *b, Both both) {
    const size_t bound = std::max<size_t>(a->count + b->count, 1);
    auto *merged = static_cast<part *>(quon_allocate_memory(bound * sizeof(part)));
    if (merged == nullptr)
        return false;
    size_t used = 0;
    size_t i = 0;
    size_t j = 0;
    bool copied_all = true;
    while (i < a->count || j < b->count) {
        if (j == b->count || (i < a->count && a->parts[i].high < b->parts[j].high)) {
            merged[used++] = a->parts[i++];
        } else if (i == a->count || b->parts[j].high < a->parts[i].high) {
            if (roaring_bitmap_t *copy = roaring_bitmap_copy(b->parts[j].low))
                merged[used++] = part{b->parts[j].high, copy};
            else
                copied_all = false;
            ++j;
        } else {
            both(a->parts[i].low, b->parts[j].low);
            if (roaring_bitmap_is_empty(a->parts[i].low))
                roaring_bitmap_free(a->parts[i].low);
            else
                merged[used++] = a->parts[i];
            ++i;
            ++j;
        }
    }
    quon_release_memory(a->parts);
    a->parts = merged;
    a->count = used;
    a->capacity = bound;
    return copied_all;
}

// ---- Portable 32-bit layout -------------------------------------------------

constexpr uint32_t cookie_without_runs = 12346;
constexpr uint32_t cookie_with_runs = 12347;
constexpr uint32_t offsets_from_parts = 4; // with runs, offsets only from 4 containers
constexpr uint32_t largest_array = 4096;
constexpr size_t bitset_bytes = 8192;

uint16_t read_le16(const unsigned char *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t read_le32(const unsigned char *at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
uint64_t read_le64(const unsigned char *at) {
    return static_cast<uint64_t>(read_le32(at)) | static_cast<uint64_t>(read_le32(at + 4)) << 32;
}
void write_le32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}
void write_le64(unsigned char *at, uint64_t value) {
    write_le32(at, static_cast<uint32_t>(value));
    write_le32(at + 4, static_cast<uint32_t>(value >> 32));
}

// Checks one portable 32-bit bitmap at the start of `size` bytes and returns
// the number of bytes it takes, or 0 when it is not valid: the layout fits,
// keys rise, offsets point where the containers really are, array values
// rise, runs rise without overlapping and stay within 16 bits, and every
// stored cardinality matches the container's contents.
size_t check_portable32(const unsigned char *data, size_t size) {
    if (size < 4)
        return 0;
    const uint32_t cookie = read_le32(data);
    size_t position = 4;
    size_t containers = 0;
    const unsigned char *run_flags = nullptr;
    bool has_offsets = true;
    if (cookie == cookie_without_runs) {
        if (size < 8)
            return 0;
        containers = read_le32(data + 4);
        if (containers > 65536)
            return 0;
        position = 8;
    } else if ((cookie & 0xFFFF) == cookie_with_runs) {
        containers = (cookie >> 16) + 1;
        const size_t flag_bytes = (containers + 7) / 8;
        if (size - position < flag_bytes)
            return 0;
        run_flags = data + position;
        position += flag_bytes;
        has_offsets = containers >= offsets_from_parts;
    } else {
        return 0;
    }

    // Descriptive header: key and cardinality - 1 per container.
    if ((size - position) / 4 < containers)
        return 0;
    const unsigned char *header = data + position;
    position += 4 * containers;
    const unsigned char *offsets = nullptr;
    if (has_offsets) {
        if ((size - position) / 4 < containers)
            return 0;
        offsets = data + position;
        position += 4 * containers;
    }

    for (size_t k = 0; k < containers; ++k) {
        const uint32_t key = read_le16(header + 4 * k);
        if (k > 0 && key <= read_le16(header + 4 * (k - 1)))
            return 0;
        const uint32_t cardinality = static_cast<uint32_t>(read_le16(header + 4 * k + 2)) + 1;
        if (offsets != nullptr && read_le32(offsets + 4 * k) != position)
            return 0;
        const unsigned char *body = data + position;
        const size_t left = size - position;
        const bool is_run = run_flags != nullptr && (run_flags[k / 8] >> (k % 8) & 1) != 0;
        if (is_run) {
            if (left < 2)
                return 0;
            const size_t runs = read_le16(body);
            if ((left - 2) / 4 < runs)
                return 0;
            uint64_t total = 0;
            int64_t previous_end = -1;
            for (size_t r = 0; r < runs; ++r) {
                const int64_t start = read_le16(body + 2 + 4 * r);
                const int64_t length = read_le16(body + 2 + 4 * r + 2);
                if (start <= previous_end || start + length > 0xFFFF)
                    return 0;
                previous_end = start + length;
                total += static_cast<uint64_t>(length) + 1;
            }
            if (total != cardinality)
                return 0;
            position += 2 + 4 * runs;
        } else if (cardinality <= largest_array) {
            if (left / 2 < cardinality)
                return 0;
            for (size_t v = 1; v < cardinality; ++v)
                if (read_le16(body + 2 * v) <= read_le16(body + 2 * (v - 1)))
                    return 0;
            position += 2 * static_cast<size_t>(cardinality);
        } else {
            if (left < bitset_bytes)
                return 0;
            uint64_t bits = 0;
            for (size_t w = 0; w < bitset_bytes / 8; ++w)
                bits += static_cast<uint64_t>(std::popcount(read_le64(body + 8 * w)));
            if (bits != cardinality)
                return 0;
            position += bitset_bytes;
        }
    }
    return position;
}

} // namespace

extern "C" {

quon_bitmap64 *quon_bitmap64_create(void) {
    return static_cast<quon_bitmap64 *>(quon_allocate_zeroed(1, sizeof(quon_bitmap64)));
}

void quon_bitmap64_destroy(quon_bitmap64 *bitmap) {
    if (bitmap == nullptr)
        return;
    clear(bitmap);
    quon_release_memory(bitmap->parts);
    quon_release_memory(bitmap);
}

quon_bitmap64 *quon_bitmap64_clone(const quon_bitmap64 *bitmap) {
    quon_bitmap64 *copy = quon_bitmap64_create();
    if (copy == nullptr || !reserve(copy, bitmap->count)) {
        quon_bitmap64_destroy(copy);
        return nullptr;
    }
    for (size_t i = 0; i < bitmap->count; ++i) {
        roaring_bitmap_t *low = roaring_bitmap_copy(bitmap->parts[i].low);
        if (low == nullptr) {
            quon_bitmap64_destroy(copy);
            return nullptr;
        }
        copy->parts[copy->count++] = part{bitmap->parts[i].high, low};
    }
    return copy;
}

uint64_t quon_bitmap64_count(const quon_bitmap64 *bitmap) {
    uint64_t total = 0;
    for (size_t i = 0; i < bitmap->count; ++i)
        total += roaring_bitmap_get_cardinality(bitmap->parts[i].low);
    return total;
}

bool quon_bitmap64_add(quon_bitmap64 *bitmap, uint64_t value) {
    const uint32_t high = high_of(value);
    const size_t index = lower_bound(bitmap, high);
    roaring_bitmap_t *low = nullptr;
    if (index < bitmap->count && bitmap->parts[index].high == high)
        low = bitmap->parts[index].low;
    else if ((low = insert_part(bitmap, index, high)) == nullptr)
        return false;
    roaring_bitmap_add(low, low_of(value));
    return true;
}

void quon_bitmap64_remove(quon_bitmap64 *bitmap, uint64_t value) {
    const uint32_t high = high_of(value);
    const size_t index = lower_bound(bitmap, high);
    if (index == bitmap->count || bitmap->parts[index].high != high)
        return;
    roaring_bitmap_remove(bitmap->parts[index].low, low_of(value));
    if (roaring_bitmap_is_empty(bitmap->parts[index].low))
        erase_part(bitmap, index);
}

int quon_bitmap64_contains(const quon_bitmap64 *bitmap, uint64_t value) {
    const roaring_bitmap_t *low = find_low(bitmap, high_of(value));
    return low != nullptr && roaring_bitmap_contains(low, low_of(value)) ? 1 : 0;
}

int quon_bitmap64_is_empty(const quon_bitmap64 *bitmap) { return bitmap->count == 0 ? 1 : 0; }

bool quon_bitmap64_optimize(quon_bitmap64 *bitmap) {
    bool has_runs = false;
    for (size_t i = 0; i < bitmap->count; ++i)
        has_runs = roaring_bitmap_run_optimize(bitmap->parts[i].low) || has_runs;
    return has_runs;
}

bool quon_bitmap64_and_inplace(quon_bitmap64 *a, const quon_bitmap64 *b) {
    if (a == b)
        return true;
    size_t used = 0;
    for (size_t i = 0; i < a->count; ++i) {
        const roaring_bitmap_t *other = find_low(b, a->parts[i].high);
        if (other != nullptr)
            roaring_bitmap_and_inplace(a->parts[i].low, other);
        if (other == nullptr || roaring_bitmap_is_empty(a->parts[i].low))
            roaring_bitmap_free(a->parts[i].low);
        else
            a->parts[used++] = a->parts[i];
    }
    a->count = used;
    return true;
}

quon_bitmap64 *quon_bitmap64_and(const quon_bitmap64 *a, const quon_bitmap64 *b) {
    quon_bitmap64 *result = quon_bitmap64_create();
    if (result == nullptr)
        return nullptr;
    for (size_t i = 0; i < a->count; ++i) {
        const roaring_bitmap_t *other = find_low(b, a->parts[i].high);
        if (other == nullptr)
            continue;
        roaring_bitmap_t *low = roaring_bitmap_and(a->parts[i].low, other);
        if (low == nullptr || !append_part(result, a->parts[i].high, low)) {
            quon_bitmap64_destroy(result);
            return nullptr;
        }
    }
    return result;
}

bool quon_bitmap64_andnot_inplace(quon_bitmap64 *a, const quon_bitmap64 *b) {
    if (a == b) {
        clear(a);
        return true;
    }
    size_t used = 0;
    for (size_t i = 0; i < a->count; ++i) {
        if (const roaring_bitmap_t *other = find_low(b, a->parts[i].high))
            roaring_bitmap_andnot_inplace(a->parts[i].low, other);
        if (roaring_bitmap_is_empty(a->parts[i].low))
            roaring_bitmap_free(a->parts[i].low);
        else
            a->parts[used++] = a->parts[i];
    }
    a->count = used;
    return true;
}

bool quon_bitmap64_or_inplace(quon_bitmap64 *a, const quon_bitmap64 *b) {
    if (a == b)
        return true;
    return merge_into(a, b, [](roaring_bitmap_t *x, const roaring_bitmap_t *y) {
        roaring_bitmap_or_inplace(x, y);
    });
}

quon_bitmap64 *quon_bitmap64_or(const quon_bitmap64 *a, const quon_bitmap64 *b) {
    quon_bitmap64 *result = quon_bitmap64_clone(a);
    if (result != nullptr && !quon_bitmap64_or_inplace(result, b)) {
        quon_bitmap64_destroy(result);
        return nullptr;
    }
    return result;
}

bool quon_bitmap64_xor_inplace(quon_bitmap64 *a, const quon_bitmap64 *b) {
    if (a == b) {
        clear(a);
        return true;
    }
    return merge_into(a, b, [](roaring_bitmap_t *x, const roaring_bitmap_t *y) {
        roaring_bitmap_xor_inplace(x, y);
    });
}

size_t quon_bitmap64_serialize(const quon_bitmap64 *bitmap, char **buffer) {
    size_t size = 8;
    for (size_t i = 0; i < bitmap->count; ++i)
        size += 4 + roaring_bitmap_portable_size_in_bytes(bitmap->parts[i].low);
    auto *out = static_cast<unsigned char *>(quon_allocate_memory(size));
    *buffer = reinterpret_cast<char *>(out);
    if (out == nullptr)
        return 0;
    write_le64(out, bitmap->count);
    size_t position = 8;
    for (size_t i = 0; i < bitmap->count; ++i) {
        write_le32(out + position, bitmap->parts[i].high);
        position += 4;
        position += roaring_bitmap_portable_serialize(bitmap->parts[i].low,
                                                      reinterpret_cast<char *>(out + position));
    }
    return position;
}

quon_bitmap64 *quon_bitmap64_deserialize(const char *buffer, size_t size) {
    if (buffer == nullptr || size < 8)
        return nullptr;
    const auto *data = reinterpret_cast<const unsigned char *>(buffer);
    const uint64_t parts = read_le64(data);
    // The smallest part is its 4-byte key and an 8-byte empty bitmap.
    if (parts > (size - 8) / 12)
        return nullptr;
    quon_bitmap64 *bitmap = quon_bitmap64_create();
    if (bitmap == nullptr || !reserve(bitmap, static_cast<size_t>(parts))) {
        quon_bitmap64_destroy(bitmap);
        return nullptr;
    }
    size_t position = 8;
    uint32_t previous_high = 0;
    for (uint64_t k = 0; k < parts; ++k) {
        if (size - position < 4)
            break;
        const uint32_t high = read_le32(data + position);
        position += 4;
        // High halves rise strictly, so no part comes twice.
        if (k > 0 && high <= previous_high)
            break;
        previous_high = high;
        const size_t length = check_portable32(data + position, size - position);
        if (length == 0)
            break;
        roaring_bitmap_t *low = roaring_bitmap_portable_deserialize_safe(
            reinterpret_cast<const char *>(data + position), length);
        if (low == nullptr || !append_part(bitmap, high, low))
            break;
        position += length;
        if (k + 1 == parts)
            return bitmap;
    }
    if (parts == 0)
        return bitmap;
    quon_bitmap64_destroy(bitmap);
    return nullptr;
}

quon_bitmap64_iter *quon_bitmap64_iter_create(const quon_bitmap64 *bitmap) {
    auto *iter = static_cast<quon_bitmap64_iter *>(quon_allocate_zeroed(1, sizeof(quon_bitmap64_iter)));
    if (iter != nullptr)
        iter->bitmap = bitmap;
    return iter;
}

void quon_bitmap64_iter_destroy(quon_bitmap64_iter *iter) { quon_release_memory(iter); }

int quon_bitmap64_iter_next(quon_bitmap64_iter *iter, uint64_t *value) {
    while (iter->index < iter->bitmap->count) {
        const part &current = iter->bitmap->parts[iter->index];
        if (!iter->inner_started) {
            roaring_init_iterator(current.low, &iter->inner);
            iter->inner_started = true;
        }
        if (iter->inner.has_value) {
            *value = static_cast<uint64_t>(current.high) << 32 | iter->inner.current_value;
            roaring_advance_uint32_iterator(&iter->inner);
            return 1;
        }
        iter->index++;
        iter->inner_started = false;
    }
    return 0;
}

} // extern "C"
