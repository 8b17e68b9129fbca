// Checksums that dissectors verify in packets: the Internet checksum and the
// CRC-16 and CRC-32 families, table-driven one byte at a time. The tables are
// built by the compiler from the polynomials.

#include "quon/lib/foundations.h"

#include <array>
#include <cstring>

namespace {

const unsigned char *bytes_of(const void *data) { return static_cast<const unsigned char *>(data); }

// Table for a CRC that shifts right (reflected input and output); the
// polynomial is given in its reflected form.
template <typename Word>
constexpr std::array<Word, 256> reflected_table(Word reflected_polynomial) {
    std::array<Word, 256> table{};
    for (unsigned i = 0; i < 256; i++) {
        Word crc = static_cast<Word>(i);
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<Word>((crc >> 1) ^ reflected_polynomial)
                            : static_cast<Word>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

// Table for a 16-bit CRC that shifts left (most significant bit first).
constexpr std::array<uint16_t, 256> forward_table16(uint16_t polynomial) {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; i++) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ polynomial)
                                 : static_cast<uint16_t>(crc << 1);
        table[i] = crc;
    }
    return table;
}

// 0x1021 is the CCITT polynomial x^16 + x^12 + x^5 + 1; 0x8408 is the same
// with its bits reversed. 0xEDB88320 is the reflected IEEE 802.3 polynomial.
constexpr auto crc16_reflected_table = reflected_table<uint16_t>(0x8408);
constexpr auto crc16_forward_table = forward_table16(0x1021);
constexpr auto crc32_table = reflected_table<uint32_t>(0xEDB88320u);

static_assert(crc16_reflected_table[1] == 0x1189);
static_assert(crc16_forward_table[1] == 0x1021);
static_assert(crc32_table[1] == 0x77073096u);

uint16_t crc16_reflected(uint16_t crc, const void *data, size_t length) {
    if (!data)
        return crc;
    const unsigned char *p = bytes_of(data);
    for (size_t i = 0; i < length; i++)
        crc = static_cast<uint16_t>((crc >> 8) ^ crc16_reflected_table[(crc ^ p[i]) & 0xFF]);
    return crc;
}

uint16_t crc16_forward(uint16_t crc, const void *data, size_t length) {
    if (!data)
        return crc;
    const unsigned char *p = bytes_of(data);
    for (size_t i = 0; i < length; i++)
        crc = static_cast<uint16_t>((crc << 8) ^ crc16_forward_table[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

} // namespace

extern "C" {

uint16_t quon_inet_checksum(const uint16_t *words, size_t byte_count) {
    // Read through bytes: callers hand in packet data that need not be aligned.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(words);
    if (!p)
        byte_count = 0;
    // 64 bits so that no carry is lost however long the buffer; for buffers
    // up to 128 KiB this is the classic 32-bit sum.
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < byte_count; i += 2) {
        uint16_t word;
        std::memcpy(&word, p + i, sizeof word);
        sum += word;
    }
    // An odd last byte is added unshifted, which is its place in a host-order
    // word on a little-endian machine.
    if (i < byte_count)
        sum += p[i];
    while (sum >> 16)
        sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<uint16_t>(~sum);
}

uint16_t quon_crc16_kermit(const void *data, size_t length) {
    return crc16_reflected(0x0000, data, length);
}

uint16_t quon_crc16_ccitt_false(const void *data, size_t length) {
    return crc16_forward(0xFFFF, data, length);
}

uint16_t quon_crc16_xmodem(const void *data, size_t length) {
    return crc16_forward(0x0000, data, length);
}

uint16_t quon_crc16_x25(const void *data, size_t length) {
    return static_cast<uint16_t>(~crc16_reflected(0xFFFF, data, length));
}

uint32_t quon_crc32_continue(const void *data, size_t length, uint32_t previous_crc) {
    if (!data || length == 0)
        return previous_crc;
    const unsigned char *p = bytes_of(data);
    uint32_t crc = ~previous_crc;
    for (size_t i = 0; i < length; i++)
        crc = (crc >> 8) ^ crc32_table[(crc ^ p[i]) & 0xFF];
    return ~crc;
}

} // extern "C"
