// The one way the engine and the dissectors read packet bytes.
//
// A packet_reader is a (pointer, size) view of bytes that came off the wire.
// Every getter checks that all the bytes it needs lie inside the view; when
// they do not, it returns 0 and sets a sticky `truncated` flag instead of
// reading past the end. A dissector can therefore read a run of fields and
// test the flag once, the way a printer jumps to its one "truncated" path:
//
//     quon::packet_reader payload = quon::payload_of(module->packet);
//     const uint16_t type = payload.be16(0);
//     const uint32_t length = payload.be32(2);
//     if (payload.truncated())
//         return; // not enough bytes yet: wait for the next packet
//
// Offsets and counts are size_t and compared without wrapping, so a length
// taken from the packet can be used as an offset directly: a huge value just
// fails the check. Multi-byte fields are assembled byte by byte, so no read is
// unaligned and the host's byte order never matters.
//
// The reader also keeps a cursor for walking a sequence of fields (`next_*`,
// `skip`); the cursor never passes the end.
#ifndef QUON_LIB_PACKET_READER_H
#define QUON_LIB_PACKET_READER_H

#include "quon/lib/text_checks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace quon {

class packet_reader {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    constexpr packet_reader() noexcept = default;
    // A NULL pointer gives an empty view whatever the size says.
    constexpr packet_reader(const uint8_t *data, size_t size) noexcept
        : data_(data), size_(data ? size : 0) {}
    constexpr explicit packet_reader(std::span<const uint8_t> bytes) noexcept
        : packet_reader(bytes.data(), bytes.size()) {}

    constexpr const uint8_t *data() const noexcept { return data_; }
    constexpr size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr std::span<const uint8_t> bytes() const noexcept { return {data_, size_}; }

    // Whether `count` bytes exist from `offset` on.
    constexpr bool has(size_t offset, size_t count) const noexcept {
        return offset <= size_ && count <= size_ - offset;
    }

    // Set once any read or sub-view asked for bytes that are not there.
    constexpr bool truncated() const noexcept { return truncated_; }
    // Marks the data as unusable from a check of the caller's own (a length
    // field that disagrees with another, say).
    constexpr void fail() noexcept { truncated_ = true; }

    // ---- fixed-offset reads: 0 (and truncated) when out of range ----------
    constexpr uint8_t u8(size_t offset) const noexcept {
        return check(offset, 1) ? data_[offset] : 0;
    }
    constexpr uint16_t be16(size_t offset) const noexcept {
        return static_cast<uint16_t>(big(offset, 2));
    }
    constexpr uint32_t be24(size_t offset) const noexcept {
        return static_cast<uint32_t>(big(offset, 3));
    }
    constexpr uint32_t be32(size_t offset) const noexcept {
        return static_cast<uint32_t>(big(offset, 4));
    }
    constexpr uint64_t be64(size_t offset) const noexcept { return big(offset, 8); }
    constexpr uint16_t le16(size_t offset) const noexcept {
        return static_cast<uint16_t>(little(offset, 2));
    }
    constexpr uint32_t le24(size_t offset) const noexcept {
        return static_cast<uint32_t>(little(offset, 3));
    }
    constexpr uint32_t le32(size_t offset) const noexcept {
        return static_cast<uint32_t>(little(offset, 4));
    }
    constexpr uint64_t le64(size_t offset) const noexcept { return little(offset, 8); }

    // The bytes [offset, offset + count) as a reader of their own (which
    // starts untruncated), or an empty one when they are not all there.
    constexpr packet_reader sub(size_t offset, size_t count) const noexcept {
        if (!check(offset, count))
            return {};
        return {data_ + offset, count};
    }
    // Everything from `offset` on; empty (not truncated) at offset == size.
    constexpr packet_reader from(size_t offset) const noexcept {
        if (!check(offset, 0))
            return {};
        return {data_ + offset, size_ - offset};
    }
    // The first min(count, size) bytes; never truncates.
    constexpr packet_reader first(size_t count) const noexcept {
        return {data_, count < size_ ? count : size_};
    }

    // Copies `count` bytes from `offset` into `out`; false, with nothing
    // copied, when they are not all there.
    bool copy(size_t offset, void *out, size_t count) const noexcept {
        if (!check(offset, count))
            return false;
        if (count > 0)
            std::memcpy(out, data_ + offset, count);
        return true;
    }

    // The bytes as text, for comparisons and slices; empty when out of range.
    std::string_view text(size_t offset, size_t count) const noexcept {
        if (!check(offset, count))
            return {};
        return {reinterpret_cast<const char *>(data_ + offset), count};
    }
    std::string_view text() const noexcept {
        return {reinterpret_cast<const char *>(data_), size_};
    }

    // ---- comparisons and searches (never truncate) -----------------------
    bool matches(size_t offset, const void *bytes, size_t count) const noexcept {
        return has(offset, count) && (count == 0 || std::memcmp(data_ + offset, bytes, count) == 0);
    }
    bool matches(size_t offset, std::string_view literal) const noexcept {
        return matches(offset, literal.data(), literal.size());
    }
    bool starts_with(std::string_view literal) const noexcept { return matches(0, literal); }
    // ASCII letters compared without case.
    bool matches_nocase(size_t offset, std::string_view literal) const noexcept {
        if (!has(offset, literal.size()))
            return false;
        for (size_t i = 0; i < literal.size(); i++)
            if (ascii_lower(data_[offset + i]) != ascii_lower(static_cast<uint8_t>(literal[i])))
                return false;
        return true;
    }
    bool starts_with_nocase(std::string_view literal) const noexcept {
        return matches_nocase(0, literal);
    }
    // Offset of the first `value` at or after `start`, or npos.
    size_t find(uint8_t value, size_t start = 0) const noexcept {
        if (start >= size_)
            return npos;
        const void *hit = std::memchr(data_ + start, value, size_ - start);
        return hit ? static_cast<size_t>(static_cast<const uint8_t *>(hit) - data_) : npos;
    }
    // Offset of the first occurrence of `needle` at or after `start`, or
    // npos; an empty needle is found at `start` when start <= size.
    size_t find(std::string_view needle, size_t start = 0) const noexcept {
        if (start > size_)
            return npos;
        const std::string_view hay = text().substr(start);
        const size_t at = hay.find(needle);
        return at == std::string_view::npos ? npos : start + at;
    }

    // ---- cursor --------------------------------------------------------
    constexpr size_t position() const noexcept { return position_; }
    constexpr size_t remaining() const noexcept { return size_ - position_; }
    // Moves the cursor to `offset`; past the end it stays and truncates.
    constexpr bool seek(size_t offset) noexcept {
        if (!check(offset, 0))
            return false;
        position_ = offset;
        return true;
    }
    constexpr bool skip(size_t count) noexcept {
        if (!check(position_, count))
            return false;
        position_ += count;
        return true;
    }
    constexpr uint8_t next_u8() noexcept { return advance(u8(position_), 1); }
    constexpr uint16_t next_be16() noexcept { return advance(be16(position_), 2); }
    constexpr uint32_t next_be24() noexcept { return advance(be24(position_), 3); }
    constexpr uint32_t next_be32() noexcept { return advance(be32(position_), 4); }
    constexpr uint64_t next_be64() noexcept { return advance(be64(position_), 8); }
    constexpr uint16_t next_le16() noexcept { return advance(le16(position_), 2); }
    constexpr uint32_t next_le24() noexcept { return advance(le24(position_), 3); }
    constexpr uint32_t next_le32() noexcept { return advance(le32(position_), 4); }
    constexpr uint64_t next_le64() noexcept { return advance(le64(position_), 8); }
    // The next `count` bytes as a reader; the cursor moves past them.
    constexpr packet_reader next_bytes(size_t count) noexcept {
        const packet_reader part = sub(position_, count);
        if (!part.empty() || count == 0)
            position_ += count;
        return part;
    }

private:
    constexpr bool check(size_t offset, size_t count) const noexcept {
        if (has(offset, count))
            return true;
        truncated_ = true;
        return false;
    }
    constexpr uint64_t big(size_t offset, size_t count) const noexcept {
        if (!check(offset, count))
            return 0;
        uint64_t value = 0;
        for (size_t i = 0; i < count; i++)
            value = value << 8 | data_[offset + i];
        return value;
    }
    constexpr uint64_t little(size_t offset, size_t count) const noexcept {
        if (!check(offset, count))
            return 0;
        uint64_t value = 0;
        for (size_t i = count; i > 0; i--)
            value = value << 8 | data_[offset + i - 1];
        return value;
    }
    // A read at the cursor moves it only when the read succeeded.
    template <typename T> constexpr T advance(T value, size_t count) noexcept {
        if (has(position_, count))
            position_ += count;
        return value;
    }

    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t position_ = 0;
    mutable bool truncated_ = false;
};

} // namespace quon

#endif
