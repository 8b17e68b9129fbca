#pragma once

// Small byte helpers shared by the message digests.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quon::digest {

inline uint32_t load_be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline uint32_t load_le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void store_be32(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

inline void store_le32(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

inline void store_be64(uint8_t *p, uint64_t value) {
    store_be32(p, static_cast<uint32_t>(value >> 32));
    store_be32(p + 4, static_cast<uint32_t>(value));
}

// Feeds bytes through the 64-byte blocks of MD5 and SHA-1: counts them in a
// 64-bit bit count kept as two 32-bit words, fills the partial block, and
// hands every full block to `transform`.
template <typename Transform>
void absorb(uint32_t bit_count[2], uint8_t buffer[64], const uint8_t *input, uint32_t length,
            Transform transform) {
    const size_t used = (bit_count[0] >> 3) & 63;

    // 8 x length may not fit 32 bits: carry into the high word.
    const uint64_t bits = static_cast<uint64_t>(length) << 3;
    const uint32_t low = bit_count[0] + static_cast<uint32_t>(bits);
    bit_count[1] += static_cast<uint32_t>(bits >> 32) + (low < bit_count[0] ? 1 : 0);
    bit_count[0] = low;

    size_t offset = 0;
    if (used) {
        const size_t room = 64 - used;
        if (length < room) {
            std::memcpy(buffer + used, input, length);
            return;
        }
        std::memcpy(buffer + used, input, room);
        transform(buffer);
        offset = room;
    }
    for (; offset + 64 <= length; offset += 64)
        transform(input + offset);
    std::memcpy(buffer, input + offset, length - offset);
}

// Bytes of padding (0x80, then zeros) that bring a message whose bit count
// is given up to 56 bytes into its last block, ready for the 8 length bytes.
inline constexpr uint8_t padding_block[64] = {0x80};
inline uint32_t padding_length(const uint32_t bit_count[2]) {
    const uint32_t used = (bit_count[0] >> 3) & 63;
    return used < 56 ? 56 - used : 120 - used;
}

// Clears a context so that no message state stays in memory; a plain
// memset of memory that is never read again may be removed by the compiler.
inline void wipe(void *data, size_t length) {
    volatile uint8_t *p = static_cast<volatile uint8_t *>(data);
    for (size_t i = 0; i < length; i++)
        p[i] = 0;
}

} // namespace quon::digest
