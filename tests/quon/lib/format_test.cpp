#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(BoundedFormat, ReturnsWhatIsStored) {
    struct Case {
        size_t size;
        const char *expected_text;
        int expected_result;
    };
    // Formatting "abc-42" (6 characters) into buffers of several sizes.
    const Case cases[] = {
        {16, "abc-42", 6}, {7, "abc-42", 6}, {6, "abc-4", 5}, {2, "a", 1}, {1, "", 0},
    };
    for (const Case &c : cases) {
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        const int result = quon_bounded_format(buffer, c.size, "%s-%d", "abc", 42);
        EXPECT_EQ(result, c.expected_result) << "size " << c.size;
        EXPECT_STREQ(buffer, c.expected_text) << "size " << c.size;
        // Nothing beyond the given size is touched.
        for (size_t i = c.size; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], 'X') << "size " << c.size << " byte " << i;
    }
}

TEST(BoundedFormat, SizeZeroWritesNothing) {
    char buffer[4] = {'X', 'X', 'X', 'X'};
    EXPECT_EQ(quon_bounded_format(buffer, 0, "%s", "text"), 0);
    EXPECT_EQ(buffer[0], 'X');
    EXPECT_EQ(quon_bounded_format(nullptr, 0, "%s", "text"), 0);
}

TEST(BoundedFormat, RunningOffsetNeverPassesTheEnd) {
    char buffer[10];
    int used = 0;
    for (int i = 0; i < 20; ++i)
        used += quon_bounded_format(buffer + used, sizeof buffer - static_cast<size_t>(used), "%d,", i);
    EXPECT_EQ(used, 9);
    EXPECT_STREQ(buffer, "0,1,2,3,4");
}

TEST(BoundedFormat, EncodingErrorStoresEmptyText) {
    // A wide character that the "C" locale cannot represent makes the
    // formatter fail.
    const wchar_t unrepresentable[] = {static_cast<wchar_t>(0x20AC), 0};
    char buffer[8];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(quon_bounded_format(buffer, sizeof buffer, "ab%ls", unrepresentable), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(UtcTime, BrokenDown) {
    const time_t when = 86400 + 3661;
    struct tm out {};
    ASSERT_EQ(quon_utc_time(&when, &out), &out);
    EXPECT_EQ(out.tm_year, 70);
    EXPECT_EQ(out.tm_mday, 2);
    EXPECT_EQ(out.tm_hour, 1);
    EXPECT_EQ(out.tm_min, 1);
    EXPECT_EQ(out.tm_sec, 1);
}

// The timestamp as quon receives it: the 8 wire bytes loaded little-endian.
uint64_t from_wire(const uint8_t (&bytes)[8]) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

TEST(NtpTime, Texts) {
    struct Case {
        uint8_t wire[8];
        const char *expected;
    };
    const Case cases[] = {
        {{0x83, 0xAA, 0x7E, 0x80, 0x80, 0x00, 0x00, 0x00}, "1970-01-01 00:00:00.500000000"},
        {{0x83, 0xAA, 0x7E, 0x80, 0x0C, 0xCC, 0xCC, 0xCD}, "1970-01-01 00:00:00.050000000"},
        {{0x83, 0xAA, 0x7E, 0x81, 0x00, 0x00, 0x00, 0x01}, "1970-01-01 00:00:01.000000000"},
        // 2024-01-01 00:00:00 UTC is NTP second 3,913,056,000 (0xE93C7F00).
        {{0xE9, 0x3C, 0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "2024-01-01 00:00:00.999999999"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, ""},
    };
    for (const Case &c : cases) {
        char buffer[64];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(quon_format_ntp_time(from_wire(c.wire), buffer, sizeof buffer), buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST(NtpTime, SmallBufferIsCut) {
    const uint8_t wire[8] = {0x83, 0xAA, 0x7E, 0x80, 0x80, 0x00, 0x00, 0x00};
    char buffer[24];
    std::memset(buffer, 'X', sizeof buffer);
    quon_format_ntp_time(from_wire(wire), buffer, 22);
    EXPECT_STREQ(buffer, "1970-01-01 00:00:00.5");
    EXPECT_EQ(buffer[22], 'X');
    // Too small even for the date: empty text, nothing written after it.
    quon_format_ntp_time(from_wire(wire), buffer, 5);
    EXPECT_STREQ(buffer, "");
}

} // namespace
