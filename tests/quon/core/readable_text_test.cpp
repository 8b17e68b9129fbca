#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct scan_result {
    bool found;
    std::string text;
};

scan_result scan(const std::string &data, uint8_t min_length, uint32_t out_size = 64) {
    std::string out(out_size + 1, '#'); // one guard byte past the buffer
    const bool found = quon_find_readable_text(reinterpret_cast<const uint8_t *>(data.data()),
                                               static_cast<uint32_t>(data.size()), min_length,
                                               out.data(), out_size);
    EXPECT_EQ(out[out_size], '#') << "wrote past out_size";
    return {found, std::string(out.c_str())};
}

TEST(ReadableText, Scan) {
    using namespace std::string_literals;
    struct row {
        const char *name;
        std::string data;
        uint8_t min_length;
        uint32_t out_size;
        bool found;
        const char *text;
    };
    const row rows[] = {
        {"words between binary", "\x00\x00hello world\x00\x00\x00"s, 4, 64, true, "hello world"},
        {"upper case folds", "\x01\x02HELLO WORLD\x03\x04\x05"s, 4, 64, true, "HELLO WORLD"},
        {"digit pairs", "\x00" "20240917\x00\x00\x00"s, 6, 64, true, "20240917"},
        {"separators pair with anything readable", "\x00" "x@y.z/q\x00\x00"s, 4, 64, true,
         "x@y.z/q"},
        // The run is "helo" and the readable 'q' of the unlikely pair "qx".
        {"unlikely bigram ends a run", "\x00heloqx\x00\x00"s, 3, 64, true, "heloq"},
        {"run one short of the minimum", "\x00\x00hello\x00\x00"s, 5, 64, false, ""},
        {"run just over the minimum", "\x00\x00hello\x00\x00"s, 4, 64, true, "hello"},
        {"short run then a long one", "\x00" "ab\x00\x00" "hello world\x00\x00"s, 4, 64, true,
         "hello world"},
        {"only unlikely pairs", "vqvqvqvqvq\x00\x00"s, 2, 64, false, ""},
        {"readable to the end", "hello world"s, 2, 64, false, ""},
        {"open run at the end of the scan", "\x00\x00hello world\x00"s, 2, 64, false, ""},
        {"cut to the buffer", "\x00\x00hello world\x00\x00\x00"s, 4, 5, true, "hell"},
        {"two bytes", "ab"s, 0, 64, false, ""},
        {"last byte never starts a pair", "\x00\x00" "ab"s, 0, 64, false, ""},
        {"high bytes are not text", "\x00\xe9t\xe9t\xe9\x00\x00"s, 0, 64, false, ""},
    };
    for (const row &r : rows) {
        const scan_result result = scan(r.data, r.min_length, r.out_size);
        EXPECT_EQ(result.found, r.found) << r.name;
        EXPECT_EQ(result.text, r.text) << r.name;
    }
}

TEST(ReadableText, ZeroSizedOrMissingBuffers) {
    const uint8_t data[] = "\x00\x00hello world\x00\x00";
    char guard = '#';
    EXPECT_FALSE(quon_find_readable_text(data, sizeof data, 2, &guard, 0));
    EXPECT_EQ(guard, '#');
    EXPECT_FALSE(quon_find_readable_text(data, sizeof data, 2, nullptr, 16));
    char out[16];
    EXPECT_FALSE(quon_find_readable_text(nullptr, 100, 2, out, sizeof out));
    EXPECT_STREQ(out, "");
    // A one-byte buffer has room for the terminator only.
    char one = '#';
    EXPECT_TRUE(quon_find_readable_text(data, sizeof data, 2, &one, 1));
    EXPECT_EQ(one, '\0');
}

} // namespace
