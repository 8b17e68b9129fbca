#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

TEST(BoundedInt, Table) {
    struct Case {
        const char *text;
        int64_t minimum;
        int64_t maximum;
        int base;
        int64_t expected;
        const char *error; // nullptr: success
    };
    const Case cases[] = {
        {"7", 0, 10, 10, 7, nullptr},
        {"  -3", -5, 5, 10, -3, nullptr},
        {"10", 0, 10, 10, 10, nullptr},
        {"0x1f", 0, 100, 16, 31, nullptr},
        {"017", 0, 100, 0, 15, nullptr},
        {"12abc", 0, 100, 10, 12, nullptr}, // trailing text is not checked
        {"0", 0, 10, 10, 0, nullptr},
        {"12", 0, 10, 10, 0, "value too large"},
        {"-5", 0, 10, 10, 0, "value too small"},
        {"abc", 0, 10, 10, 0, "No digits were found"},
        {"", 0, 10, 10, 0, "No digits were found"},
        {"abc", 1, 10, 10, 0, "value too small"}, // no digits parse as 0 first
        {"3", 5, 1, 10, 0, "minval > maxval"},
        {"5", 0, 10, 1, 0, "generic error"}, // invalid base
        {"9223372036854775807", INT64_MIN, INT64_MAX, 10, INT64_MAX, nullptr},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, 10, INT64_MIN, nullptr},
        {"9223372036854775808", INT64_MIN, INT64_MAX, 10, 0, "value too large"},
        {"-9223372036854775809", INT64_MIN, INT64_MAX, 10, 0, "value too small"},
        {"9223372036854775807", 0, INT64_MAX - 1, 10, 0, "value too large"},
        {"-9223372036854775808", INT64_MIN + 1, 0, 10, 0, "value too small"},
    };
    for (const Case &c : cases) {
        const char *error = "untouched";
        EXPECT_EQ(quon_parse_bounded_int(c.text, c.minimum, c.maximum, &error, c.base), c.expected)
            << "'" << c.text << "'";
        if (c.error == nullptr) {
            EXPECT_EQ(error, nullptr) << "'" << c.text << "'";
        } else {
            EXPECT_STREQ(error, c.error) << "'" << c.text << "'";
        }
    }
}

TEST(NextPow2, Table) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},          {1, 1},           {2, 2},          {3, 4},
        {5, 8},          {64, 64},         {65, 128},       {0x80000000u, 0x80000000u},
        {0x80000001u, 0}, {0xFFFFFFFFu, 0},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(quon_next_pow2(value), expected) << value;
}

TEST(RandomBytes, FollowsRand) {
    std::srand(7);
    const int first = std::rand() & 0xFF;
    const int second = std::rand() & 0xFF;
    std::srand(7);
    uint8_t bytes[3] = {0, 0, 0xAB};
    quon_random_bytes(bytes, 2);
    EXPECT_EQ(bytes[0], first);
    EXPECT_EQ(bytes[1], second);
    EXPECT_EQ(bytes[2], 0xAB);
}

} // namespace
