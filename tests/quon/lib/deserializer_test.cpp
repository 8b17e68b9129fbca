// Serializer reader: the getters on crafted items, malformed and cut
// buffers, and round trips through the serializer's own TLV output, checked
// item by item, byte for byte, and by the independent Python TLV decoder,
// Python's json module and jq.

#include "serializer_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using serializer_test::bytes;
using serializer_test::case_directory;
using serializer_test::executable;
using serializer_test::hex;
using serializer_test::run_checker;
using serializer_test::Serializer;
using serializer_test::write_file;

// A reader over an exactly sized heap copy, so that the sanitizer catches
// any read past its end.
struct Reader {
    std::unique_ptr<uint8_t[]> copy;
    quon_deserializer d{};
    int status = 0;

    explicit Reader(const std::string &buffer)
        : copy(new uint8_t[buffer.size() == 0 ? 1 : buffer.size()]) {
        std::memcpy(copy.get(), buffer.data(), buffer.size());
        status = quon_deserializer_init(&d, copy.get(), static_cast<uint32_t>(buffer.size()));
    }
};

const std::string header = bytes({1, 1});

TEST(Deserializer, Initialisation) {
    quon_deserializer d{};
    EXPECT_EQ(quon_deserializer_init(&d, nullptr, 10), -3);
    EXPECT_EQ(Reader(bytes({1})).status, -1);
    EXPECT_EQ(Reader(bytes({2, 1, 0x01})).status, -2);

    // A bare header: nothing to read.
    Reader empty(header);
    ASSERT_EQ(empty.status, 0);
    quon_tlv_type key_type = QUON_TLV_STRING;
    EXPECT_EQ(quon_deserializer_item_type(&empty.d, &key_type), 0);
    EXPECT_EQ(key_type, 0);
    EXPECT_EQ(quon_deserializer_next(&empty.d), -2);
    uint32_t value = 7;
    EXPECT_EQ(quon_deserializer_get_u32(&empty.d, &value), -2);
    double real = 1;
    EXPECT_EQ(quon_deserializer_get_double(&empty.d, &real), -2);
    EXPECT_EQ(real, 0);

    // Another format byte is kept and the items are read all the same.
    Reader other(bytes({1, 7, 0x22, 5, 9}));
    ASSERT_EQ(other.status, 0);
    EXPECT_EQ(quon_deserializer_get_format(&other.d), 7u);
    EXPECT_EQ(quon_deserializer_get_u32(&other.d, &value), 0);
    EXPECT_EQ(value, 9u);

    Serializer w(QUON_FORMAT_TLV);
    ASSERT_EQ(quon_serializer_put_num_u32(&w.s, 5, 300), 0);
    ASSERT_EQ(quon_deserializer_from_serializer(&d, &w.s), 0);
    EXPECT_EQ(d.size, 6u);
    EXPECT_EQ(quon_deserializer_get_format(&d), 1u);
}

// One crafted item after the header and what every getter makes of it.
struct item_case {
    const char *name;
    std::string item;
    int value_type, key_type;
    int key_u32_result;
    uint32_t key_number;
    int key_str_result;
    const char *key_text;
    uint32_t u32;
    uint64_t u64;
    int32_t i32;
    int64_t i64;
    int float_result;
    int str_result;
    const char *text;
};

const item_case item_cases[] = {
    // name, item, value type, key type, key_u32, key, key_str, key text, u32, u64, i32, i64,
    // float result, str result, text
    {"u16 value 300 under numeric key 5", bytes({0x23, 0x05, 0x01, 0x2C}), 4, 4, 0, 5, -1, "", 300,
     300, 0, 0, -1, -1, ""},
    {"i8 -1 under string key k", bytes({0xB6, 0, 1, 'k', 0xFF}), 8, 11, -1, 0, 0, "k", 0, 0, -1,
     -1, -1, -1, ""},
    {"i8 under a numeric key reads as no unsigned value", bytes({0x26, 0x05, 0xFF}), 8, 4, 0, 5, -1,
     "", 0, 0, -1, -1, -1, -1, ""},
    {"i16 -129", bytes({0x27, 0x05, 0xFF, 0x7F}), 8, 4, 0, 5, -1, "", 0, 0, -129, -129, -1, -1, ""},
    {"u32 key, u32 value", bytes({0x44, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), 4, 4, 0,
     65536, -1, "", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, -1, -1, ""},
    {"u64 value", bytes({0x25, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 1}), 5, 4, 0, 1, -1, "", 0,
     0x8000000000000001ull, 0, 0, -1, -1, ""},
    {"i64 value", bytes({0x29, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}), 9, 4, 0, 1,
     -1, "", 0, 0, 0, -2147483649ll, -1, -1, ""},
    {"i32 minimum", bytes({0x28, 0x01, 0x80, 0, 0, 0}), 8, 4, 0, 1, -1, "", 0, 0, INT32_MIN,
     INT32_MIN, -1, -1, ""},
    {"string value under string key", bytes({0xBB, 0, 2, 'a', 'b', 0, 1, 'x'}), 11, 11, -1, 0, 0,
     "ab", 0, 0, 0, 0, -1, 0, "x"},
    {"empty string value", bytes({0x2B, 3, 0, 0}), 11, 4, 0, 3, -1, "", 0, 0, 0, 0, -1, 0, ""},
    {"end of record", bytes({0x01}), 1, 0, -1, 0, -1, "", 0, 0, 0, 0, -1, -1, ""},
    {"block name is the value", bytes({0x0C, 0, 3, 'b', 'l', 'k'}), 12, 0, -1, 0, -1, "", 0, 0, 0,
     0, -1, -1, ""},
    // Codes the writers never produce are measured by their nibbles all the same.
    {"u8 key type 6", bytes({0x62, 0x80, 9}), 4, 8, -1, 0, -1, "", 9, 9, 0, 0, -1, -1, ""},
};

TEST(Deserializer, GettersOnEachItemType) {
    for (const item_case &c : item_cases) {
        SCOPED_TRACE(c.name);
        Reader r(header + c.item);
        ASSERT_EQ(r.status, 0);
        quon_tlv_type key_type{};
        EXPECT_EQ(quon_deserializer_item_type(&r.d, &key_type), c.value_type);
        EXPECT_EQ(key_type, c.key_type);
        uint32_t key = 99;
        EXPECT_EQ(quon_deserializer_key_u32(&r.d, &key), c.key_u32_result);
        EXPECT_EQ(key, c.key_number);
        const char *text = "unset";
        uint16_t length = 99;
        EXPECT_EQ(quon_deserializer_key_str(&r.d, &text, &length), c.key_str_result);
        EXPECT_EQ(std::string(text == nullptr ? "" : text, length), c.key_text);
        if (c.key_str_result != 0) {
            EXPECT_EQ(text, nullptr);
        }
        uint32_t u32 = 99;
        uint64_t u64 = 99;
        int32_t i32 = 99;
        int64_t i64 = 99;
        EXPECT_EQ(quon_deserializer_get_u32(&r.d, &u32), 0);
        EXPECT_EQ(quon_deserializer_get_u64(&r.d, &u64), 0);
        EXPECT_EQ(quon_deserializer_get_i32(&r.d, &i32), 0);
        EXPECT_EQ(quon_deserializer_get_i64(&r.d, &i64), 0);
        EXPECT_EQ(u32, c.u32);
        EXPECT_EQ(u64, c.u64);
        EXPECT_EQ(i32, c.i32);
        EXPECT_EQ(i64, c.i64);
        float real = 5;
        EXPECT_EQ(quon_deserializer_get_float(&r.d, &real), c.float_result);
        EXPECT_EQ(real, 0);
        double real64 = 5;
        EXPECT_EQ(quon_deserializer_get_double(&r.d, &real64), -1);
        EXPECT_EQ(real64, 0);
        text = "unset";
        length = 99;
        EXPECT_EQ(quon_deserializer_get_str(&r.d, &text, &length), c.str_result);
        EXPECT_EQ(std::string(text == nullptr ? "" : text, length), c.text);

        // Copied verbatim, and the position stays; next then ends the buffer.
        Serializer copy(QUON_FORMAT_TLV);
        EXPECT_EQ(quon_deserializer_copy_item(&r.d, &copy.s), 0);
        EXPECT_EQ(copy.raw(), header + c.item);
        EXPECT_EQ(quon_deserializer_next(&r.d), 0);
        EXPECT_EQ(r.d.position, r.d.size);
        EXPECT_EQ(quon_deserializer_next(&r.d), -2);
        EXPECT_EQ(quon_deserializer_item_type(&r.d, &key_type), 0);
        EXPECT_EQ(quon_deserializer_copy_item(&r.d, &copy.s), -2);
    }
}

TEST(Deserializer, FloatsAreHostOrderSingles) {
    const float value = 1.5f;
    std::string item = bytes({0xBA, 0, 1, 'f'});
    item.append(reinterpret_cast<const char *>(&value), sizeof value);
    Reader r(header + item);
    float read = 0;
    EXPECT_EQ(quon_deserializer_get_float(&r.d, &read), 0);
    EXPECT_EQ(read, 1.5f);
    uint32_t u32 = 9;
    EXPECT_EQ(quon_deserializer_get_u32(&r.d, &u32), 0);
    EXPECT_EQ(u32, 0u);
}

// Items whose key or value runs past the end: nothing is read, the getters
// fail with cleared outputs, next ends the walk and copy_all says so.
TEST(Deserializer, ItemsRunningPastTheEndAreMalformed) {
    const struct {
        const char *name;
        std::string items;
    } cases[] = {
        {"string value longer than the rest", bytes({0xBB, 0, 1, 'k', 0, 5, 'a', 'b'})},
        {"string count cut in half", bytes({0xBB, 0, 1, 'k', 0})},
        {"string key cut", bytes({0xB4, 0, 9, 'k'})},
        {"u32 value cut", bytes({0x24, 1, 0, 0})},
        {"u64 key cut", bytes({0x52, 1, 2, 3, 4, 5, 6, 7})},
        {"block name cut", bytes({0x0C, 0xFF, 0xFF, 'x'})},
        {"good item, then a cut one", bytes({0x22, 1, 2, 0x23, 1, 0})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(header + c.items);
        ASSERT_EQ(r.status, 0);
        if (c.items[0] == 0x22) {
            ASSERT_EQ(quon_deserializer_next(&r.d), 0);
        }
        uint32_t u32 = 9;
        uint64_t u64 = 9;
        int32_t i32 = 9;
        int64_t i64 = 9;
        float real = 9;
        const char *text = "unset";
        uint16_t length = 9;
        EXPECT_EQ(quon_deserializer_get_u32(&r.d, &u32), -1);
        EXPECT_EQ(quon_deserializer_get_u64(&r.d, &u64), -1);
        EXPECT_EQ(quon_deserializer_get_i32(&r.d, &i32), -1);
        EXPECT_EQ(quon_deserializer_get_i64(&r.d, &i64), -1);
        EXPECT_EQ(quon_deserializer_get_float(&r.d, &real), -1);
        EXPECT_EQ(u32 | u64 | static_cast<uint64_t>(i32) | static_cast<uint64_t>(i64), 0u);
        EXPECT_EQ(real, 0);
        EXPECT_EQ(quon_deserializer_get_str(&r.d, &text, &length), -1);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(length, 0);
        text = "unset";
        length = 9;
        EXPECT_EQ(quon_deserializer_key_str(&r.d, &text, &length), -1);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(quon_deserializer_key_u32(&r.d, &u32), -1);
        Serializer copy(QUON_FORMAT_TLV);
        EXPECT_EQ(quon_deserializer_copy_item(&r.d, &copy.s), -1);
        EXPECT_EQ(copy.raw(), header);

        const uint32_t start = r.d.position;
        EXPECT_EQ(quon_deserializer_copy_all(&r.d, &copy.s), -2);
        EXPECT_EQ(r.d.position, r.d.size);
        r.d.position = start;
        EXPECT_EQ(quon_deserializer_next(&r.d), 0);
        EXPECT_EQ(r.d.position, r.d.size);
        EXPECT_EQ(quon_deserializer_next(&r.d), -2);
    }
}

TEST(Deserializer, CopyAllReencodesThroughTheWriters) {
    const float one_and_a_half = 1.5f;
    std::string floating = bytes({0x2A, 9});
    floating.append(reinterpret_cast<const char *>(&one_and_a_half), 4);
    // A u32 value 5 in four bytes under the string key "7", a u64 that fits
    // 32 bits, a float, then a block holding an i16 that fits one byte.
    const std::string record = header + bytes({0xB4, 0, 1, '7', 0, 0, 0, 5}) +
                               bytes({0x25, 1, 0, 0, 0, 0, 0, 0, 0, 3}) + floating +
                               bytes({0x0C, 0, 1, 'b', 0xB7, 0, 1, 'n', 0xFF, 0xFE, 0x0D, 0x01});
    const struct {
        quon_serializer_format format;
        std::string expected;
    } cases[] = {
        {QUON_FORMAT_TLV, header + bytes({0x22, 7, 5, 0x22, 1, 3}) + floating +
                              bytes({0x0C, 0, 1, 'b', 0xB6, 0, 1, 'n', 0xFE, 0x0D, 0x01})},
        {QUON_FORMAT_JSON, "[{\"7\":5,\"1\":3,\"9\":1.500,\"b\": {\"n\":-2}}]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        Reader r(record);
        Serializer out(c.format);
        EXPECT_EQ(quon_deserializer_copy_all(&r.d, &out.s), 0);
        EXPECT_EQ(r.d.position, r.d.size);
        EXPECT_EQ(quon_deserializer_copy_all(&r.d, &out.s), 0);
        EXPECT_EQ(out.text(), c.expected) << hex(out.text());
    }

    // CSV: the key line takes the texts, the values follow the writers.
    Reader r(header + bytes({0xB4, 0, 1, 'a', 0, 0, 0, 5, 0xBB, 0, 1, 'b', 0, 2, 'h', 'i'}) +
             floating + bytes({0x01, 0xB2, 0, 1, 'a', 6, 0xBB, 0, 1, 'b', 0, 0}) + floating +
             bytes({0x01}));
    Serializer csv(QUON_FORMAT_CSV);
    EXPECT_EQ(quon_deserializer_copy_all(&r.d, &csv.s), 0);
    EXPECT_EQ(csv.header(), "a,b,9");
    EXPECT_EQ(csv.text(), "5,hi,1.500\n6,,1.500\n");

    // A key that is neither numeric nor string, and values that cannot be
    // copied, stop the copy where they stand.
    const struct {
        const char *name;
        std::string items;
        int result;
    } refused[] = {
        {"key type 6", bytes({0x62, 0x80, 9}), -1},
        {"no key at all", bytes({0x02, 9}), -1},
        {"string key, value type 13 with a key", bytes({0xBD, 0, 1, 'k'}), 0},
        {"numeric key, value type 0", bytes({0x20, 1}), 0},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        Reader bad(header + bytes({0x22, 1, 1}) + c.items + bytes({0x22, 2, 2}));
        Serializer out(QUON_FORMAT_TLV);
        EXPECT_EQ(quon_deserializer_copy_all(&bad.d, &out.s), c.result);
        EXPECT_EQ(out.raw().substr(0, 5), header + bytes({0x22, 1, 1}));
    }
    Reader any(header + bytes({0x22, 1, 1}));
    Serializer json(QUON_FORMAT_JSON);
    EXPECT_EQ(quon_deserializer_copy_item(&any.d, &json.s), -3);
    Serializer csv_target(QUON_FORMAT_CSV);
    EXPECT_EQ(quon_deserializer_copy_item(&any.d, &csv_target.s), -3);
}

// ---- Round trips through the serializer's own output ------------------------

struct written_item {
    std::string kind; // "end", "open_block", ..., or "u", "i", "f", "s"
    bool numeric_key = false;
    uint32_t key_number = 0;
    std::string key_text;
    uint64_t u = 0;
    int64_t i = 0;
    float f = 0;
    std::string s; // string value or structure name
};

std::string hex_text(const std::string &data) {
    std::string out = hex(data);
    out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
    return out;
}

struct random_record_writer {
    std::mt19937_64 random;
    explicit random_record_writer(uint64_t seed) : random(seed) {}

    uint64_t below(uint64_t n) { return random() % n; }
    uint64_t any_width() { return random() >> below(64); }
    std::string letters() {
        std::string out(1 + below(8), 'a');
        for (char &c : out)
            c = static_cast<char>('a' + below(26));
        return out;
    }
    std::string any_bytes() {
        std::string out(below(24), '\0');
        for (char &c : out)
            c = static_cast<char>(below(256));
        return out;
    }

    void write(quon_serializer *s, std::vector<written_item> &items, size_t count) {
        for (size_t n = 0; n < count; n++) {
            written_item item;
            item.numeric_key = below(2) == 0;
            item.key_number = static_cast<uint32_t>(any_width());
            item.key_text = letters();
            const uint32_t key = item.key_number;
            const char *text_key = item.key_text.c_str();
            const auto text_key_length = static_cast<uint16_t>(item.key_text.size());
            switch (below(9)) {
            case 0:
                item.kind = "u";
                item.u = below(2) == 0 ? static_cast<uint32_t>(any_width()) : any_width();
                ASSERT_EQ(item.numeric_key ? quon_serializer_put_num_u64(s, key, item.u)
                                           : quon_serializer_put_u64_n(s, text_key, text_key_length, item.u),
                          0);
                break;
            case 1:
                item.kind = "i";
                item.i = static_cast<int64_t>(any_width());
                ASSERT_EQ(item.numeric_key ? quon_serializer_put_num_i64(s, key, item.i)
                                           : quon_serializer_put_i64_n(s, text_key, text_key_length, item.i),
                          0);
                break;
            case 2:
                item.kind = "f";
                item.f = static_cast<float>(static_cast<int64_t>(any_width())) / 1024.0f;
                ASSERT_EQ(item.numeric_key
                              ? quon_serializer_put_num_float(s, key, item.f, "%f")
                              : quon_serializer_put_float_n(s, text_key, text_key_length, item.f, "%f"),
                          0);
                break;
            case 3:
            case 4:
                item.kind = "s";
                item.s = any_bytes();
                ASSERT_EQ(item.numeric_key
                              ? quon_serializer_put_num_str_n(s, key, item.s.data(),
                                                              static_cast<uint16_t>(item.s.size()))
                              : quon_serializer_put_str_n(s, text_key, text_key_length, item.s.data(),
                                                          static_cast<uint16_t>(item.s.size())),
                          0);
                break;
            case 5:
                item.kind = below(2) == 0 ? "open_block" : "open_list";
                item.s = any_bytes();
                ASSERT_EQ(item.kind == "open_block"
                              ? quon_serializer_open_block_n(s, item.s.data(), static_cast<uint16_t>(item.s.size()))
                              : quon_serializer_open_list_n(s, item.s.data(), static_cast<uint16_t>(item.s.size())),
                          0);
                break;
            case 6:
                item.kind = below(2) == 0 ? "close_block" : "close_list";
                ASSERT_EQ(item.kind == "close_block" ? quon_serializer_close_block(s)
                                                     : quon_serializer_close_list(s),
                          0);
                break;
            default:
                item.kind = "end";
                ASSERT_EQ(quon_serializer_end_record(s), 0);
                break;
            }
            items.push_back(item);
        }
    }
};

// What the reader makes of the current item, in the Python decoder's terms.
std::string read_item_as_json(const quon_deserializer *d) {
    quon_tlv_type key_type{};
    const quon_tlv_type type = quon_deserializer_item_type(d, &key_type);
    const char *text = nullptr;
    uint16_t length = 0;
    switch (type) {
    case QUON_TLV_END_OF_RECORD:
        return "{\"t\":\"end\"}";
    case QUON_TLV_END_OF_BLOCK:
        return "{\"t\":\"close_block\"}";
    case QUON_TLV_END_OF_LIST:
        return "{\"t\":\"close_list\"}";
    default:
        break;
    }
    const auto *header_byte = d->buffer + d->position;
    if (type == QUON_TLV_START_OF_BLOCK || type == QUON_TLV_START_OF_LIST) {
        // The name follows the type byte: a string with its count.
        const size_t name_length = static_cast<size_t>(header_byte[1] << 8 | header_byte[2]);
        return std::string("{\"t\":\"") + (type == QUON_TLV_START_OF_BLOCK ? "open_block" : "open_list") +
               "\",\"v\":\"" + hex_text(std::string(reinterpret_cast<const char *>(header_byte + 3), name_length)) +
               "\"}";
    }
    std::string key;
    if (key_type == QUON_TLV_STRING) {
        EXPECT_EQ(quon_deserializer_key_str(d, &text, &length), 0);
        key = "[\"s\",\"" + hex_text(std::string(text, length)) + "\"]";
    } else {
        uint32_t number = 0;
        EXPECT_EQ(quon_deserializer_key_u32(d, &number), 0);
        key = "[\"n\"," + std::to_string(number) + "]";
    }
    std::string value;
    switch (type) {
    case QUON_TLV_UINT32:
    case QUON_TLV_UINT64: {
        uint64_t number = 0;
        EXPECT_EQ(quon_deserializer_get_u64(d, &number), 0);
        value = "\"t\":\"u\",\"v\":" + std::to_string(number);
        break;
    }
    case QUON_TLV_INT32:
    case QUON_TLV_INT64: {
        int64_t number = 0;
        EXPECT_EQ(quon_deserializer_get_i64(d, &number), 0);
        value = "\"t\":\"i\",\"v\":" + std::to_string(number);
        break;
    }
    case QUON_TLV_FLOAT: {
        float real = 0;
        EXPECT_EQ(quon_deserializer_get_float(d, &real), 0);
        uint32_t bits = 0;
        std::memcpy(&bits, &real, 4);
        value = "\"t\":\"f\",\"v\":" + std::to_string(bits);
        break;
    }
    default:
        EXPECT_EQ(quon_deserializer_get_str(d, &text, &length), 0);
        value = "\"t\":\"s\",\"v\":\"" + hex_text(std::string(text, length)) + "\"";
        break;
    }
    return "{" + value + ",\"k\":" + key + "}";
}

void expect_item(const quon_deserializer *d, const written_item &item) {
    quon_tlv_type key_type{};
    const quon_tlv_type type = quon_deserializer_item_type(d, &key_type);
    const char *text = nullptr;
    uint16_t length = 0;
    if (item.kind == "end" || item.kind == "close_block" || item.kind == "close_list") {
        EXPECT_EQ(type, item.kind == "end" ? 1 : item.kind == "close_block" ? 13 : 15);
        return;
    }
    if (item.kind == "open_block" || item.kind == "open_list") {
        EXPECT_EQ(type, item.kind == "open_block" ? 12 : 14);
        EXPECT_EQ(key_type, 0);
        return;
    }
    if (item.numeric_key) {
        uint32_t key = 0;
        EXPECT_EQ(key_type, QUON_TLV_UINT32);
        EXPECT_EQ(quon_deserializer_key_u32(d, &key), 0);
        EXPECT_EQ(key, item.key_number);
    } else {
        EXPECT_EQ(key_type, QUON_TLV_STRING);
        EXPECT_EQ(quon_deserializer_key_str(d, &text, &length), 0);
        EXPECT_EQ(std::string(text, length), item.key_text);
    }
    if (item.kind == "u") {
        uint64_t value = 0;
        EXPECT_EQ(type, item.u >> 32 ? QUON_TLV_UINT64 : QUON_TLV_UINT32);
        EXPECT_EQ(quon_deserializer_get_u64(d, &value), 0);
        EXPECT_EQ(value, item.u);
    } else if (item.kind == "i") {
        int64_t value = 0;
        EXPECT_EQ(type, item.i == static_cast<int32_t>(item.i) ? QUON_TLV_INT32 : QUON_TLV_INT64);
        EXPECT_EQ(quon_deserializer_get_i64(d, &value), 0);
        EXPECT_EQ(value, item.i);
    } else if (item.kind == "f") {
        float value = 0;
        EXPECT_EQ(type, QUON_TLV_FLOAT);
        EXPECT_EQ(quon_deserializer_get_float(d, &value), 0);
        EXPECT_EQ(value, item.f);
    } else {
        EXPECT_EQ(type, QUON_TLV_STRING);
        EXPECT_EQ(quon_deserializer_get_str(d, &text, &length), 0);
        EXPECT_EQ(std::string(text, length), item.s);
    }
}

TEST(DeserializerRoundTrip, RandomRecordsReadBackItemByItemAndByThePythonDecoder) {
    const bool python = executable("/usr/bin/python3");
    const std::string directory = case_directory("deserializer_tlv_cases");
    for (uint64_t seed = 1; seed <= 30; seed++) {
        SCOPED_TRACE(seed);
        Serializer w(QUON_FORMAT_TLV, 3 + static_cast<uint32_t>(seed));
        std::vector<written_item> items;
        random_record_writer(seed).write(&w.s, items, 5 + seed * 3);
        const std::string written = w.raw();

        Reader r(written);
        ASSERT_EQ(r.status, 0);
        Serializer copy(QUON_FORMAT_TLV, 3);
        std::string listed = "[";
        for (const written_item &item : items) {
            expect_item(&r.d, item);
            listed += (listed.size() > 1 ? "," : "") + read_item_as_json(&r.d);
            ASSERT_EQ(quon_deserializer_copy_item(&r.d, &copy.s), 0);
            ASSERT_EQ(quon_deserializer_next(&r.d), 0);
        }
        EXPECT_EQ(quon_deserializer_next(&r.d), -2);
        EXPECT_EQ(copy.raw(), written);

        // Copying everything into TLV again gives the same bytes.
        Reader again(written);
        Serializer whole(QUON_FORMAT_TLV);
        EXPECT_EQ(quon_deserializer_copy_all(&again.d, &whole.s), 0);
        EXPECT_EQ(whole.raw(), written);

        const std::string base = directory + "/case_" + std::to_string(seed);
        write_file(base + ".tlv", written);
        write_file(base + ".items", listed + "]");
    }
    if (!python)
        GTEST_SKIP() << "needs /usr/bin/python3 for the independent decoder";
    std::string report;
    EXPECT_EQ(run_checker("tlv", directory, report), 0) << report;
    EXPECT_NE(report.find("30 of 30"), std::string::npos) << report;
}

// Records of unique keys, each with a block, copied into JSON: the model's
// expected document is compared by Python's json module and by jq.
TEST(DeserializerRoundTrip, CopyAllIntoJsonReadsBackWithPythonAndJq) {
    if (!executable("/usr/bin/python3") || !executable("/usr/bin/jq"))
        GTEST_SKIP() << "needs /usr/bin/python3 and /usr/bin/jq";
    const std::string directory = case_directory("deserializer_json_cases");
    for (uint64_t seed = 1; seed <= 10; seed++) {
        std::mt19937_64 random(seed);
        Serializer w(QUON_FORMAT_TLV);
        std::string expected = "[";
        const size_t records = 1 + random() % 4;
        for (size_t record = 0; record < records; record++) {
            expected += record > 0 ? ",{" : "{";
            const size_t members = 1 + random() % 6;
            for (size_t m = 0; m < members; m++) {
                const std::string name = "m" + std::to_string(m);
                const auto key_length = static_cast<uint16_t>(name.size());
                const uint32_t number = static_cast<uint32_t>(1000 + m);
                const bool numeric = random() % 2 == 0;
                std::string key = numeric ? std::to_string(number) : name;
                std::string value;
                const uint64_t raw = random() >> (random() % 64);
                switch (random() % 5) {
                case 0:
                    ASSERT_EQ(numeric ? quon_serializer_put_num_u64(&w.s, number, raw)
                                      : quon_serializer_put_u64_n(&w.s, name.c_str(), key_length, raw),
                              0);
                    value = std::to_string(raw);
                    break;
                case 1:
                    ASSERT_EQ(numeric ? quon_serializer_put_num_i64(&w.s, number, -static_cast<int64_t>(raw >> 1))
                                      : quon_serializer_put_i64_n(&w.s, name.c_str(), key_length,
                                                                  -static_cast<int64_t>(raw >> 1)),
                              0);
                    value = std::to_string(-static_cast<int64_t>(raw >> 1));
                    break;
                case 2: {
                    // Eighths print exactly with three decimals.
                    const float real = static_cast<float>(static_cast<int>(raw % 100000) - 50000) / 8.0f;
                    ASSERT_EQ(numeric ? quon_serializer_put_num_float(&w.s, number, real, "%g")
                                      : quon_serializer_put_float_n(&w.s, name.c_str(), key_length, real, "%g"),
                              0);
                    value = std::to_string(static_cast<double>(real));
                    break;
                }
                default: {
                    std::string text(random() % 12, 'a');
                    for (char &c : text)
                        c = static_cast<char>('a' + random() % 26);
                    ASSERT_EQ(numeric ? quon_serializer_put_num_str(&w.s, number, text.c_str())
                                      : quon_serializer_put_str(&w.s, name.c_str(), text.c_str()),
                              0);
                    value = "\"" + text + "\"";
                    break;
                }
                }
                expected += (m > 0 ? ",\"" : "\"") + key + "\":" + value;
            }
            ASSERT_EQ(quon_serializer_open_block(&w.s, "inner"), 0);
            ASSERT_EQ(quon_serializer_put_u32(&w.s, "x", static_cast<uint32_t>(record)), 0);
            ASSERT_EQ(quon_serializer_close_block(&w.s), 0);
            expected += ",\"inner\":{\"x\":" + std::to_string(record) + "}}";
            ASSERT_EQ(quon_serializer_end_record(&w.s), 0);
        }
        expected += "]";

        Reader r(w.raw());
        Serializer json(QUON_FORMAT_JSON);
        ASSERT_EQ(quon_deserializer_copy_all(&r.d, &json.s), 0);
        const std::string base = directory + "/case_" + std::to_string(seed);
        write_file(base + ".out", json.text());
        write_file(base + ".exp", expected);
        write_file(base + ".mode", "array");
    }
    std::string report;
    EXPECT_EQ(run_checker("json", directory, report), 0) << report;
    EXPECT_NE(report.find("10 of 10"), std::string::npos) << report;
}

// Every cut and every single-byte change of valid buffers: nothing is read
// outside the buffer (the sanitizer watches the exactly sized copy), the walk
// ends, and a cut inside an item is never copied as a whole.
TEST(DeserializerRoundTrip, CutAndChangedBuffers) {
    std::vector<std::string> buffers;
    for (uint64_t seed = 100; seed < 104; seed++) {
        Serializer w(QUON_FORMAT_TLV);
        std::vector<written_item> items;
        random_record_writer(seed).write(&w.s, items, 25);
        buffers.push_back(w.raw());
    }

    auto walk = [](const std::string &buffer, std::vector<uint32_t> *boundaries) {
        Reader r(buffer);
        if (r.status != 0)
            return;
        for (size_t steps = 0; steps <= buffer.size(); steps++) {
            if (boundaries != nullptr)
                boundaries->push_back(r.d.position);
            quon_tlv_type key_type{};
            quon_deserializer_item_type(&r.d, &key_type);
            uint32_t u32 = 0;
            uint64_t u64 = 0;
            int64_t i64 = 0;
            float real = 0;
            double real64 = 0;
            const char *text = nullptr;
            uint16_t length = 0;
            uint64_t sum = 0;
            if (quon_deserializer_key_u32(&r.d, &u32) == 0)
                sum += u32;
            quon_deserializer_get_u64(&r.d, &u64);
            quon_deserializer_get_i64(&r.d, &i64);
            quon_deserializer_get_float(&r.d, &real);
            quon_deserializer_get_double(&r.d, &real64);
            // Touch every byte handed out, so that a pointer past the end shows.
            if (quon_deserializer_key_str(&r.d, &text, &length) == 0)
                for (uint16_t i = 0; i < length; i++)
                    sum += static_cast<uint8_t>(text[i]);
            if (quon_deserializer_get_str(&r.d, &text, &length) == 0)
                for (uint16_t i = 0; i < length; i++)
                    sum += static_cast<uint8_t>(text[i]);
            EXPECT_GE(sum + u64 + static_cast<uint64_t>(i64), 0u);
            Serializer copy(QUON_FORMAT_TLV);
            quon_deserializer_copy_item(&r.d, &copy.s);
            const uint32_t before = r.d.position;
            if (quon_deserializer_next(&r.d) != 0)
                return;
            ASSERT_GT(r.d.position, before);
        }
        FAIL() << "the walk did not end";
    };
    auto copy_all_forms = [](const std::string &buffer, int *tlv_result) {
        for (quon_serializer_format format : {QUON_FORMAT_TLV, QUON_FORMAT_JSON, QUON_FORMAT_CSV}) {
            Reader r(buffer);
            if (r.status != 0)
                return;
            Serializer out(format);
            const int result = quon_deserializer_copy_all(&r.d, &out.s);
            EXPECT_TRUE(result == 0 || result == -1 || result == -2) << result;
            if (format == QUON_FORMAT_TLV && tlv_result != nullptr)
                *tlv_result = result;
        }
    };

    for (const std::string &buffer : buffers) {
        std::vector<uint32_t> boundaries;
        walk(buffer, &boundaries);
        boundaries.push_back(static_cast<uint32_t>(buffer.size()));
        for (size_t cut = 0; cut <= buffer.size(); cut++) {
            SCOPED_TRACE(cut);
            const std::string prefix = buffer.substr(0, cut);
            walk(prefix, nullptr);
            int result = 1;
            copy_all_forms(prefix, &result);
            if (cut < 2)
                continue;
            const bool at_boundary =
                std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
            EXPECT_EQ(result, at_boundary ? 0 : -2);
            // A cut between items copies into TLV as exactly that prefix.
            if (at_boundary) {
                Reader r(prefix);
                Serializer out(QUON_FORMAT_TLV);
                ASSERT_EQ(quon_deserializer_copy_all(&r.d, &out.s), 0);
                EXPECT_EQ(out.raw(), prefix);
            }
        }
        for (size_t at = 0; at < buffer.size(); at++)
            for (const int change : {0x100, 0x1FF, 0x80, 0x01}) {
                // 0x1xx sets the byte to xx, anything else flips those bits.
                std::string changed = buffer;
                changed[at] = static_cast<char>(change > 0xFF ? change & 0xFF : changed[at] ^ change);
                walk(changed, nullptr);
                copy_all_forms(changed, nullptr);
            }
    }
}

} // namespace
