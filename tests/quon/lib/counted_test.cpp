#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Offset of a found position, -1 for NULL.
long offset_of(const void *found, const void *base) {
    return found == nullptr ? -1 : static_cast<const char *>(found) - static_cast<const char *>(base);
}

TEST(FindBytes, Table) {
    struct Case {
        std::string haystack;
        std::string needle;
        long expected;
    };
    const Case cases[] = {
        {"abcabd", "abd", 3},
        {"abcabd", "abc", 0},
        {"abcabd", "d", 5},
        {"abcabd", "", 0},
        {"abcabd", "abx", -1},
        {"ab", "abc", -1},
        {"aaab", "aab", 1},            // resumes one byte after a failed candidate
        {std::string("a\0b\0c", 5), std::string("b\0c", 3), 2},
        {"xxxxa", "ab", -1},           // first byte at the last position: no room
        {"", "", 0},
    };
    for (const Case &c : cases) {
        // Exact-size heap copies let AddressSanitizer see any overread.
        char *haystack = static_cast<char *>(std::malloc(c.haystack.size() + 1));
        std::memcpy(haystack, c.haystack.data(), c.haystack.size());
        EXPECT_EQ(offset_of(quon_find_bytes(haystack, c.haystack.size(), c.needle.data(), c.needle.size()),
                            haystack),
                  c.expected)
            << "'" << c.haystack << "' / '" << c.needle << "'";
        std::free(haystack);
    }
    EXPECT_EQ(quon_find_bytes(nullptr, 3, "a", 1), nullptr);
    EXPECT_EQ(quon_find_bytes("abc", 3, nullptr, 0), nullptr);
}

TEST(FindLast, ByteAndSubstring) {
    const char text[] = "a.b.c";
    EXPECT_EQ(offset_of(quon_find_last_byte(text, '.', 5), text), 3);
    EXPECT_EQ(offset_of(quon_find_last_byte(text, '.', 3), text), 1);
    EXPECT_EQ(quon_find_last_byte(text, 'x', 5), nullptr);
    EXPECT_EQ(quon_find_last_byte(text, '.', 0), nullptr);

    struct Case {
        const char *text;
        const char *pattern;
        long expected;
    };
    const Case cases[] = {
        {"aaaa", "aa", 2}, // overlapping matches
        {"abcabc", "bc", 4},
        {"abc", "x", -1},
        {"abc", "", 3},    // the terminating NUL
        {"", "a", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(offset_of(quon_find_last_substring(c.text, c.pattern), c.text), c.expected)
            << c.text << " / " << c.pattern;
    EXPECT_EQ(quon_find_last_substring(nullptr, "a"), nullptr);
    EXPECT_EQ(quon_find_last_substring("a", nullptr), nullptr);
}

TEST(Suffix, Table) {
    EXPECT_EQ(quon_has_suffix("www.example.com", ".com"), 1);
    EXPECT_EQ(quon_has_suffix("www.example.com", "www.example.com"), 1);
    EXPECT_EQ(quon_has_suffix("abc", ""), 1);
    EXPECT_EQ(quon_has_suffix("com", ".com"), 0);
    EXPECT_EQ(quon_has_suffix("example.org", ".com"), 0);
    EXPECT_EQ(quon_has_suffix(nullptr, ""), 0);
}

TEST(CompareNocase, Table) {
    struct Case {
        const char *a;
        const char *b;
        size_t n;
        int sign;
    };
    const Case cases[] = {
        {"UsEr", "user", 4, 0},
        {"PASS x", "pass y", 4, 0},
        {"abc", "abd", 3, -1},
        {"abd", "ABC", 3, 1},
        {"xbc", "abz", 3, 1}, // first byte decides before the last
        {"abz", "aya", 3, 1}, // last byte decides before the middle
        {"abc", "xyz", 0, 0},
        {nullptr, nullptr, 3, 0},
        {nullptr, "a", 1, -1},
        {"a", nullptr, 1, 1},
    };
    for (const Case &c : cases) {
        const int result = quon_compare_nocase(c.a, c.b, c.n);
        EXPECT_EQ((result > 0) - (result < 0), c.sign)
            << (c.a ? c.a : "NULL") << " / " << (c.b ? c.b : "NULL") << " n=" << c.n;
    }
    // The difference of the lower-cased bytes.
    EXPECT_EQ(quon_compare_nocase("abc", "abE", 3), 'c' - 'e');
}

TEST(CopyBounded, Table) {
    struct Case {
        std::string source;
        size_t size;
        const char *expected;
        size_t result;
    };
    const Case cases[] = {
        {"hello", 10, "hello", 5},
        {"hello", 6, "hello", 5},
        {"hello", 5, "hell", 5},
        {"hello", 1, "", 5},
        {"", 4, "", 0},
    };
    for (const Case &c : cases) {
        char buffer[12];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(quon_copy_bounded(buffer, c.source.data(), c.size, c.source.size()), c.result);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], 'X');
    }
    char buffer[4] = {'X', 'X', 'X', 'X'};
    EXPECT_EQ(quon_copy_bounded(buffer, "abc", 0, 3), 0u);
    EXPECT_EQ(quon_copy_bounded(buffer, nullptr, 4, 3), 0u);
    EXPECT_EQ(buffer[0], 'X');
    // Overlapping source and destination.
    char overlap[] = "abcdef";
    quon_copy_bounded(overlap, overlap + 2, sizeof overlap, 4);
    EXPECT_STREQ(overlap, "cdef");
}

TEST(CopyUntilControl, Table) {
    const std::string payload = std::string("USER bob\r\nPASS x") ;
    const std::string high = "caf\xe9\x01z";
    struct Case {
        const std::string *payload;
        size_t size;
        size_t offset;
        const char *expected;
    };
    const Case cases[] = {
        {&payload, 32, 0, "USER bob"},
        {&payload, 32, 5, "bob"},
        {&payload, 5, 0, "USER"},
        {&payload, 1, 0, ""},
        {&payload, 32, 10, "PASS x"},   // runs to the end of the payload
        {&payload, 32, 16, ""},         // offset at the end
        {&payload, 32, 100, ""},        // offset past the end
        {&high, 32, 0, "caf\xe9"},      // high bytes are kept
    };
    for (const Case &c : cases) {
        char buffer[40];
        std::memset(buffer, 'X', sizeof buffer);
        const size_t copied =
            quon_copy_until_control(buffer, c.size, c.offset, c.payload->data(), c.payload->size());
        EXPECT_STREQ(buffer, c.expected) << "offset " << c.offset << " size " << c.size;
        EXPECT_EQ(copied, std::strlen(c.expected));
        EXPECT_EQ(buffer[c.size], 'X');
    }
}

TEST(DupCounted, CopiesAndTerminates) {
    char *copy = quon_dup_counted("ab\0cd", 5);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, "ab\0cd", 6), 0);
    quon_release_memory(copy);
    copy = quon_dup_counted("", 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], '\0');
    quon_release_memory(copy);
}

TEST(TrimCounted, Table) {
    struct Case {
        const char *text;
        int length;
        long expected_offset; // -1: NULL
        int expected_length;
    };
    const Case cases[] = {
        {"  ab c  ", 8, 2, 4},
        {"abc", 3, 0, 3},
        {"\tabc ", 5, 0, 4}, // only the space character is trimmed
        {"ab   xyz", 4, 0, 2}, // the length, not the NUL, bounds the text
        {"    ", 4, -1, 0},
        {"abc", 0, -1, 0},
    };
    for (const Case &c : cases) {
        int length = c.length;
        EXPECT_EQ(offset_of(quon_trim_counted(c.text, &length), c.text), c.expected_offset) << c.text;
        EXPECT_EQ(length, c.expected_length) << c.text;
    }
}

TEST(Latin1ToUtf8, Table) {
    struct Case {
        std::string source;
        size_t size;
        const char *expected;
    };
    const Case cases[] = {
        {"caf\xe9", 9, "caf\xc3\xa9"},
        {"\xff\x80", 5, "\xc3\xbf\xc2\x80"},
        {std::string("ab\0cd", 5), 11, "ab"}, // stops at the first NUL
        {"caf\xe9", 8, ""},                   // room for 2 x length + 1 is required
        {"", 1, ""},
    };
    for (const Case &c : cases) {
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(quon_latin1_to_utf8(c.source.data(), c.source.size(), buffer, c.size), buffer);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], 'X');
    }
}

} // namespace
