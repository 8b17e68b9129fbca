// Record serializer: binary layout, CSV, growth, snapshots, failures.

#include "serializer_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace {

using serializer_test::bytes;
using serializer_test::hex;
using serializer_test::Serializer;

const std::string tlv_header = bytes({1, 1});

struct TlvCase {
    const char *name;
    std::function<int(quon_serializer *)> write;
    std::string expected; // after the header
};

TEST(SerializerTlv, ItemLayouts) {
    const std::string float_1_5 = bytes({0x00, 0x00, 0xC0, 0x3F}); // little-endian host
    const TlvCase cases[] = {
        {"u32 300 under key 5", [](quon_serializer *s) { return quon_serializer_put_num_u32(s, 5, 300); },
         bytes({0x23, 0x05, 0x01, 0x2C})},
        {"u32 1 under key 70000",
         [](quon_serializer *s) { return quon_serializer_put_num_u32(s, 70000, 1); },
         bytes({0x42, 0x00, 0x01, 0x11, 0x70, 0x01})},
        {"u64 2^32", [](quon_serializer *s) { return quon_serializer_put_num_u64(s, 5, 1ull << 32); },
         bytes({0x25, 0x05, 0, 0, 0, 1, 0, 0, 0, 0})},
        {"u64 2^32-1 narrows",
         [](quon_serializer *s) { return quon_serializer_put_num_u64(s, 5, 0xFFFFFFFFull); },
         bytes({0x24, 0x05, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"i64 3e9", [](quon_serializer *s) { return quon_serializer_put_num_i64(s, 5, 3000000000ll); },
         bytes({0x29, 0x05, 0, 0, 0, 0, 0xB2, 0xD0, 0x5E, 0x00})},
        {"i64 -1 narrows to i8", [](quon_serializer *s) { return quon_serializer_put_num_i64(s, 5, -1); },
         bytes({0x26, 0x05, 0xFF})},
        {"i32 -129 is i16", [](quon_serializer *s) { return quon_serializer_put_num_i32(s, 5, -129); },
         bytes({0x27, 0x05, 0xFF, 0x7F})},
        {"i32 min is i32",
         [](quon_serializer *s) {
             return quon_serializer_put_num_i32(s, 5, std::numeric_limits<int32_t>::min());
         },
         bytes({0x28, 0x05, 0x80, 0, 0, 0})},
        {"i64 min",
         [](quon_serializer *s) {
             return quon_serializer_put_num_i64(s, 5, std::numeric_limits<int64_t>::min());
         },
         bytes({0x29, 0x05, 0x80, 0, 0, 0, 0, 0, 0, 0})},
        {"string key and string",
         [](quon_serializer *s) { return quon_serializer_put_str_n(s, "ab", 2, "x", 1); },
         bytes({0xBB, 0x00, 0x02, 0x61, 0x62, 0x00, 0x01, 0x78})},
        {"digit key becomes numeric", [](quon_serializer *s) { return quon_serializer_put_u32(s, "42", 7); },
         bytes({0x22, 0x2A, 0x07})},
        {"empty key is numeric 0", [](quon_serializer *s) { return quon_serializer_put_u32(s, "", 7); },
         bytes({0x22, 0x00, 0x07})},
        {"digit key past 32 bits stays text",
         [](quon_serializer *s) { return quon_serializer_put_u64(s, "4294967296", 1); },
         bytes({0xB2, 0x00, 0x0A}) + "4294967296" + bytes({0x01})},
        {"text key, u16 value", [](quon_serializer *s) { return quon_serializer_put_u32(s, "k", 256); },
         bytes({0xB3, 0x00, 0x01, 'k', 0x01, 0x00})},
        {"i64 with digit key narrows", [](quon_serializer *s) { return quon_serializer_put_i64(s, "7", -5); },
         bytes({0x26, 0x07, 0xFB})},
        {"float keeps host order",
         [](quon_serializer *s) { return quon_serializer_put_num_float(s, 1, 1.5f, "%.3f"); },
         bytes({0x2A, 0x01}) + float_1_5},
        {"text key float",
         [](quon_serializer *s) { return quon_serializer_put_float(s, "f", 1.5f, "%.3f"); },
         bytes({0xBA, 0x00, 0x01, 'f'}) + float_1_5},
        {"NULL string is empty", [](quon_serializer *s) { return quon_serializer_put_num_str(s, 3, nullptr); },
         bytes({0x2B, 0x03, 0x00, 0x00})},
        {"raw JSON is a string",
         [](quon_serializer *s) { return quon_serializer_put_raw_json(s, "j", "[1]", 3); },
         bytes({0xBB, 0x00, 0x01, 'j', 0x00, 0x03, '[', '1', ']'})},
        {"formatted u32 is a string",
         [](quon_serializer *s) { return quon_serializer_put_u32_fmt(s, "h", 255, "%x"); },
         bytes({0xBB, 0x00, 0x01, 'h', 0x00, 0x02, 'f', 'f'})},
        {"block", [](quon_serializer *s) { return quon_serializer_open_block(s, "b") | quon_serializer_close_block(s); },
         bytes({0x0C, 0x00, 0x01, 'b', 0x0D})},
        {"numbered block", [](quon_serializer *s) { return quon_serializer_open_block_num(s, 70000); },
         bytes({0x0C, 0x00, 0x05}) + "70000"},
        {"list", [](quon_serializer *s) { return quon_serializer_open_list(s, "l") | quon_serializer_close_list(s); },
         bytes({0x0E, 0x00, 0x01, 'l', 0x0F})},
        {"end of record", [](quon_serializer *s) { return quon_serializer_end_record(s); }, bytes({0x01})},
    };
    for (const TlvCase &c : cases) {
        SCOPED_TRACE(c.name);
        Serializer w(QUON_FORMAT_TLV);
        EXPECT_EQ(w.text(), tlv_header);
        ASSERT_EQ(c.write(&w.s), 0);
        EXPECT_EQ(hex(w.text()), hex(tlv_header + c.expected));
    }
}

TEST(SerializerTlv, ValuesTheFormCannotCarryWriteNothing) {
    const std::function<int(quon_serializer *)> refused[] = {
        [](quon_serializer *s) { return quon_serializer_put_num_bool(s, 1, true); },
        [](quon_serializer *s) { return quon_serializer_put_num_double(s, 1, 1.0, "%f"); },
        [](quon_serializer *s) { return quon_serializer_put_bool(s, "b", false); },
        [](quon_serializer *s) { return quon_serializer_put_double(s, "d", 2.0, "%f"); },
    };
    for (const auto &write : refused) {
        Serializer w(QUON_FORMAT_TLV);
        ASSERT_EQ(quon_serializer_put_num_u32(&w.s, 1, 1), 0);
        const std::string before = w.raw();
        EXPECT_EQ(write(&w.s), -1);
        EXPECT_EQ(w.raw(), before);
    }
}

// Texts handed over NUL-terminated are cut at 65,535 bytes, never wrapped to
// their length modulo 65,536.
TEST(SerializerTlv, LongTextsAreClamped) {
    const std::string key(70000, 'k');
    const std::string value(70000, 'v');
    Serializer w(QUON_FORMAT_TLV);
    ASSERT_EQ(quon_serializer_put_str(&w.s, key.c_str(), value.c_str()), 0);
    const std::string out = w.text();
    ASSERT_EQ(out.size(), 2u + 1 + 2 + 65535 + 2 + 65535);
    EXPECT_EQ(hex(out.substr(2, 3)), hex(bytes({0xBB, 0xFF, 0xFF})));
    EXPECT_EQ(hex(out.substr(5 + 65535, 2)), hex(bytes({0xFF, 0xFF})));
    EXPECT_EQ(out.substr(7 + 65535), std::string(65535, 'v'));
}

TEST(SerializerTlv, RollbackRestoresTheSavedBytes) {
    Serializer w(QUON_FORMAT_TLV, 16);
    ASSERT_EQ(quon_serializer_put_num_u32(&w.s, 1, 1), 0);
    // Without a snapshot a roll-back changes nothing.
    EXPECT_EQ(quon_serializer_rollback(&w.s), 0);
    const std::string saved = w.text();
    ASSERT_EQ(quon_serializer_save(&w.s), 0);
    ASSERT_EQ(quon_serializer_put_str(&w.s, "grows", "past the initial sixteen bytes"), 0);
    ASSERT_EQ(quon_serializer_end_record(&w.s), 0);
    ASSERT_EQ(quon_serializer_rollback(&w.s), 0);
    EXPECT_EQ(hex(w.text()), hex(saved));
    // The snapshot is used up.
    ASSERT_EQ(quon_serializer_put_num_u32(&w.s, 2, 2), 0);
    EXPECT_EQ(quon_serializer_rollback(&w.s), 0);
    EXPECT_EQ(hex(w.text()), hex(saved + bytes({0x22, 0x02, 0x02})));
}

// ---- Growth -------------------------------------------------------------------

TEST(SerializerGrowth, StepFollowsTheInitialSize) {
    struct Case {
        uint32_t initial;
        size_t value_length; // of a string item under the key "k"
        uint32_t capacity;
    };
    // The item needs 1 + 3 + 2 + length bytes plus one spare for the NUL after
    // the 2-byte header.
    const Case cases[] = {
        {256, 247, 256},   // fits exactly, spare byte included
        {256, 248, 516},   // short by 1: step is the initial size
        {256, 257, 516},   // short by 10: ((256 + 256) / 4) * 4 + 4
        {2048, 2044, 3076}, // initial size over 1023: step 1024
        {256, 5000, 5012}, // short by 4753: step is the shortfall
        {10, 3, 24},       // short by 2: step 10, rounded to 20, plus 4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value_length);
        Serializer w(QUON_FORMAT_TLV, c.initial);
        const std::string value(c.value_length, 'v');
        ASSERT_EQ(quon_serializer_put_str_len(&w.s, "k", value.data(),
                                              static_cast<uint16_t>(value.size())),
                  0);
        EXPECT_EQ(quon_serializer_capacity(&w.s), c.capacity);
        EXPECT_LT(quon_serializer_used(&w.s), quon_serializer_capacity(&w.s));
        EXPECT_EQ(w.text().substr(8), value);
    }
}

// A buffer filled to its last byte has no room for the terminator: every
// operation keeps one spare byte, closing a list included.
TEST(SerializerGrowth, ExactlyFullBufferGrows) {
    Serializer w(QUON_FORMAT_TLV, 32);
    ASSERT_EQ(quon_serializer_open_list(&w.s, "l"), 0);                      // used 6
    const std::string value(21, 'v');
    ASSERT_EQ(quon_serializer_put_num_str_n(&w.s, 1, value.data(), 21), 0); // 25 more
    EXPECT_EQ(quon_serializer_used(&w.s), 31u);
    EXPECT_EQ(quon_serializer_capacity(&w.s), 32u);
    ASSERT_EQ(quon_serializer_close_list(&w.s), 0);
    EXPECT_EQ(quon_serializer_capacity(&w.s), 68u);
    EXPECT_EQ(hex(w.text()), hex(tlv_header + bytes({0x0E, 0, 1, 'l', 0x2B, 1, 0, 21}) + value +
                                 bytes({0x0F})));

    Serializer j(QUON_FORMAT_JSON, 3); // " {}" fills it: reset grows
    EXPECT_GT(quon_serializer_capacity(&j.s), 3u);
    EXPECT_EQ(j.text(), "{}");
}

namespace failing_resize {
bool refuse = false;
void *allocate(size_t size) { return std::malloc(size); }
void release(void *ptr) { std::free(ptr); }
void *allocate_zeroed(size_t count, size_t size) { return std::calloc(count, size); }
void *resize(void *ptr, size_t size) { return refuse ? nullptr : std::realloc(ptr, size); }
} // namespace failing_resize

TEST(SerializerGrowth, FailedGrowthLeavesOutputIntact) {
    quon_install_allocators(failing_resize::allocate, failing_resize::release,
                            failing_resize::allocate_zeroed, failing_resize::resize, nullptr,
                            nullptr, nullptr, nullptr);
    const quon_serializer_format formats[] = {QUON_FORMAT_TLV, QUON_FORMAT_JSON, QUON_FORMAT_CSV};
    for (quon_serializer_format format : formats) {
        SCOPED_TRACE(format);
        Serializer w(format, 16);
        ASSERT_EQ(quon_serializer_put_str(&w.s, "a", "b"), 0);
        const std::string before = w.raw();
        const uint32_t key_line_used = w.s.key_line_used;
        failing_resize::refuse = true;
        EXPECT_EQ(quon_serializer_put_str(&w.s, "key", "a value longer than what is left"), -1);
        EXPECT_EQ(quon_serializer_append_record(&w.s, "0123456789abcdef", 16), -1);
        failing_resize::refuse = false;
        EXPECT_EQ(w.raw(), before);
        EXPECT_EQ(w.s.key_line_used, key_line_used);
    }
    quon_install_allocators(std::malloc, std::free, std::calloc, std::realloc, nullptr, nullptr,
                            nullptr, nullptr);
}

// ---- Life cycle -----------------------------------------------------------------

TEST(SerializerLifecycle, InitialisationAndAccess) {
    quon_serializer s;
    EXPECT_EQ(quon_serializer_init_sized(&s, QUON_FORMAT_TLV, 2), -1);
    EXPECT_EQ(s.output, nullptr);
    EXPECT_EQ(quon_serializer_init_sized(&s, static_cast<quon_serializer_format>(6), 64), -1);
    EXPECT_EQ(quon_serializer_init_sized(&s, static_cast<quon_serializer_format>(0), 64), -1);
    uint32_t length = 99;
    EXPECT_STREQ(quon_serializer_buffer(&s, &length), "");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(quon_serializer_put_u32(&s, "a", 1), -1);

    const struct {
        quon_serializer_format given;
        quon_serializer_format stored;
        uint8_t lines, inner;
    } formats[] = {
        {QUON_FORMAT_TLV, QUON_FORMAT_TLV, 0, 0},
        {QUON_FORMAT_JSON, QUON_FORMAT_JSON, 0, 0},
        {QUON_FORMAT_CSV, QUON_FORMAT_CSV, 0, 0},
        {QUON_FORMAT_JSON_LINES, QUON_FORMAT_JSON, 1, 0},
        {QUON_FORMAT_JSON_INNER, QUON_FORMAT_JSON, 0, 1},
    };
    for (const auto &f : formats) {
        ASSERT_EQ(quon_serializer_init(&s, f.given), 0);
        EXPECT_EQ(quon_serializer_get_format(&s), f.stored);
        EXPECT_EQ(s.lines_mode, f.lines);
        EXPECT_EQ(s.inner_mode, f.inner);
        EXPECT_EQ(quon_serializer_capacity(&s), 256u);
        EXPECT_EQ(s.key_line != nullptr, f.given == QUON_FORMAT_CSV);
        quon_serializer_destroy(&s);
        EXPECT_EQ(s.output, nullptr);
        EXPECT_EQ(s.key_line, nullptr);
        quon_serializer_destroy(&s); // twice is harmless
    }

    Serializer w(QUON_FORMAT_TLV);
    EXPECT_EQ(quon_serializer_set_used(nullptr, 1), -2);
    EXPECT_EQ(quon_serializer_set_used(&w.s, 256), -1);
    EXPECT_EQ(quon_serializer_set_used(&w.s, 255), 0);
    EXPECT_EQ(quon_serializer_used(&w.s), 255u);
    ASSERT_EQ(quon_serializer_reset(&w.s), 0);
    EXPECT_EQ(w.text(), tlv_header);
}

TEST(SerializerLifecycle, AppendRecord) {
    {
        Serializer w(QUON_FORMAT_TLV);
        ASSERT_EQ(quon_serializer_append_record(&w.s, "\x23\x05\x01\x2C", 4), 0);
        EXPECT_EQ(hex(w.text()), hex(tlv_header + bytes({0x23, 0x05, 0x01, 0x2C, 0x01})));
        // Appending behind a record still being written is refused.
        ASSERT_EQ(quon_serializer_put_num_u32(&w.s, 1, 1), 0);
        const std::string before = w.raw();
        EXPECT_EQ(quon_serializer_append_record(&w.s, "\x01", 1), -1);
        EXPECT_EQ(w.raw(), before);
    }
    {
        Serializer w(QUON_FORMAT_CSV);
        ASSERT_EQ(quon_serializer_put_u32(&w.s, "a", 1), 0);
        EXPECT_EQ(quon_serializer_append_record(&w.s, "9", 1), -1);
        ASSERT_EQ(quon_serializer_end_record(&w.s), 0);
        ASSERT_EQ(quon_serializer_append_record(&w.s, "9", 1), 0);
        EXPECT_EQ(w.text(), "1\n9\n");
    }
}

// ---- CSV ------------------------------------------------------------------------

TEST(SerializerCsv, RecordsAndKeyLine) {
    Serializer w(QUON_FORMAT_CSV);
    for (uint32_t record = 0; record < 2; record++) {
        ASSERT_EQ(quon_serializer_put_u32(&w.s, "a", 1 + 2 * record), 0);
        ASSERT_EQ(quon_serializer_put_u32(&w.s, "b", 2 + 2 * record), 0);
        ASSERT_EQ(quon_serializer_end_record(&w.s), 0);
    }
    EXPECT_EQ(w.header(), "a,b");
    EXPECT_EQ(w.text(), "1,2\n3,4\n");

    Serializer skipped(QUON_FORMAT_CSV);
    ASSERT_EQ(quon_serializer_skip_csv_header(&skipped.s), 0);
    ASSERT_EQ(quon_serializer_put_u32(&skipped.s, "a", 1), 0);
    ASSERT_EQ(quon_serializer_end_record(&skipped.s), 0);
    EXPECT_EQ(skipped.header(), "");
    EXPECT_EQ(skipped.text(), "1\n");

    Serializer other(QUON_FORMAT_TLV);
    EXPECT_EQ(other.header(), "");
}

TEST(SerializerCsv, ValuesAndKeys) {
    Serializer w(QUON_FORMAT_CSV);
    ASSERT_EQ(quon_serializer_set_csv_separator(&w.s, ';'), 0);
    ASSERT_EQ(quon_serializer_put_str(&w.s, "", "x,y\"z"), 0);        // not quoted, not escaped
    ASSERT_EQ(quon_serializer_put_u32(&w.s, "007", 1), 0);            // plain form: key as given
    ASSERT_EQ(quon_serializer_put_u32_n(&w.s, "007", 3, 2), 0);       // counted form: digit rule
    ASSERT_EQ(quon_serializer_put_num_i64(&w.s, 9, -3000000000ll), 0);
    ASSERT_EQ(quon_serializer_put_double(&w.s, "d", 2.5, "%.2f"), 0);
    ASSERT_EQ(quon_serializer_put_double(&w.s, "inf", INFINITY, "%f"), 0);
    ASSERT_EQ(quon_serializer_put_bool(&w.s, "t", true), 0);
    ASSERT_EQ(quon_serializer_put_u32_fmt(&w.s, "h", 255, "0x%04x"), 0);
    ASSERT_EQ(quon_serializer_put_raw_json(&w.s, "j", "{\"a\":1}", 7), 0);
    ASSERT_EQ(quon_serializer_end_record(&w.s), 0);
    // An empty first key still gets its separator.
    EXPECT_EQ(w.header(), ";007;7;9;d;inf;t;h;j");
    EXPECT_EQ(w.text(), "x,y\"z;1;2;-3000000000;2.50;inf;true;0x00ff;{\"a\":1}\n");
}

TEST(SerializerCsv, StructuresAreRefused) {
    Serializer w(QUON_FORMAT_CSV);
    EXPECT_EQ(quon_serializer_open_list(&w.s, "l"), -1);
    EXPECT_EQ(quon_serializer_close_list(&w.s), -1);
    EXPECT_EQ(quon_serializer_open_block(&w.s, "b"), -1);
    EXPECT_EQ(quon_serializer_open_block_num(&w.s, 1), -1);
    EXPECT_EQ(quon_serializer_close_block(&w.s), -1);
    EXPECT_EQ(w.text(), "");
    EXPECT_EQ(w.header(), "");
}

TEST(SerializerCsv, RollbackRestoresOutputAndKeyLine) {
    Serializer w(QUON_FORMAT_CSV);
    ASSERT_EQ(quon_serializer_put_u32(&w.s, "a", 1), 0);
    ASSERT_EQ(quon_serializer_save(&w.s), 0);
    ASSERT_EQ(quon_serializer_put_u32(&w.s, "b", 2), 0);
    ASSERT_EQ(quon_serializer_end_record(&w.s), 0);
    ASSERT_EQ(quon_serializer_rollback(&w.s), 0);
    ASSERT_EQ(quon_serializer_put_u32(&w.s, "c", 3), 0);
    ASSERT_EQ(quon_serializer_end_record(&w.s), 0);
    EXPECT_EQ(w.header(), "a,c");
    EXPECT_EQ(w.text(), "1,3\n");
    // Reset rebuilds the key line.
    ASSERT_EQ(quon_serializer_reset(&w.s), 0);
    ASSERT_EQ(quon_serializer_put_u32(&w.s, "z", 0), 0);
    EXPECT_EQ(w.header(), "z");
    EXPECT_EQ(w.text(), "0");
}

} // namespace
