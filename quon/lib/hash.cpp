// Non-cryptographic hashes: cache and filter keys, the TCP option
// fingerprint, the sketch hash. Pure functions; nothing allocates.

#include "quon/lib/foundations.h"

#include <bit>
#include <cstring>

namespace {

const unsigned char *bytes_of(const void *data) { return static_cast<const unsigned char *>(data); }

uint32_t load_le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One step of the one-at-a-time hash. The character is sign-extended on
// purpose: keys stored by earlier versions were made that way.
uint32_t oaat_step(uint32_t h, char c) {
    h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    h += h << 10;
    h ^= h >> 6;
    return h;
}

uint32_t oaat_finish(uint32_t h) {
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

} // namespace

extern "C" {

uint32_t quon_murmur3_32(const void *data, int32_t length, uint32_t seed) {
    constexpr uint32_t c1 = 0xcc9e2d51;
    constexpr uint32_t c2 = 0x1b873593;
    // A negative length would otherwise read far past the buffer.
    const uint32_t len = (data && length > 0) ? static_cast<uint32_t>(length) : 0;
    const unsigned char *p = bytes_of(data);
    uint32_t h = seed;

    const uint32_t blocks = len / 4;
    for (uint32_t i = 0; i < blocks; i++) {
        uint32_t k = load_le32(p + i * 4);
        k *= c1;
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
        h = std::rotl(h, 13);
        h = h * 5 + 0xe6546b64;
    }

    const unsigned char *tail = p + blocks * 4;
    uint32_t k = 0;
    switch (len & 3) {
    case 3:
        k ^= static_cast<uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= static_cast<uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
        break;
    default:
        break;
    }

    h ^= len;
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

uint32_t quon_murmur3_seeded(const void *data, int32_t length, uint32_t seed) {
    return quon_murmur3_32(data, length, seed);
}

uint32_t quon_murmur3_default(const void *data, int32_t length) {
    return quon_murmur3_32(data, length, 0x87654321);
}

uint32_t quon_djb2_hash(const void *data, uint32_t length) {
    uint32_t h = 5381;
    if (!data)
        return h;
    const unsigned char *p = bytes_of(data);
    for (uint32_t i = 0; i < length; i++)
        h = h * 33 + p[i];
    return h;
}

uint64_t quon_mult31_hash(const void *data, uint32_t length) {
    uint64_t h = 177;
    if (!data)
        length = 0;
    const unsigned char *p = bytes_of(data);
    for (uint32_t i = 0; i < length; i++)
        h = h * 31 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(p[i])));
    return h ^ length;
}

uint32_t quon_oaat_hash_string(const char *text) {
    uint32_t h = 0;
    if (!text)
        return 0;
    for (; *text; text++)
        h = oaat_step(h, *text);
    return oaat_finish(h);
}

uint32_t quon_oaat_hash_reversed(const char *text) {
    if (!text)
        return 0;
    uint32_t h = 0;
    for (size_t i = std::strlen(text); i > 0; i--)
        h = oaat_step(h, text[i - 1]);
    return oaat_finish(h);
}

uint32_t quon_oaat_hash(const void *data, uint32_t length) {
    if (!data)
        return 0;
    const char *p = static_cast<const char *>(data);
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; i++)
        h = oaat_step(h, p[i]);
    return oaat_finish(h);
}

uint32_t quon_mix128_to32(uint64_t k0, uint64_t k1) {
    uint64_t a = k0 * 0x2c6fe96ee78b6955ULL + k1 * 0x369dea0f31a53f85ULL + 0x6bbc66d4e8ffd1b4ULL;
    a = a ^ std::rotr(a, 13) ^ std::rotr(a, 7);
    return static_cast<uint32_t>(a >> 32) ^ static_cast<uint32_t>(a);
}

uint32_t quon_dns_seen_key(const uint8_t *address, const char *host_name) {
    constexpr size_t buffer_size = 128;
    constexpr size_t address_size = 16;
    char buffer[buffer_size];
    const char *name = host_name ? host_name : "";

    size_t len = std::strlen(name);
    const size_t stored = len < buffer_size ? len : buffer_size - 1;
    std::memcpy(buffer, name, stored);
    buffer[stored] = '\0';

    if (char *colon = static_cast<char *>(std::memchr(buffer, ':', stored))) {
        *colon = '\0';
        len = static_cast<size_t>(colon - buffer);
    }

    if (len >= buffer_size)
        return quon_djb2_hash(buffer, buffer_size);

    const size_t extra = buffer_size - len < address_size ? buffer_size - len : address_size;
    if (address)
        std::memcpy(buffer + len, address, extra);
    else
        std::memset(buffer + len, 0, extra);
    return quon_djb2_hash(buffer, static_cast<uint32_t>(len + extra));
}

uint64_t quon_hton64(uint64_t value) {
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64(value);
    else
        return value;
}

uint64_t quon_ntoh64(uint64_t value) { return quon_hton64(value); }

} // extern "C"
