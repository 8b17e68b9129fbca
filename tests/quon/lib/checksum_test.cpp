#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

const char check_input[] = "123456789";
constexpr size_t check_length = 9;

struct crc16_case {
    const char *name;
    uint16_t (*function)(const void *, size_t);
    uint16_t check;      // catalogue check value of "123456789"
    uint16_t empty;      // value of the empty input
};

TEST(Crc16, CatalogueCheckValues) {
    const crc16_case cases[] = {
        {"KERMIT", quon_crc16_kermit, 0x2189, 0x0000},
        {"CCITT-FALSE", quon_crc16_ccitt_false, 0x29B1, 0xFFFF},
        {"XMODEM", quon_crc16_xmodem, 0x31C3, 0x0000},
        {"X-25", quon_crc16_x25, 0x906E, 0x0000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.function(check_input, check_length), c.check) << c.name;
        EXPECT_EQ(c.function(check_input, 0), c.empty) << c.name;
        EXPECT_EQ(c.function(nullptr, 5), c.empty) << c.name;
    }
}

TEST(Crc32, CheckValueAndChaining) {
    EXPECT_EQ(quon_crc32_continue(check_input, check_length, 0), 0xCBF43926u);
    const uint32_t first = quon_crc32_continue("1234", 4, 0);
    EXPECT_EQ(quon_crc32_continue("56789", 5, first), 0xCBF43926u);
    EXPECT_EQ(quon_crc32_continue(check_input, 0, 0x12345678), 0x12345678u);
    EXPECT_EQ(quon_crc32_continue(nullptr, 9, 0xCBF43926u), 0xCBF43926u);
    const char fox[] = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(quon_crc32_continue(fox, sizeof fox - 1, 0), 0x414FA339u);

    // Random data cut at random places gives the value of one pass.
    std::mt19937 random(6);
    std::vector<uint8_t> data(5000);
    for (auto &b : data)
        b = static_cast<uint8_t>(random());
    const uint32_t whole = quon_crc32_continue(data.data(), data.size(), 0);
    for (int round = 0; round < 20; round++) {
        uint32_t crc = 0;
        size_t offset = 0;
        while (offset < data.size()) {
            size_t piece = std::min<size_t>(random() % 300, data.size() - offset);
            crc = quon_crc32_continue(data.data() + offset, piece, crc);
            offset += piece;
        }
        EXPECT_EQ(crc, whole);
    }
}

uint16_t checksum_of(const std::vector<uint8_t> &bytes) {
    // Through an odd offset in a larger buffer: the words need not be aligned.
    std::vector<uint8_t> storage(bytes.size() + 1);
    if (!bytes.empty())
        std::memcpy(storage.data() + 1, bytes.data(), bytes.size());
    const void *start = storage.data() + 1;
    return quon_inet_checksum(static_cast<const uint16_t *>(start), bytes.size());
}

// The checksum is computed over host-order words; stored as is it yields the
// bytes that go on the wire, whatever the host's byte order.
std::vector<uint8_t> wire_bytes(uint16_t checksum) {
    std::vector<uint8_t> out(2);
    std::memcpy(out.data(), &checksum, 2);
    return out;
}

TEST(InetChecksum, WorkedExampleAndEdges) {
    // The worked example of the Internet checksum's defining note: the eight
    // bytes sum to DDF2 (big-endian), so the checksum on the wire is 22 0D.
    const std::vector<uint8_t> example = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(wire_bytes(checksum_of(example)), (std::vector<uint8_t>{0x22, 0x0d}));

    // Two words: the complement of their host-order sum.
    const std::vector<uint8_t> two_words = {0x00, 0x01, 0xf2, 0x03};
    EXPECT_EQ(checksum_of(two_words), static_cast<uint16_t>(~(0x0100 + 0x03f2)));

    // An odd last byte is added unshifted.
    EXPECT_EQ(checksum_of({0x12}), static_cast<uint16_t>(~0x0012));
    EXPECT_EQ(checksum_of({0x00, 0x01, 0x12}), static_cast<uint16_t>(~(0x0100 + 0x0012)));

    EXPECT_EQ(checksum_of({}), 0xFFFF);
    EXPECT_EQ(quon_inet_checksum(nullptr, 10), 0xFFFF);

    // Carries fold back in: FFFF + 0001 = 1 0000 -> 0001 -> FFFE.
    EXPECT_EQ(checksum_of({0xff, 0xff, 0x01, 0x00}), 0xFFFE);

    // A packet with its checksum in place sums to zero.
    std::vector<uint8_t> header = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                   0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    const auto sum = wire_bytes(checksum_of(header));
    EXPECT_EQ(sum, (std::vector<uint8_t>{0xb8, 0x61}));
    header[10] = sum[0];
    header[11] = sum[1];
    EXPECT_EQ(checksum_of(header), 0);
}

TEST(InetChecksum, LongBuffersKeepEveryCarry) {
    // 200 KiB of FF bytes overflows a 32-bit sum; the ones' complement sum of
    // all-ones words is all ones, so the checksum is 0.
    const std::vector<uint8_t> ones(200 * 1024, 0xff);
    EXPECT_EQ(checksum_of(ones), 0);
}

} // namespace
