#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/paths.h"

namespace {

std::string encode(const std::string &bytes) {
    char *text = quon_encode_base64(bytes.data(), bytes.size());
    EXPECT_NE(text, nullptr);
    std::string result = text != nullptr ? text : "";
    quon_release_memory(text);
    return result;
}

struct Decoded {
    bool ok = false;
    std::string bytes;
    bool terminated = false; // a NUL follows the data
};

Decoded decode(const std::string &text) {
    size_t length = 12345;
    uint8_t *data = quon_decode_base64(text.data(), text.size(), &length);
    Decoded result;
    if (data == nullptr) {
        EXPECT_EQ(length, 12345u) << "length touched on failure for '" << text << "'";
        return result;
    }
    result.ok = true;
    result.bytes.assign(reinterpret_cast<const char *>(data), length);
    result.terminated = data[length] == 0;
    quon_release_memory(data);
    return result;
}

TEST(Base64, EncodeKnownTexts) {
    // The standard's own examples plus single bytes at the alphabet's ends.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(encode(bytes), text) << text;
}

TEST(Base64, DecodeTable) {
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"QQ==", true, "A"},
        {"QUI=", true, "AB"},
        {"QUJD", true, "ABC"},
        {"Zm9vYmFy", true, "foobar"},
        {"Zm9v\r\nYmFy", true, "foobar"},  // line break skipped
        {" Zm 9v\tYg== ", true, "foob"},   // blanks skipped
        {"QQ==QUJD", true, "A"},           // input after the first padded group ignored
        {"QQ==Q===", true, "A"},           // ... even when it would not decode
        {"QQ==garbage!", false, ""},       // yet counts: 11 valid characters
        {"+/+/", true, "\xfb\xff\xbf"},
        {"QR==", true, "A"},               // stray low bits do not leak past the data
        {"QUJ=", true, "AB"},
        {"QUJ", false, ""},                // 3 valid characters
        {"Q===", false, ""},               // three pad characters
        {"====", false, ""},
        {"", false, ""},
        {"\r\n !", false, ""},             // nothing valid
        {"QUJDR", false, ""},
    };
    for (const Case &c : cases) {
        const Decoded d = decode(c.text);
        EXPECT_EQ(d.ok, c.ok) << c.text;
        if (c.ok && d.ok) {
            EXPECT_EQ(d.bytes, c.bytes) << c.text;
            EXPECT_TRUE(d.terminated) << c.text;
        }
    }
}

TEST(Base64, DecodeDoesNotReadPastTheLength) {
    // Only the first 4 characters are given; the rest must not be decoded.
    const char text[] = "QUJDRA==";
    size_t length = 0;
    uint8_t *data = quon_decode_base64(text, 4, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), length), "ABC");
    quon_release_memory(data);
    // A heap copy without a terminator: AddressSanitizer catches an overread.
    auto *exact = static_cast<char *>(std::malloc(6));
    std::memcpy(exact, "QUJD\r\n", 6);
    data = quon_decode_base64(exact, 6, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 3u);
    quon_release_memory(data);
    std::free(exact);
}

TEST(Base64, RandomDataMatchesPythonAndRoundTrips) {
    std::mt19937 generator(20261217);
    std::vector<std::string> samples;
    for (size_t length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (char &b : bytes)
            b = static_cast<char>(generator() & 0xFF);
        samples.push_back(bytes);
    }

    // Round trip, with and without line breaks every 76 characters.
    for (const std::string &bytes : samples) {
        const std::string text = encode(bytes);
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        if (bytes.empty())
            continue;
        Decoded d = decode(text);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.bytes, bytes);
        std::string wrapped;
        for (size_t i = 0; i < text.size(); i += 7)
            wrapped += text.substr(i, 7) + "\r\n";
        d = decode(wrapped);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.bytes, bytes);
    }

    // Python's encoder as an independent reference.
    const char *python = std::getenv("PYTHON");
    const std::string interpreter = python != nullptr ? python : "/usr/bin/python3";
    const std::string input_path = zolt_test::binary_dir() + "/base64_samples.hex";
    {
        std::ofstream input(input_path);
        for (const std::string &bytes : samples) {
            char *hex = quon_hex_lower(bytes.data(), bytes.size());
            input << hex << '\n';
            quon_release_memory(hex);
        }
    }
    const std::string command = interpreter +
                                " -c 'import sys,base64\n"
                                "for line in open(sys.argv[1]):\n"
                                "    print(base64.b64encode(bytes.fromhex(line.strip())).decode())'"
                                " " + input_path;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        GTEST_SKIP() << "cannot run " << interpreter;
    std::string output;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    if (pclose(pipe) != 0)
        GTEST_SKIP() << "python reference unavailable";
    size_t position = 0;
    for (const std::string &bytes : samples) {
        const size_t end = output.find('\n', position);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(encode(bytes), output.substr(position, end - position));
        position = end + 1;
    }
}

TEST(Hex, LowerAndUpper) {
    const uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x5C};
    char *lower = quon_hex_lower(bytes, sizeof bytes);
    EXPECT_STREQ(lower, "000aff5c");
    quon_release_memory(lower);
    lower = quon_hex_lower(bytes, 0);
    EXPECT_STREQ(lower, "");
    quon_release_memory(lower);

    char buffer[12];
    EXPECT_EQ(quon_bytes_to_hex_upper(buffer, 9, bytes, 4), 8u);
    EXPECT_STREQ(buffer, "000AFF5C");
    // One byte short of room for the terminator: empty text, result 0.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(quon_bytes_to_hex_upper(buffer, 8, bytes, 4), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(buffer[1], 'X');
    EXPECT_EQ(quon_bytes_to_hex_upper(buffer, sizeof buffer, bytes, 0), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST(Hex, ParseTable) {
    struct Case {
        const char *text;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"0aFf", true, "\x0a\xff"},
        {"", true, ""},
        {"00", true, std::string(1, '\0')},
        {"0aF", false, ""},  // odd length
        {"0g", false, ""},   // not a hex digit
        {"0a f", false, ""}, // blank inside
        {"+1", false, ""},
    };
    for (const Case &c : cases) {
        size_t length = 99;
        uint8_t *data = quon_parse_hex(c.text, std::strlen(c.text), &length);
        EXPECT_EQ(data != nullptr, c.ok) << c.text;
        if (data != nullptr) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(data), length), c.bytes) << c.text;
            EXPECT_EQ(data[length], 0);
        } else {
            EXPECT_EQ(length, 0u) << c.text;
        }
        quon_release_memory(data);
    }
    size_t length = 0;
    EXPECT_EQ(quon_parse_hex("00", 2, nullptr), nullptr);
    EXPECT_EQ(quon_parse_hex(nullptr, 2, &length), nullptr);
}

TEST(Hex, ToBytesThroughStrtol) {
    struct Case {
        const char *text;
        size_t output_size;
        size_t expected_count;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"0aFf", 2, 2, {0x0a, 0xff}},
        {"abc", 2, 2, {0xab, 0x0c}}, // a final single digit stands alone
        {"abc", 1, 0, {}},           // output too small: nothing written
        {"zz10", 2, 2, {0x00, 0x10}}, // strtol's own leniency
        {"", 0, 0, {}},
    };
    for (const Case &c : cases) {
        uint8_t output[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(quon_hex_to_bytes(output, c.output_size, c.text, std::strlen(c.text)),
                  c.expected_count)
            << c.text;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(output[i], c.expected[i]) << c.text << " byte " << i;
        EXPECT_EQ(output[c.expected.size()], 0xEE) << c.text;
    }
}

} // namespace
