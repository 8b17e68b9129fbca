#include "quon/core/quon.h"
#include "quon/lib/hex_digit.h"
#include "quon/lib/text_checks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Printable, AllPrintable) {
    EXPECT_EQ(quon_all_printable("", 0), 1);
    EXPECT_EQ(quon_all_printable(" ~abc", 5), 1);
    EXPECT_EQ(quon_all_printable("ab\x7f", 3), 0);
    EXPECT_EQ(quon_all_printable("ab\x1f", 3), 0);
    EXPECT_EQ(quon_all_printable("ab\x80", 3), 0);
    // Only the given length is examined.
    EXPECT_EQ(quon_all_printable("ab\n", 2), 1);
}

TEST(Printable, PlainText) {
    const struct {
        std::string bytes;
        bool text;
    } cases[] = {
        {"", false},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
        {"tab\tend", true},
        {"R\xC3\xA9union \xE6\x97\xA5 \xF0\x9F\x98\x80", true},
        {std::string("nul\0", 4), false},
        {"del\x7f", false},
        {"escape\x1b[0m", false},
        {"lone \x80", false},
        {"overlong \xC0\xAF", false},
        {"surrogate \xED\xA0\x80", false},
        {"beyond U+10FFFF \xF4\x90\x80\x80", false},
        {"cut \xE6\x97", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            quon::is_plain_text(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()),
            c.text)
            << c.bytes;
}

TEST(Printable, MaskUnprintable) {
    char text[] = "a\tb\xff" "c\n";
    char first_bad = 0;
    EXPECT_EQ(quon_mask_unprintable(text, 6, &first_bad), 0);
    EXPECT_STREQ(text, "a?b?c?");
    EXPECT_EQ(first_bad, '\t');

    char clean[] = "clean text";
    first_bad = 'Z';
    EXPECT_EQ(quon_mask_unprintable(clean, std::strlen(clean), &first_bad), 1);
    EXPECT_STREQ(clean, "clean text");
    EXPECT_EQ(first_bad, 'Z');

    char high[] = "\x80x";
    EXPECT_EQ(quon_mask_unprintable(high, 2, nullptr), 0);
    EXPECT_STREQ(high, "?x");
}

TEST(Hostname, Table) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // 4 labels of 62 characters, each followed by a dot: 252 characters;
    // adding "a" or "ab" gives 253 and 254.
    std::string base;
    for (int i = 0; i < 4; ++i)
        base += std::string(62, 'x') + ".";
    struct Case {
        std::string name;
        int expected;
    };
    const Case cases[] = {
        {"ab.cd", 1},
        {"a-b.c", 1},
        {"a", 1},
        {"9.example-host.COM", 1},
        {label63 + ".com", 1},
        {base + "a", 1},
        {base + "ab", 0},         // 254 characters
        {"-ab.cd", 0},            // starts with '-'
        {"ab.-cd", 0},            // label starts with '-'
        {"ab.cd.", 0},            // trailing dot
        {"ab..cd", 0},            // empty label
        {".ab", 0},
        {label64 + ".com", 0},    // 64-character label
        {"com." + label64, 0},    // ... also as the last label
        {"ab.cd-", 0},            // ends in '-'
        {"ab_cd.com", 0},
        {"ab cd", 0},
        {"\xc3\xa9t\xc3\xa9.fr", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(quon_valid_hostname(c.name.c_str(), c.name.size()), c.expected)
            << "'" << c.name << "' (" << c.name.size() << ")";
}

TEST(Hostname, LengthAndNul) {
    // Only the given length is walked; an earlier NUL ends the walk.
    EXPECT_EQ(quon_valid_hostname("ab.cd-", 5), 1);
    EXPECT_EQ(quon_valid_hostname("ab.c\0-x", 7), 1);
    EXPECT_EQ(quon_valid_hostname("ab.\0cd", 6), 0);
    EXPECT_EQ(quon_valid_hostname("\0ab", 3), 0);
    EXPECT_EQ(quon_valid_hostname(nullptr, 3), 0);
    EXPECT_EQ(quon_valid_hostname("ab", 0), 0);
}

TEST(Entropy, Bounds) {
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    EXPECT_FLOAT_EQ(quon_shannon_entropy(all, sizeof all), 8.0f);
    const unsigned char same[64] = {};
    EXPECT_FLOAT_EQ(quon_shannon_entropy(same, sizeof same), 0.0f);
    EXPECT_FLOAT_EQ(quon_shannon_entropy(all, 0), 0.0f);
    // Two equally likely values: one bit; 1/4 and 3/4: 0.811278 bits.
    EXPECT_FLOAT_EQ(quon_shannon_entropy("abab", 4), 1.0f);
    EXPECT_NEAR(quon_shannon_entropy("abbb", 4), 0.811278f, 1e-5f);
}

// The entropy is exported: reusing the terms of equal counts must give the
// very bits of the plain sum over every byte value, for payloads of random
// bytes, of a few values (counts past the remembered ones) and of text.
TEST(Entropy, SameBitsAsThePlainSum) {
    const auto plain = [](const uint8_t *bytes, size_t length) {
        uint32_t counts[256] = {};
        for (size_t i = 0; i < length; ++i)
            ++counts[bytes[i]];
        float sum = 0.0f;
        for (const uint32_t count : counts) {
            if (count == 0)
                continue;
            const float p = static_cast<float>(count) / static_cast<float>(length);
            sum += log2f(1.0f / p) * p;
        }
        return sum;
    };
    uint32_t state = 12345;
    std::vector<uint8_t> bytes;
    for (const size_t length : {1u, 7u, 64u, 200u, 1400u, 1500u, 9000u, 65535u}) {
        for (const uint32_t spread : {256u, 16u, 3u, 95u}) {
            bytes.resize(length);
            for (uint8_t &byte : bytes) {
                state = state * 1103515245u + 12345u;
                byte = static_cast<uint8_t>((state >> 16) % spread + (spread == 95 ? 32 : 0));
            }
            const float expected = plain(bytes.data(), length);
            const float got = quon_shannon_entropy(bytes.data(), length);
            EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0)
                << length << " bytes of " << spread << " values: " << got << " vs " << expected;
        }
    }
}

// Affix tests without case: only A-Z fold, and a text shorter than the
// affix never matches.
TEST(TextChecks, NocaseAffixes) {
    struct row {
        std::string_view text, affix;
        bool starts, ends, contains;
    };
    const row rows[] = {
        {"Content-Type", "content-", true, false, true},
        {"image/PNG", "/png", false, true, true},
        {"xWebSocketx", "websocket", false, false, true},
        {"GET", "get ", false, false, false},
        {"abc", "", true, true, true},
        {"", "", true, true, true},
        {"", "a", false, false, false},
        {"\xC4x", "\xE4X", false, false, false}, // no folding beyond ASCII
        {"[x@", "{X`", false, false, false},      // neighbours of the letters
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " / " + std::string(r.affix));
        EXPECT_EQ(quon::starts_with_nocase(r.text, r.affix), r.starts);
        EXPECT_EQ(quon::ends_with_nocase(r.text, r.affix), r.ends);
        EXPECT_EQ(quon::contains_nocase(r.text, r.affix), r.contains);
    }
}

TEST(TextChecks, CharacterClasses) {
    for (int c = 0; c < 256; c++) {
        const auto byte = static_cast<uint8_t>(c);
        SCOPED_TRACE(c);
        EXPECT_EQ(quon::is_digit(byte), std::isdigit(c) != 0);
        EXPECT_EQ(quon::is_ascii_letter(byte), std::isalpha(c) != 0);
        EXPECT_EQ(quon::is_ascii_alnum(byte), std::isalnum(c) != 0);
        EXPECT_EQ(quon::is_printable(byte), std::isprint(c) != 0);
        EXPECT_EQ(quon::is_hex_digit(c), std::isxdigit(c) != 0);
        EXPECT_EQ(quon::ascii_lower(byte), static_cast<uint8_t>(std::tolower(c)));
        EXPECT_EQ(quon::ascii_upper(byte), static_cast<uint8_t>(std::toupper(c)));
        // The char forms agree with the byte forms for signed bytes too.
        const auto signed_char = static_cast<char>(byte);
        EXPECT_EQ(static_cast<uint8_t>(quon::ascii_lower(signed_char)), quon::ascii_lower(byte));
        EXPECT_EQ(static_cast<uint8_t>(quon::ascii_upper(signed_char)), quon::ascii_upper(byte));
    }
    EXPECT_FALSE(quon::is_hex_digit(-1));
}

} // namespace
