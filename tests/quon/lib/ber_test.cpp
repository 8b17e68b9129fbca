#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Each element is copied into a heap block of exactly its size, so that
// AddressSanitizer reports any read beyond the length given.
struct ExactCopy {
    explicit ExactCopy(const std::vector<uint8_t> &bytes)
        : size(bytes.size()), data(static_cast<uint8_t *>(std::malloc(bytes.empty() ? 1 : bytes.size()))) {
        if (!bytes.empty())
            std::memcpy(data, bytes.data(), bytes.size());
    }
    ~ExactCopy() { std::free(data); }
    ExactCopy(const ExactCopy &) = delete;
    ExactCopy &operator=(const ExactCopy &) = delete;
    size_t size;
    uint8_t *data;
};

TEST(BerLength, Table) {
    struct Case {
        std::vector<uint8_t> bytes;
        int64_t expected;
        uint16_t expected_length_of_length; // checked when expected >= 0
    };
    const Case cases[] = {
        {{0x00}, 0, 1},
        {{0x7F}, 127, 1},
        {{0x80, 0x00, 0x00}, -1, 0},                          // indefinite form
        {{0xFF, 0x00, 0x00}, -1, 0},                          // reserved
        {{0x81, 0x80, 0x00}, 128, 2},
        {{0x82, 0x01, 0x00}, -1, 0},                          // one byte beyond is missing
        {{0x82, 0x01, 0x00, 0x00}, 256, 3},
        {{0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0xFFFFFFFFLL, 5},
        {{0x84, 0xFF, 0xFF, 0xFF, 0xFF}, -1, 0},
        {{0x85, 0, 0, 0, 0, 1, 0}, -1, 0},                    // more than four bytes
        {{0x81}, -1, 0},
        {{}, -1, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        ExactCopy copy(c.bytes);
        uint16_t length_of_length = 0;
        EXPECT_EQ(quon_ber_read_length(copy.data, static_cast<int64_t>(copy.size), &length_of_length),
                  c.expected)
            << "case " << i;
        if (c.expected >= 0) {
            EXPECT_EQ(length_of_length, c.expected_length_of_length) << "case " << i;
        }
    }
    const uint8_t one = 0x05;
    uint16_t length_of_length = 0;
    EXPECT_EQ(quon_ber_read_length(&one, -3, &length_of_length), -1);
}

TEST(BerTlv, NeverReadsPastTheLength) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int64_t expected;      // quon_ber_read_tlv
        uint8_t tag;           // when expected >= 0
        uint32_t value_length; // when expected >= 0
    };
    const Case cases[] = {
        {"octet string", {0x04, 0x03, 'a', 'b', 'c'}, 5, 0x04, 3},
        {"with trailing bytes", {0x04, 0x01, 'a', 0x05, 0x00}, 3, 0x04, 1},
        {"null", {0x05, 0x00}, 2, 0x05, 0},
        {"sequence, long length", {0x30, 0x81, 0x02, 0x02, 0x00}, 5, 0x30, 2},
        {"value cut short", {0x04, 0x05, 'a', 'b'}, -1, 0, 0},
        {"value cut by one", {0x04, 0x03, 'a', 'b'}, -1, 0, 0},
        {"length byte missing", {0x04}, -1, 0, 0},
        {"empty", {}, -1, 0, 0},
        {"long length cut", {0x30, 0x82, 0x01}, -1, 0, 0},
        {"long length without value", {0x30, 0x82, 0x00, 0x01}, -1, 0, 0},
        {"huge length", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, -1, 0, 0},
        {"indefinite", {0x30, 0x80, 0x00, 0x00}, -1, 0, 0},
        {"high tag number", {0x1F, 0x01, 0x00}, -1, 0, 0},
        {"five length bytes", {0x04, 0x85, 0, 0, 0, 0, 1, 'a'}, -1, 0, 0},
    };
    for (const Case &c : cases) {
        ExactCopy copy(c.bytes);
        quon_ber_element element{};
        EXPECT_EQ(quon_ber_read_tlv(copy.data, copy.size, &element), c.expected) << c.name;
        if (c.expected < 0)
            continue;
        EXPECT_EQ(element.tag, c.tag) << c.name;
        EXPECT_EQ(element.value_length, c.value_length) << c.name;
        EXPECT_EQ(element.value, copy.data + (c.expected - c.value_length)) << c.name;
        EXPECT_EQ(quon_ber_is_single_tlv(copy.data, copy.size, &element),
                  static_cast<size_t>(c.expected) == copy.size ? 0 : -1)
            << c.name;
    }
}

TEST(BerHeader, SizeAndFields) {
    const uint8_t bytes[] = {0xA3, 0x82, 0x01, 0x00, 0xAA};
    uint8_t tag = 0;
    uint32_t value_length = 0;
    EXPECT_EQ(quon_ber_read_header(bytes, sizeof bytes, &tag, &value_length), 4);
    EXPECT_EQ(tag, 0xA3);
    EXPECT_EQ(value_length, 256u);
    EXPECT_EQ(quon_ber_read_header(bytes, 1, &tag, &value_length), -1);
}

TEST(BerInteger, Table) {
    struct Case {
        std::vector<uint8_t> bytes;
        int expected_result;
        int32_t expected_value;
    };
    const Case cases[] = {
        {{0x02, 0x01, 0xFF}, 0, -1},
        {{0x02, 0x01, 0x7F}, 0, 127},
        {{0x02, 0x02, 0x00, 0x80}, 0, 128},
        {{0x02, 0x02, 0xFF, 0x7F}, 0, -129},
        {{0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, 0, INT32_MAX},
        {{0x02, 0x04, 0x80, 0x00, 0x00, 0x00}, 0, INT32_MIN},
        {{0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}, -1, 0}, // five value bytes
        {{0x02, 0x00}, -1, 0},                               // no value byte
        {{0x02, 0x01, 0x05, 0x00}, -1, 0},                   // trailing byte
        {{0x04, 0x01, 0x05}, -1, 0},                         // not an INTEGER
        {{0x02, 0x02, 0x05}, -1, 0},                         // cut short
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        ExactCopy copy(c.bytes);
        int32_t value = 4242;
        EXPECT_EQ(quon_ber_read_integer(copy.data, copy.size, &value), c.expected_result)
            << "case " << i;
        EXPECT_EQ(value, c.expected_result == 0 ? c.expected_value : 4242) << "case " << i;
    }
}

} // namespace
