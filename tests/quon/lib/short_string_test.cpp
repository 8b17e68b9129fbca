// The short-string coder: round trips, the escape of high bytes, the
// return values for output that does not fit and for malformed input.

#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes pack(const std::string &text, size_t size = 512) {
    bytes out(size);
    const int length = quon_pack_short_string(text.data(), text.size(), out.data(), out.size());
    EXPECT_GE(length, 0);
    out.resize(static_cast<size_t>(length));
    return out;
}

// Unpacks from an exactly sized heap copy, so that the sanitizers see any
// read past the input.
int unpack(const bytes &input, std::string &text, size_t size = 1024) {
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() + 1]);
    if (!input.empty())
        std::memcpy(copy.get(), input.data(), input.size());
    std::vector<char> out(size + 1, '\x7f');
    const int length = quon_unpack_short_string(copy.get(), input.size(), out.data(), size);
    text.assign(out.data(), length > 0 && static_cast<size_t>(length) <= size ? length : 0);
    return length;
}

std::string random_host_name(std::mt19937 &rng) {
    static const char characters[] = "abcdefghijklmnopqrstuvwxyz0123456789-._ABCXYZ";
    std::string name;
    const int labels = 1 + static_cast<int>(rng() % 4);
    for (int label = 0; label < labels; label++) {
        if (label > 0)
            name += '.';
        const int length = 1 + static_cast<int>(rng() % 15);
        for (int i = 0; i < length; i++)
            name += characters[rng() % (sizeof characters - 1)];
    }
    return name;
}

TEST(ShortString, RoundTripsHostNamesAndBytes) {
    std::mt19937 rng(20231);
    for (int i = 0; i < 3000; i++) {
        std::string text = random_host_name(rng);
        if (i % 3 == 0) {
            // Any byte but NUL, where the coder stops.
            text.resize(rng() % 40 + 1);
            for (char &c : text)
                c = static_cast<char>(1 + rng() % 255);
        }
        const bytes packed = pack(text);
        ASSERT_FALSE(packed.empty()) << text;
        std::string back;
        ASSERT_EQ(unpack(packed, back), static_cast<int>(text.size())) << text;
        EXPECT_EQ(back, text);
    }
}

TEST(ShortString, HostNamesGetShorter) {
    // Common host-name text is what the model was counted on.
    for (const char *name : {"www.google", "mail.example", "content.delivery.network"}) {
        const bytes packed = pack(name);
        EXPECT_LT(packed.size(), std::strlen(name)) << name;
    }
}

TEST(ShortString, HighBytesAreEscaped) {
    EXPECT_EQ(pack("\xE9"), (bytes{0x00, 0xE9}));
    std::string back;
    EXPECT_EQ(unpack(bytes{0x00, 0xE9}, back), 1);
    EXPECT_EQ(back, "\xE9");
    // Plain bytes below 0x80 outside the alphabet stand for themselves.
    EXPECT_EQ(pack("A"), (bytes{'A'}));
}

TEST(ShortString, PackStopsAtNulAndHonoursTheLength) {
    bytes out(16);
    EXPECT_EQ(quon_pack_short_string("", 0, out.data(), out.size()), 0);
    EXPECT_EQ(quon_pack_short_string(nullptr, 3, out.data(), out.size()), 0);
    const int whole = quon_pack_short_string("ab\0cd", 5, out.data(), out.size());
    EXPECT_EQ(whole, quon_pack_short_string("ab", 0, out.data(), out.size()));
    EXPECT_EQ(quon_pack_short_string("abcdef", 1, out.data(), out.size()), 1);
    EXPECT_EQ(out[0], 'a');
}

TEST(ShortString, PackGivesZeroWhenTheResultDoesNotFit) {
    const std::string text = "ABCDEFGH"; // eight literal bytes
    bytes out(8);
    EXPECT_EQ(quon_pack_short_string(text.c_str(), 0, out.data(), 8), 8);
    EXPECT_EQ(quon_pack_short_string(text.c_str(), 0, out.data(), 7), 0);
    EXPECT_EQ(quon_pack_short_string("\xE9", 0, out.data(), 1), 0);
    // A code word that does not fit is not cut either.
    const bytes word = pack("o.");
    ASSERT_EQ(word.size(), 1u);
    EXPECT_EQ(quon_pack_short_string("o.", 0, out.data(), 0), 0);
}

struct unpack_case {
    const char *what;
    bytes input;
    int expected;
};

TEST(ShortString, UnpackRejectsMalformedInput) {
    const unpack_case cases[] = {
        {"1111 header", {0xF0}, -1},
        {"1111 header after text", {'a', 0xFF}, -1},
        {"escape without its byte", {0x00}, -1},
        {"pack 1 cut", {0xC0}, -1},
        {"pack 2 cut", {0xE0, 0x00, 0x00}, -1},
        {"empty input", {}, 0},
    };
    for (const unpack_case &c : cases) {
        std::string text;
        EXPECT_EQ(unpack(c.input, text), c.expected) << c.what;
    }
}

TEST(ShortString, UnpackReportsOutputThatDoesNotFit) {
    const bytes packed = pack("www.example");
    std::string text;
    for (size_t size = 0; size < 11; size++)
        EXPECT_EQ(unpack(packed, text, size), static_cast<int>(size) + 1) << size;
    // An exact fit has no room for the NUL, and none is written.
    std::vector<char> out(12, '#');
    const int length = quon_unpack_short_string(packed.data(), packed.size(), out.data(), 11);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(out[11], '#');
    EXPECT_EQ(std::string(out.data(), 11), "www.example");
}

TEST(ShortString, UnpackOfRandomAndTruncatedBytesStaysInBounds) {
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; i++) {
        bytes input(rng() % 24);
        for (uint8_t &b : input)
            b = static_cast<uint8_t>(rng());
        std::string text;
        const size_t size = rng() % 48;
        const int result = unpack(input, text, size);
        EXPECT_TRUE(result == -1 || (result >= 0 && static_cast<size_t>(result) <= size + 1));
        // Every prefix of a valid packing unpacks or is malformed at its cut.
        const bytes packed = pack(random_host_name(rng));
        for (size_t cut = 0; cut <= packed.size(); cut++) {
            const int cut_result = unpack(bytes(packed.begin(), packed.begin() + cut), text);
            EXPECT_GE(cut_result, -1);
        }
    }
}

} // namespace
