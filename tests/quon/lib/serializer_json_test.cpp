// Record serializer, JSON form: layouts of the three modes, the escaper,
// snapshots, and a randomized writer whose outputs Python's json module and
// jq read back against an independent model.

#include "serializer_helpers.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using serializer_test::bytes;
using serializer_test::hex;
using serializer_test::Serializer;
using serializer_test::case_directory;
using serializer_test::executable;
using serializer_test::run_checker;
using serializer_test::write_file;

using Writes = std::function<void(quon_serializer *)>;

struct LayoutCase {
    const char *name;
    quon_serializer_format format;
    Writes write;
    const char *expected; // what quon_serializer_buffer yields
};

void put(quon_serializer *s, const char *key, uint32_t value) {
    ASSERT_EQ(quon_serializer_put_u32(s, key, value), 0);
}

TEST(SerializerJson, Layouts) {
    const Writes two_records = [](quon_serializer *s) {
        put(s, "a", 1);
        quon_serializer_end_record(s);
        put(s, "b", 2);
        quon_serializer_end_record(s);
    };
    const Writes block_x2 = [](quon_serializer *s) {
        quon_serializer_open_block(s, "blk");
        put(s, "x", 2);
        quon_serializer_close_block(s);
    };
    const LayoutCase cases[] = {
        {"fresh array", QUON_FORMAT_JSON, [](quon_serializer *) {}, "{}"},
        {"fresh lines", QUON_FORMAT_JSON_LINES, [](quon_serializer *) {}, "{}"},
        {"fresh inner", QUON_FORMAT_JSON_INNER, [](quon_serializer *) {}, ""},
        {"digit key", QUON_FORMAT_JSON, [](quon_serializer *s) { put(s, "42", 1); }, "{\"42\":1}"},
        {"counted key with leading zeros", QUON_FORMAT_JSON,
         [](quon_serializer *s) { quon_serializer_put_u32_n(s, "007", 3, 1); }, "{\"7\":1}"},
        {"double keeps its key text", QUON_FORMAT_JSON,
         [](quon_serializer *s) { quon_serializer_put_double(s, "007", 0.5, "%.2f"); },
         "{\"007\":0.50}"},
        {"array records", QUON_FORMAT_JSON, two_records, "[{\"a\":1},{\"b\":2}]"},
        {"closing twice adds nothing", QUON_FORMAT_JSON,
         [&](quon_serializer *s) {
             two_records(s);
             quon_serializer_end_record(s);
         },
         "[{\"a\":1},{\"b\":2}]"},
        {"closed empty record", QUON_FORMAT_JSON,
         [](quon_serializer *s) { quon_serializer_end_record(s); }, "[{}]"},
        {"lines records", QUON_FORMAT_JSON_LINES, two_records, "{\"a\":1}\n\n{\"b\":2}\n"},
        {"inner members", QUON_FORMAT_JSON_INNER,
         [](quon_serializer *s) {
             put(s, "a", 1);
             put(s, "b", 2);
         },
         "\"a\":1,\"b\":2"},
        {"inner block", QUON_FORMAT_JSON_INNER, block_x2, "\"blk\": {\"x\":2}"},
        {"block in the first record", QUON_FORMAT_JSON, block_x2, "{\"blk\": {\"x\":2}}"},
        {"block in the second record", QUON_FORMAT_JSON,
         [&](quon_serializer *s) {
             put(s, "a", 1);
             quon_serializer_end_record(s);
             block_x2(s);
         },
         "[{\"a\":1},{\"blk\": {\"x\":2}}]"},
        {"open block stands closed", QUON_FORMAT_JSON,
         [](quon_serializer *s) { quon_serializer_open_block_num(s, 7); }, "{\"7\": {}"},
        {"nested blocks and a member after", QUON_FORMAT_JSON,
         [](quon_serializer *s) {
             quon_serializer_open_block(s, "a");
             quon_serializer_open_block(s, "b");
             put(s, "x", 1);
             quon_serializer_close_block(s);
             put(s, "y", 2);
             quon_serializer_close_block(s);
             put(s, "z", 3);
         },
         "{\"a\": {\"b\": {\"x\":1},\"y\":2},\"z\":3}"},
        {"list", QUON_FORMAT_JSON,
         [](quon_serializer *s) {
             quon_serializer_open_list(s, "lst");
             quon_serializer_put_num_u32(s, 0, 1);
             put(s, "ignored", 2);
             quon_serializer_close_list(s);
         },
         "{\"lst\": [1,2]}"},
        {"empty list then a member", QUON_FORMAT_JSON,
         [](quon_serializer *s) {
             quon_serializer_open_list(s, "lst");
             quon_serializer_close_list(s);
             put(s, "n", 1);
         },
         "{\"lst\": [],\"n\":1}"},
        {"list in lines mode", QUON_FORMAT_JSON_LINES,
         [](quon_serializer *s) {
             quon_serializer_open_list(s, "lst");
             quon_serializer_put_str(s, "", "a");
             quon_serializer_put_str(s, "", "b");
             quon_serializer_close_list(s);
             quon_serializer_end_record(s);
         },
         "{\"lst\": [\"a\",\"b\"]}\n"},
        {"list inside a block", QUON_FORMAT_JSON,
         [](quon_serializer *s) {
             quon_serializer_open_block(s, "b");
             quon_serializer_open_list(s, "l");
             quon_serializer_put_num_bool(s, 0, true);
             quon_serializer_close_list(s);
             quon_serializer_close_block(s);
             quon_serializer_end_record(s);
         },
         "[{\"b\": {\"l\": [true]}}]"},
        {"value forms", QUON_FORMAT_JSON,
         [](quon_serializer *s) {
             quon_serializer_put_num_i64(s, 1, std::numeric_limits<int64_t>::min());
             quon_serializer_put_num_u64(s, 2, std::numeric_limits<uint64_t>::max());
             quon_serializer_put_i32(s, "i", -7);
             quon_serializer_put_bool(s, "f", false);
             quon_serializer_put_float(s, "x", 1.5f, "%.3f");
             quon_serializer_put_u32_fmt(s, "h", 255, "%x");
             quon_serializer_put_str(s, "s", nullptr);
             quon_serializer_put_str_raw(s, "r", 1, "[1]", 3, false);
         },
         "{\"1\":-9223372036854775808,\"2\":18446744073709551615,\"i\":-7,\"f\":false,"
         "\"x\":1.500,\"h\":255,\"s\":\"\",\"r\":[1]}"},
        {"non-finite numbers are null", QUON_FORMAT_JSON,
         [](quon_serializer *s) {
             quon_serializer_put_double(s, "a", INFINITY, "%f");
             quon_serializer_put_double(s, "b", -INFINITY, "%.3f");
             quon_serializer_put_num_float(s, 3, NAN, "%.3f");
         },
         "{\"a\":null,\"b\":null,\"3\":null}"},
        {"escaped key and value", QUON_FORMAT_JSON,
         [](quon_serializer *s) { quon_serializer_put_str(s, "q\"k", "v\n/"); },
         "{\"q\\\"k\":\"v\\n\\/\"}"},
        {"closing a record closes open blocks", QUON_FORMAT_JSON,
         [](quon_serializer *s) {
             quon_serializer_open_block(s, "a");
             quon_serializer_open_block(s, "b");
             quon_serializer_open_list(s, "l");
             quon_serializer_end_record(s);
             put(s, "c", 1);
         },
         "[{\"a\": {\"b\": {\"l\": []}}},{\"c\":1}]"},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        Serializer w(c.format);
        c.write(&w.s);
        EXPECT_EQ(w.text(), c.expected);
    }
}

// Requests that would break the text are refused and write nothing.
TEST(SerializerJson, RefusedRequestsWriteNothing) {
    const struct {
        const char *name;
        Writes setup;
        std::function<int(quon_serializer *)> refused;
    } cases[] = {
        {"block inside a list", [](quon_serializer *s) { quon_serializer_open_list(s, "l"); },
         [](quon_serializer *s) { return quon_serializer_open_block(s, "b"); }},
        {"list inside a list", [](quon_serializer *s) { quon_serializer_open_list(s, "l"); },
         [](quon_serializer *s) { return quon_serializer_open_list(s, "m"); }},
        {"close without an open block", [](quon_serializer *s) { put(s, "a", 1); },
         [](quon_serializer *s) { return quon_serializer_close_block(s); }},
        {"raw JSON without text", [](quon_serializer *) {},
         [](quon_serializer *s) { return quon_serializer_put_raw_json(s, "j", "", 0); }},
        {"real number without a format", [](quon_serializer *) {},
         [](quon_serializer *s) { return quon_serializer_put_double(s, "d", 1.0, nullptr); }},
        {"append behind an open record", [](quon_serializer *s) { put(s, "a", 1); },
         [](quon_serializer *s) { return quon_serializer_append_record(s, "{}", 2); }},
        {"append behind an open block", [](quon_serializer *s) { quon_serializer_open_block(s, "b"); },
         [](quon_serializer *s) { return quon_serializer_append_record(s, "{}", 2); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Serializer w(QUON_FORMAT_JSON);
        c.setup(&w.s);
        const std::string before = w.raw();
        EXPECT_EQ(c.refused(&w.s), -1);
        EXPECT_EQ(w.raw(), before);
    }
}

TEST(SerializerJson, AppendRecord) {
    const struct {
        quon_serializer_format format;
        const char *after_one;
        const char *after_two;
    } cases[] = {
        {QUON_FORMAT_JSON, "[{\"a\":1}]", "[{\"a\":1},{\"b\":2}]"},
        {QUON_FORMAT_JSON_LINES, "{\"a\":1}\n", "{\"a\":1}\n{\"b\":2}\n"},
        {QUON_FORMAT_JSON_INNER, "[{\"a\":1}]", "[{\"a\":1},{\"b\":2}]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after_one);
        Serializer w(c.format);
        ASSERT_EQ(quon_serializer_append_record(&w.s, "{\"a\":1}", 7), 0);
        EXPECT_EQ(w.text(), c.after_one);
        ASSERT_EQ(quon_serializer_append_record(&w.s, "{\"b\":2}", 7), 0);
        EXPECT_EQ(w.text(), c.after_two);
    }
    // After an appended record the next item opens a new one.
    Serializer w(QUON_FORMAT_JSON);
    ASSERT_EQ(quon_serializer_append_record(&w.s, "{\"a\":1}", 7), 0);
    put(&w.s, "b", 2);
    EXPECT_EQ(w.text(), "[{\"a\":1},{\"b\":2}]");
}

TEST(SerializerJson, RawJsonOfNestedSerializer) {
    Serializer inner(QUON_FORMAT_JSON);
    for (uint32_t i = 0; i < 2; i++) {
        quon_serializer_put_num_u32(&inner.s, 0, i);
        quon_serializer_end_record(&inner.s);
    }
    uint32_t length = 0;
    const char *text = quon_serializer_buffer(&inner.s, &length);
    Serializer w(QUON_FORMAT_JSON);
    ASSERT_EQ(quon_serializer_put_raw_json(&w.s, "items", text, length), 0);
    EXPECT_EQ(w.text(), "{\"items\":[{\"0\":0},{\"0\":1}]}");
}

// Long texts: the reservation covers six output bytes per input byte, and a
// real number as long as its format makes it.
TEST(SerializerJson, ReservationCoversTheLongestText) {
    Serializer w(QUON_FORMAT_JSON, 16);
    const std::string controls(3000, '\x01');
    ASSERT_EQ(quon_serializer_put_str_len(&w.s, "c", controls.data(),
                                          static_cast<uint16_t>(controls.size())),
              0);
    ASSERT_EQ(quon_serializer_put_double(&w.s, "d", 1e300, "%f"), 0);
    const std::string out = w.text();
    std::string escaped;
    for (size_t i = 0; i < controls.size(); i++)
        escaped += "\\u0001";
    char number[400];
    std::snprintf(number, sizeof number, "%f", 1e300);
    EXPECT_EQ(out, "{\"c\":\"" + escaped + "\",\"d\":" + number + "}");
}

// ---- The escaper ---------------------------------------------------------------

TEST(JsonEscape, Table) {
    const struct {
        const char *name;
        std::string input;
        size_t destination_size;
        std::string expected; // the text left in the destination
        int result;
    } cases[] = {
        {"mixed", bytes({'"', '/', 0x01, 0x7F, 0xC3, 0xA9, 0xC3}), 64,
         "\"\\\"\\/\\u0001\\u007f\xC3\xA9\xEF\xBF\xBD\"", 23},
        {"empty", "", 3, "\"\"", 2},
        {"short escapes", "\b\t\n\f\r\\", 64, "\"\\b\\t\\n\\f\\r\\\\\"", 14},
        {"valid sequences", "\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", 64,
         "\"\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", 13},
        {"overlong three-byte", "\xE0\x80\x80", 64, "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", 11},
        {"overlong two-byte", "\xC0\xAF", 64, "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", 8},
        {"surrogate", "\xED\xA0\x80", 64, "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", 11},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 64,
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", 14},
        {"truncated at the end", "\xE2\x82", 64, "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", 8},
        {"lead byte past F4", "\xF5", 64, "\"\xEF\xBF\xBD\"", 5},
        {"exactly enough room", "ab", 5, "\"ab\"", 4},
        {"one byte short", "ab", 4, "\"a", -1},
        {"escape does not fit", "\\", 4, "\"", -1},
        {"too small for quotes", "", 2, "", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> destination(c.destination_size + 8, '#');
        EXPECT_EQ(quon_json_escape(c.input.data(), c.input.size(), destination.data(),
                                   c.destination_size),
                  c.result);
        EXPECT_EQ(hex(destination.data()), hex(c.expected));
        // Nothing past the destination size.
        EXPECT_EQ(std::string(destination.data() + c.destination_size, 8), std::string(8, '#'));
    }
    char untouched = '#';
    EXPECT_EQ(quon_json_escape("a", 1, &untouched, 0), -1);
    EXPECT_EQ(untouched, '#');
}

// ---- Snapshots -------------------------------------------------------------------

TEST(SerializerJson, RollbackRestoresTheSavedBytes) {
    const struct {
        const char *name;
        Writes before_save;
    } contexts[] = {
        {"first record, empty", [](quon_serializer *) {}},
        {"first record", [](quon_serializer *s) { put(s, "a", 1); }},
        {"closed record",
         [](quon_serializer *s) {
             put(s, "a", 1);
             quon_serializer_end_record(s);
         }},
        {"later record",
         [](quon_serializer *s) {
             put(s, "a", 1);
             quon_serializer_end_record(s);
             put(s, "b", 2);
         }},
        {"inside a list",
         [](quon_serializer *s) {
             put(s, "a", 1);
             quon_serializer_end_record(s);
             quon_serializer_open_list(s, "l");
             quon_serializer_put_num_u32(s, 0, 1);
         }},
        {"inside a block",
         [](quon_serializer *s) {
             quon_serializer_open_block(s, "b");
             put(s, "x", 1);
         }},
    };
    // Writes that overwrite the closers and the placeholder, in every way.
    const Writes after_save = [](quon_serializer *s) {
        put(s, "y", 2);
        quon_serializer_close_list(s);
        quon_serializer_open_block(s, "z");
        put(s, "w", 3);
        quon_serializer_end_record(s);
        put(s, "v", 4);
    };
    const quon_serializer_format formats[] = {QUON_FORMAT_JSON, QUON_FORMAT_JSON_LINES,
                                              QUON_FORMAT_JSON_INNER};
    for (quon_serializer_format format : formats) {
        for (const auto &c : contexts) {
            SCOPED_TRACE(std::string(c.name) + " in format " + std::to_string(format));
            Serializer w(format);
            c.before_save(&w.s);
            const std::string saved = w.raw();
            ASSERT_EQ(quon_serializer_save(&w.s), 0);
            after_save(&w.s);
            ASSERT_EQ(quon_serializer_rollback(&w.s), 0);
            EXPECT_EQ(w.raw(), saved);
            // And writing goes on from there as if nothing had happened.
            Serializer fresh(format);
            c.before_save(&fresh.s);
            put(&w.s, "after", 5);
            put(&fresh.s, "after", 5);
            EXPECT_EQ(w.raw(), fresh.raw());
        }
    }
}

// ---- Randomized writer against a model ----------------------------------------------

// The expected JSON of a text: every code point that is not plain printable
// ASCII as a \u escape. The bytes are decoded by code-point value (overlong
// forms, surrogates and values past U+10FFFF rejected); an invalid lead byte
// stands for U+FFFD alone.
std::string model_string(const std::string &text) {
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    std::string out = "\"";
    auto escape_unit = [&](uint32_t unit) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
        out += buffer;
    };
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        uint32_t code_point = 0xFFFD;
        size_t length = 1;
        if (lead < 0x80) {
            code_point = lead;
        } else {
            const size_t follow = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
            if (follow > 0 && lead <= 0xF7 && i + follow < text.size()) {
                uint32_t value = lead & (0x3Fu >> follow);
                bool continuation = true;
                for (size_t k = 1; k <= follow; k++) {
                    const auto next = static_cast<uint8_t>(text[i + k]);
                    continuation = continuation && (next & 0xC0) == 0x80;
                    value = value << 6 | (next & 0x3F);
                }
                if (continuation && value >= minimum[follow] && value <= 0x10FFFF &&
                    !(value >= 0xD800 && value <= 0xDFFF)) {
                    code_point = value;
                    length = follow + 1;
                }
            }
        }
        if (code_point >= 0x20 && code_point < 0x7F && code_point != '"' && code_point != '\\') {
            out.push_back(static_cast<char>(code_point));
        } else if (code_point > 0xFFFF) {
            escape_unit(0xD800 + ((code_point - 0x10000) >> 10));
            escape_unit(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        } else {
            escape_unit(code_point);
        }
        i += length;
    }
    return out + "\"";
}

struct Value {
    enum Kind { scalar, object, array } kind = object;
    std::string text;             // a scalar's JSON
    std::vector<std::string> keys; // an object's keys as model strings
    std::vector<Value> children;

    std::string json() const {
        if (kind == scalar)
            return text;
        std::string out = kind == object ? "{" : "[";
        for (size_t i = 0; i < children.size(); i++) {
            if (i > 0)
                out += ",";
            if (kind == object)
                out += keys[i] + ":";
            out += children[i].json();
        }
        return out + (kind == object ? "}" : "]");
    }
};

enum class Mode { array, lines, inner };

struct Model {
    Mode mode = Mode::array;
    std::vector<Value> records;
    Value current;
    bool current_open = true; // a fresh output holds one empty record
    bool started = false;
    std::vector<size_t> path; // open blocks, as child indices from the record
    bool in_list = false;

    Value &innermost() {
        Value *value = &current;
        for (size_t index : path)
            value = &value->children[index];
        return *value;
    }
    void begin() {
        if (!current_open) {
            current = Value{};
            current_open = true;
        }
    }
    bool key_taken(const std::string &key) {
        if (in_list || !current_open)
            return false;
        const auto &keys = innermost().keys;
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    }
    void put(const std::string &key, const std::string &json) {
        begin();
        Value value;
        value.kind = Value::scalar;
        value.text = json;
        Value &parent = innermost();
        if (in_list) {
            parent.children.back().children.push_back(value);
        } else {
            parent.keys.push_back(key);
            parent.children.push_back(value);
        }
    }
    void open(const std::string &key, bool list) {
        begin();
        Value value;
        value.kind = list ? Value::array : Value::object;
        Value &parent = innermost();
        parent.keys.push_back(key);
        parent.children.push_back(value);
        if (list)
            in_list = true;
        else
            path.push_back(parent.children.size() - 1);
    }
    void close_block() {
        in_list = false;
        path.pop_back();
    }
    void end_record() {
        path.clear();
        in_list = false;
        if (current_open)
            records.push_back(current);
        current_open = false;
        started = true;
    }
    std::string expected() const {
        std::vector<const Value *> all;
        for (const Value &record : records)
            all.push_back(&record);
        if (current_open)
            all.push_back(&current);
        if (mode == Mode::inner) {
            // Bare members of the one record, read back inside braces.
            return current.json();
        }
        if (mode == Mode::array && !started)
            return current.json();
        std::string out = "[";
        for (size_t i = 0; i < all.size(); i++)
            out += (i > 0 ? "," : "") + all[i]->json();
        return out + "]";
    }
};

class RandomWriter {
public:
    explicit RandomWriter(uint32_t seed) : random_(seed) {}

    // Runs random operations on the serializer and the model alike. Leaves
    // every block closed so that the output is complete.
    void run(quon_serializer *s, Model &model, int operations, int nesting) {
        Model saved;
        bool have_snapshot = false;
        for (int i = 0; i < operations; i++) {
            const uint32_t pick = below(100);
            if (pick < 60) {
                write_item(s, model, nesting);
            } else if (pick < 66 && !model.in_list && model.path.size() < 4) {
                open(s, model, false);
            } else if (pick < 72 && !model.in_list) {
                open(s, model, true);
            } else if (pick < 78 && model.in_list) {
                ASSERT_EQ(quon_serializer_close_list(s), 0);
                model.in_list = false;
            } else if (pick < 86 && !model.path.empty()) {
                ASSERT_EQ(quon_serializer_close_block(s), 0);
                model.close_block();
            } else if (pick < 91 && model.mode != Mode::inner) {
                ASSERT_EQ(quon_serializer_end_record(s), 0);
                model.end_record();
            } else if (pick < 95) {
                ASSERT_EQ(quon_serializer_save(s), 0);
                saved = model;
                have_snapshot = true;
            } else if (have_snapshot) {
                ASSERT_EQ(quon_serializer_rollback(s), 0);
                model = saved;
                have_snapshot = false;
            }
        }
        while (!model.path.empty()) {
            ASSERT_EQ(quon_serializer_close_block(s), 0);
            model.close_block();
        }
        model.in_list = false;
        quon_serializer_close_list(s);
    }

private:
    std::mt19937 random_;

    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }

    std::string random_text(bool allow_nul, size_t longest) {
        static const char *const tricky[] = {
            "",   "0",        "007",        "42",         "4294967295",   "4294967296",
            "a",  "b\"q",     "c\\d",       "e/f",        "\x01\x1F\x7F", "\xC3\xA9",
            "\xC3", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xE0\x80\x80", "\x80\xBF", "tab\there",
        };
        const uint32_t pick = below(3);
        if (pick == 0)
            return tricky[below(sizeof tricky / sizeof tricky[0])];
        std::string out;
        const size_t length = below(static_cast<uint32_t>(longest) + 1);
        for (size_t i = 0; i < length; i++) {
            char c = static_cast<char>(pick == 1 ? 'a' + below(26) : below(256));
            if (c == '\0' && !allow_nul)
                c = 'z';
            out.push_back(c);
        }
        return out;
    }

    // The model key of a text key: digits that fit 32 bits become a number
    // under the digit rule.
    static std::string text_key(const std::string &key, bool digit_rule) {
        if (digit_rule && key.size() <= 10 &&
            key.find_first_not_of("0123456789") == std::string::npos) {
            const unsigned long long number = key.empty() ? 0 : std::stoull(key);
            if (number <= 0xFFFFFFFFull)
                return "\"" + std::to_string(number) + "\"";
        }
        return model_string(key);
    }

    static std::string real(const char *format, double value) {
        if (!std::isfinite(value))
            return "null";
        char buffer[512]; // "%f" of the largest double takes 316
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(buffer, sizeof buffer, format, value);
#pragma GCC diagnostic pop
        return buffer;
    }

    std::string nested_json(std::string &expected) {
        Serializer nested(QUON_FORMAT_JSON);
        Model model;
        run(&nested.s, model, 8, 0);
        expected = model.expected();
        return nested.text();
    }

    void open(quon_serializer *s, Model &model, bool list) {
        const std::string name = random_text(false, 6);
        const std::string key = model_string(name);
        if (model.key_taken(key))
            return;
        ASSERT_EQ(list ? quon_serializer_open_list(s, name.c_str())
                       : quon_serializer_open_block(s, name.c_str()),
                  0);
        model.open(key, list);
    }

    void write_item(quon_serializer *s, Model &model, int nesting) {
        static const char *const formats[] = {"%.3f", "%g", "%.1f", "%e", "%.9g", "%f"};
        const uint32_t number_key = below(4) == 0 ? static_cast<uint32_t>(random_()) : below(300);
        const std::string numeric = "\"" + std::to_string(number_key) + "\"";
        const std::string key = random_text(false, 8);
        const auto key_length = static_cast<uint16_t>(key.size());
        const std::string value = random_text(true, below(20) == 0 ? 400 : 24);
        const auto value_length = static_cast<uint16_t>(value.size());
        const std::string plain_value = random_text(false, 24);
        const uint64_t wide = (static_cast<uint64_t>(random_()) << 32 | random_()) >> below(64);
        const bool negative = below(2) == 0;
        const int64_t signed_wide = negative ? -static_cast<int64_t>(wide >> 1) : static_cast<int64_t>(wide >> 1);
        const int32_t narrow = static_cast<int32_t>(random_()) >> below(32);
        const char *format = formats[below(6)];
        uint32_t bits = static_cast<uint32_t>(random_());
        float single = 0;
        std::memcpy(&single, &bits, sizeof single);
        if (below(2) == 0)
            single = static_cast<float>(narrow) / 8.0f;
        uint64_t wide_bits = static_cast<uint64_t>(random_()) << 32 | random_();
        double real_value = 0;
        std::memcpy(&real_value, &wide_bits, sizeof real_value);
        if (below(2) == 0)
            real_value = static_cast<double>(signed_wide) / 1024.0;

        std::string model_key;
        std::string json;
        std::function<int()> call;
        switch (below(22)) {
        case 0:
            model_key = numeric, json = std::to_string(static_cast<uint32_t>(wide));
            call = [&] { return quon_serializer_put_num_u32(s, number_key, static_cast<uint32_t>(wide)); };
            break;
        case 1:
            model_key = numeric, json = std::to_string(wide);
            call = [&] { return quon_serializer_put_num_u64(s, number_key, wide); };
            break;
        case 2:
            model_key = numeric, json = std::to_string(narrow);
            call = [&] { return quon_serializer_put_num_i32(s, number_key, narrow); };
            break;
        case 3:
            model_key = numeric, json = std::to_string(signed_wide);
            call = [&] { return quon_serializer_put_num_i64(s, number_key, signed_wide); };
            break;
        case 4:
            model_key = numeric, json = real(format, static_cast<double>(single));
            call = [&] { return quon_serializer_put_num_float(s, number_key, single, format); };
            break;
        case 5:
            model_key = numeric, json = real(format, real_value);
            call = [&] { return quon_serializer_put_num_double(s, number_key, real_value, format); };
            break;
        case 6:
            model_key = numeric, json = model_string(value);
            call = [&] { return quon_serializer_put_num_str_n(s, number_key, value.data(), value_length); };
            break;
        case 7:
            model_key = numeric, json = negative ? "true" : "false";
            call = [&] { return quon_serializer_put_num_bool(s, number_key, negative); };
            break;
        case 8:
            model_key = text_key(key, true), json = std::to_string(narrow);
            call = [&] { return quon_serializer_put_i32_n(s, key.data(), key_length, narrow); };
            break;
        case 9:
            model_key = text_key(key, true), json = std::to_string(signed_wide);
            call = [&] { return quon_serializer_put_i64(s, key.c_str(), signed_wide); };
            break;
        case 10:
            model_key = text_key(key, true), json = std::to_string(static_cast<uint32_t>(wide));
            call = [&] { return quon_serializer_put_u32(s, key.c_str(), static_cast<uint32_t>(wide)); };
            break;
        case 11:
            model_key = text_key(key, true), json = std::to_string(wide);
            call = [&] { return quon_serializer_put_u64_n(s, key.data(), key_length, wide); };
            break;
        case 12:
            model_key = text_key(key, true), json = real(format, static_cast<double>(single));
            call = [&] { return quon_serializer_put_float(s, key.c_str(), single, format); };
            break;
        case 13:
            model_key = text_key(key, false), json = real(format, real_value);
            call = [&] { return quon_serializer_put_double_n(s, key.data(), key_length, real_value, format); };
            break;
        case 14:
            model_key = text_key(key, true), json = model_string(value);
            call = [&] {
                return quon_serializer_put_str_n(s, key.data(), key_length, value.data(), value_length);
            };
            break;
        case 15:
            model_key = text_key(key, true), json = model_string(plain_value);
            call = [&] { return quon_serializer_put_str(s, key.c_str(), plain_value.c_str()); };
            break;
        case 16:
            model_key = text_key(key, true), json = model_string(value);
            call = [&] {
                return quon_serializer_put_str_counted(s, key.c_str(), value.data(), value_length);
            };
            break;
        case 17:
            model_key = text_key(key, true), json = std::to_string(static_cast<uint32_t>(wide));
            call = [&] {
                return quon_serializer_put_u32_fmt(s, key.c_str(), static_cast<uint32_t>(wide), "%x");
            };
            break;
        case 18:
            model_key = text_key(key, true), json = negative ? "true" : "false";
            call = [&] { return quon_serializer_put_bool_n(s, key.data(), key_length, negative); };
            break;
        case 19: {
            if (nesting <= 0)
                return;
            std::string nested_expected;
            const std::string nested = nested_json(nested_expected);
            model_key = text_key(key, false), json = nested_expected;
            call = [&, nested] {
                return quon_serializer_put_raw_json(s, key.c_str(), nested.data(),
                                                    static_cast<uint32_t>(nested.size()));
            };
            break;
        }
        case 20:
            model_key = text_key(key, true), json = model_string(value);
            call = [&] { return quon_serializer_put_str_len(s, key.c_str(), value.data(), value_length); };
            break;
        default:
            model_key = text_key(key, false), json = model_string(value);
            call = [&] {
                return quon_serializer_put_str_raw(s, key.data(), key_length, value.data(),
                                                   value_length, true);
            };
            break;
        }
        if (model.key_taken(model_key))
            return;
        ASSERT_EQ(call(), 0);
        model.put(model_key, json);
    }
};

TEST(SerializerJsonOracle, RandomRecordsReadBackWithPythonAndJq) {
    if (!executable("/usr/bin/python3") || !executable("/usr/bin/jq"))
        GTEST_SKIP() << "needs /usr/bin/python3 and /usr/bin/jq";
    const std::string directory = case_directory("serializer_json_cases");
    const struct {
        quon_serializer_format format;
        Mode mode;
        const char *name;
    } modes[] = {{QUON_FORMAT_JSON, Mode::array, "array"},
                 {QUON_FORMAT_JSON_LINES, Mode::lines, "lines"},
                 {QUON_FORMAT_JSON_INNER, Mode::inner, "inner"}};
    int cases = 0;
    for (const auto &m : modes) {
        for (uint32_t seed = 1; seed <= 40; seed++) {
            SCOPED_TRACE(std::string(m.name) + " seed " + std::to_string(seed));
            // Small buffers so that growth happens along the way.
            Serializer w(m.format, 3 + seed % 60);
            Model model;
            model.mode = m.mode;
            RandomWriter(seed).run(&w.s, model, 80, 1);
            if (HasFatalFailure())
                return;
            const std::string base = directory + "/" + m.name + "_" + std::to_string(seed);
            write_file(base + ".out", w.text());
            write_file(base + ".exp", model.expected());
            write_file(base + ".mode", m.name);
            cases++;
        }
    }
    // Fixed cases: every byte value in a key and in a value.
    std::string all_bytes;
    for (int c = 0; c < 256; c++)
        all_bytes.push_back(static_cast<char>(c));
    Serializer w(QUON_FORMAT_JSON);
    ASSERT_EQ(quon_serializer_put_str_raw(&w.s, all_bytes.data(), 256, all_bytes.data(), 256, true), 0);
    write_file(directory + "/all_bytes.out", w.text());
    write_file(directory + "/all_bytes.exp",
               "{" + model_string(all_bytes) + ":" + model_string(all_bytes) + "}");
    write_file(directory + "/all_bytes.mode", "array");

    std::string report;
    EXPECT_EQ(run_checker("json", directory, report), 0) << report;
    EXPECT_NE(report.find(std::to_string(cases + 1) + " of " + std::to_string(cases + 1)),
              std::string::npos)
        << report;
}

// ---- TLV read back by an independent decoder ------------------------------------------

std::string hex_text(const std::string &data) {
    std::string out;
    char buffer[3];
    for (unsigned char c : data) {
        std::snprintf(buffer, sizeof buffer, "%02x", c);
        out += buffer;
    }
    return out;
}

TEST(SerializerTlvOracle, RandomItemsReadBackWithPython) {
    if (!executable("/usr/bin/python3"))
        GTEST_SKIP() << "needs /usr/bin/python3";
    const std::string directory = case_directory("serializer_tlv_cases");
    for (uint32_t seed = 1; seed <= 30; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto below = [&](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
        Serializer w(QUON_FORMAT_TLV, 3 + seed);
        std::vector<std::string> items;
        std::vector<std::string> saved;
        bool have_snapshot = false;
        for (int i = 0; i < 60; i++) {
            const uint64_t wide = (static_cast<uint64_t>(random()) << 32 | random()) >> below(64);
            const int64_t signed_wide = below(2) ? static_cast<int64_t>(wide) : -static_cast<int64_t>(wide >> 1);
            const uint32_t number_key = static_cast<uint32_t>(random()) >> below(32);
            std::string key;
            for (uint32_t k = below(6); k > 0; k--)
                key.push_back(static_cast<char>(below(2) ? '0' + below(10) : 'a' + below(26)));
            std::string value;
            for (uint32_t k = below(below(10) == 0 ? 600 : 20); k > 0; k--)
                value.push_back(static_cast<char>(below(256)));
            // Keys of digits that fit 32 bits are written as numbers.
            std::string model_key = "[\"s\",\"" + hex_text(key) + "\"]";
            if (key.find_first_not_of("0123456789") == std::string::npos && key.size() <= 10 &&
                (key.empty() || std::stoull(key) <= 0xFFFFFFFFull))
                model_key = "[\"n\"," + std::to_string(key.empty() ? 0 : std::stoull(key)) + "]";
            const std::string numeric = "[\"n\"," + std::to_string(number_key) + "]";
            float single = static_cast<float>(signed_wide);
            uint32_t single_bits = 0;
            std::memcpy(&single_bits, &single, sizeof single);
            std::string item;
            switch (below(12)) {
            case 0:
                ASSERT_EQ(quon_serializer_put_num_u64(&w.s, number_key, wide), 0);
                item = "{\"t\":\"u\",\"v\":" + std::to_string(wide) + ",\"k\":" + numeric + "}";
                break;
            case 1:
                ASSERT_EQ(quon_serializer_put_num_i64(&w.s, number_key, signed_wide), 0);
                item = "{\"t\":\"i\",\"v\":" + std::to_string(signed_wide) + ",\"k\":" + numeric + "}";
                break;
            case 2:
                ASSERT_EQ(quon_serializer_put_u64_n(&w.s, key.data(), static_cast<uint16_t>(key.size()), wide), 0);
                item = "{\"t\":\"u\",\"v\":" + std::to_string(wide) + ",\"k\":" + model_key + "}";
                break;
            case 3:
                ASSERT_EQ(quon_serializer_put_i32(&w.s, key.c_str(), static_cast<int32_t>(signed_wide)), 0);
                item = "{\"t\":\"i\",\"v\":" + std::to_string(static_cast<int32_t>(signed_wide)) +
                       ",\"k\":" + model_key + "}";
                break;
            case 4:
                ASSERT_EQ(quon_serializer_put_float(&w.s, key.c_str(), single, "%.3f"), 0);
                item = "{\"t\":\"f\",\"v\":" + std::to_string(single_bits) + ",\"k\":" + model_key + "}";
                break;
            case 5:
                ASSERT_EQ(quon_serializer_put_str_n(&w.s, key.data(), static_cast<uint16_t>(key.size()),
                                                    value.data(), static_cast<uint16_t>(value.size())),
                          0);
                item = "{\"t\":\"s\",\"v\":\"" + hex_text(value) + "\",\"k\":" + model_key + "}";
                break;
            case 6:
                ASSERT_EQ(quon_serializer_put_num_str_n(&w.s, number_key, value.data(),
                                                        static_cast<uint16_t>(value.size())),
                          0);
                item = "{\"t\":\"s\",\"v\":\"" + hex_text(value) + "\",\"k\":" + numeric + "}";
                break;
            case 7: {
                const bool block = below(2) == 0;
                ASSERT_EQ(block ? quon_serializer_open_block(&w.s, key.c_str())
                                : quon_serializer_open_list(&w.s, key.c_str()),
                          0);
                item = std::string("{\"t\":\"") + (block ? "open_block" : "open_list") +
                       "\",\"v\":\"" + hex_text(key) + "\"}";
                break;
            }
            case 8:
                ASSERT_EQ(quon_serializer_close_block(&w.s), 0);
                item = "{\"t\":\"close_block\"}";
                break;
            case 9:
                ASSERT_EQ(quon_serializer_close_list(&w.s), 0);
                item = "{\"t\":\"close_list\"}";
                break;
            case 10:
                ASSERT_EQ(quon_serializer_end_record(&w.s), 0);
                item = "{\"t\":\"end\"}";
                break;
            default:
                if (!have_snapshot) {
                    ASSERT_EQ(quon_serializer_save(&w.s), 0);
                    saved = items;
                    have_snapshot = true;
                } else {
                    ASSERT_EQ(quon_serializer_rollback(&w.s), 0);
                    items = saved;
                    have_snapshot = false;
                }
                break;
            }
            if (!item.empty())
                items.push_back(item);
        }
        std::string listed = "[";
        for (size_t i = 0; i < items.size(); i++)
            listed += (i > 0 ? "," : "") + items[i];
        const std::string base = directory + "/case_" + std::to_string(seed);
        write_file(base + ".tlv", w.text());
        write_file(base + ".items", listed + "]");
    }
    std::string report;
    EXPECT_EQ(run_checker("tlv", directory, report), 0) << report;
    EXPECT_NE(report.find("30 of 30"), std::string::npos) << report;
}

} // namespace
