// The HTML tokenizer: token streams (type, text, offset) for each start
// state, and stream invariants on random inputs. The agreement with
// html5lib's tokenizer is checked by xss_oracle_test.py.

#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

struct Token {
    int type;
    std::string text;
    size_t offset;
    bool operator==(const Token &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Token &t) {
    out << "{" << t.type << ", \"";
    for (unsigned char c : t.text) {
        if (c < 0x20 || c >= 0x7F)
            out << "\\x" << std::hex << int{c} << std::dec;
        else
            out << c;
    }
    return out << "\", " << t.offset << "}";
}

std::vector<Token> tokens_of(std::string_view input, int start_state) {
    quon_h5_scanner scanner;
    quon_h5_start(&scanner, input.data(), input.size(), start_state);
    std::vector<Token> tokens;
    while (quon_h5_next(&scanner) == 1 && tokens.size() <= input.size() + 2)
        tokens.push_back({scanner.token_type,
                          std::string(scanner.token_start, scanner.token_length),
                          static_cast<size_t>(scanner.token_start - input.data())});
    return tokens;
}

struct Case {
    const char *name;
    std::string_view input;
    int start_state;
    std::vector<Token> tokens;
};

enum : int {
    TEXT = QUON_H5_TEXT,
    NAME = QUON_H5_TAG_NAME,
    END = QUON_H5_TAG_END,
    SELF = QUON_H5_TAG_SELF_CLOSE,
    CLOSE = QUON_H5_TAG_CLOSE,
    ATTR = QUON_H5_ATTRIBUTE_NAME,
    VALUE = QUON_H5_ATTRIBUTE_VALUE,
    COMMENT = QUON_H5_COMMENT,
    DOCTYPE = QUON_H5_DOCTYPE,
};

const Case cases[] = {
    {"script_element", "<script>alert(1)</script>", 0,
     {{NAME, "script", 1}, {END, ">", 7}, {TEXT, "alert(1)", 8}, {CLOSE, "script", 18}}},
    {"unquoted_attributes", "<a href=x onload=y>", 0,
     {{NAME, "a", 1}, {ATTR, "href", 3}, {VALUE, "x", 8}, {ATTR, "onload", 10}, {VALUE, "y", 17},
      {END, ">", 18}}},
    {"quoted_values", "<a b='x y' c=\"z\" d=`w`>", 0,
     {{NAME, "a", 1}, {ATTR, "b", 3}, {VALUE, "x y", 6}, {ATTR, "c", 11}, {VALUE, "z", 14},
      {ATTR, "d", 17}, {VALUE, "w", 20}, {END, ">", 22}}},
    {"spaces_around_equals", "<a b = c>", 0,
     {{NAME, "a", 1}, {ATTR, "b", 3}, {VALUE, "c", 7}, {END, ">", 8}}},
    {"attribute_right_after_quote", "<a b=\"x\"c=d>", 0,
     {{NAME, "a", 1}, {ATTR, "b", 3}, {VALUE, "x", 6}, {ATTR, "c", 8}, {VALUE, "d", 10},
      {END, ">", 11}}},
    {"attribute_without_value", "<a b>", 0, {{NAME, "a", 1}, {ATTR, "b", 3}, {END, ">", 4}}},
    {"attribute_name_then_end", "<a b >", 0, {{NAME, "a", 1}, {ATTR, "b", 3}, {END, ">", 5}}},
    {"value_to_end", "<a b=c", 0, {{NAME, "a", 1}, {ATTR, "b", 3}, {VALUE, "c", 5}}},
    {"quoted_value_to_end", "<a b='c d", 0, {{NAME, "a", 1}, {ATTR, "b", 3}, {VALUE, "c d", 6}}},
    {"equals_starts_a_name", "<a =b>", 0, {{NAME, "a", 1}, {ATTR, "=b", 3}, {END, ">", 5}}},
    {"self_closing", "<br/>", 0, {{NAME, "br", 1}, {SELF, "/>", 3}}},
    {"self_closing_after_attribute", "<a b/>", 0,
     {{NAME, "a", 1}, {ATTR, "b", 3}, {SELF, "/>", 4}}},
    {"slash_inside_tag_is_skipped", "<a / b>", 0, {{NAME, "a", 1}, {ATTR, "b", 5}, {END, ">", 6}}},
    {"slash_then_attribute", "<a/b>", 0, {{NAME, "a", 1}, {ATTR, "b", 3}, {END, ">", 4}}},
    {"closing_tag", "</a><b>", 0, {{CLOSE, "a", 2}, {NAME, "b", 5}, {END, ">", 6}}},
    {"closing_tag_with_blank", "</a >x", 0, {{NAME, "a", 2}, {END, ">", 4}, {TEXT, "x", 5}}},
    // A closing tag that did not end at its name leaves no trace on the next
    // tag, which is a start tag again.
    {"closing_tag_with_blank_then_tag", "</a ><b>", 0,
     {{NAME, "a", 2}, {END, ">", 4}, {NAME, "b", 6}, {END, ">", 7}}},
    {"closing_tag_with_attribute_then_tag", "</a x='1'><b>", 0,
     {{NAME, "a", 2}, {ATTR, "x", 4}, {VALUE, "1", 7}, {END, ">", 9}, {NAME, "b", 11},
      {END, ">", 12}}},
    {"empty_closing_tag", "</>", 0, {{TEXT, ">", 2}}},
    {"empty_closing_tag_then_tag", "</><b>", 0, {{TEXT, ">", 2}, {NAME, "b", 4}, {END, ">", 5}}},
    {"closing_tag_bogus", "</ script>", 0, {{COMMENT, " script", 2}}},
    {"closing_at_end", "</", 0, {}},
    {"tag_name_to_end", "<abc", 0, {{NAME, "abc", 1}}},
    {"less_than_in_text", "a<3", 0, {{TEXT, "a", 0}, {TEXT, "<", 1}, {TEXT, "3", 2}}},
    {"less_than_at_end", "a<", 0, {{TEXT, "a", 0}}},
    {"less_than_blank", "a < b", 0, {{TEXT, "a ", 0}, {TEXT, "<", 2}, {TEXT, " b", 3}}},
    {"text_only", "Tom & Jerry", 0, {{TEXT, "Tom & Jerry", 0}}},
    {"empty", "", 0, {}},
    {"nul_inside_tag_name", "<scr\0ipt>"sv, 0, {{NAME, "scr\0ipt"s, 1}, {END, ">", 8}}},
    {"nul_starts_tag_name", "<\0a b>"sv, 0, {{NAME, "\0a"s, 1}, {ATTR, "b", 4}, {END, ">", 5}}},
    {"nul_ends_attribute_name", "<a b\0c>"sv, 0,
     {{NAME, "a", 1}, {ATTR, "b", 3}, {ATTR, "c", 5}, {END, ">", 6}}},
    {"comment", "<!-- a -- b -->x", 0, {{COMMENT, " a -- b ", 4}, {TEXT, "x", 15}}},
    {"comment_to_end", "<!-- a", 0, {{COMMENT, " a", 4}}},
    {"comment_empty", "<!---->", 0, {{COMMENT, "", 4}}},
    {"comment_bang_end", "<!--a-!>b", 0, {{COMMENT, "a", 4}, {TEXT, "b", 8}}},
    {"comment_nul_inside_end", "<!--a-\0\0->b"sv, 0, {{COMMENT, "a", 4}, {TEXT, "b", 10}}},
    {"comment_dash_at_end", "<!--a--", 0, {{COMMENT, "a--", 4}}},
    {"comment_nul_run_to_end", "<!--a-\0\0"sv, 0, {{COMMENT, "a-\0\0"s, 4}}},
    {"server_code", "<% code %>x", 0, {{COMMENT, " code ", 2}, {TEXT, "x", 10}}},
    {"server_code_to_end", "<% x", 0, {{COMMENT, " x", 2}}},
    {"processing_instruction", "<?xml v?>", 0, {{COMMENT, "xml v?", 2}}},
    {"bogus_markup", "<!x>y", 0, {{COMMENT, "x", 2}, {TEXT, "y", 4}}},
    {"bogus_to_end", "<!x", 0, {{COMMENT, "x", 2}}},
    {"doctype", "<!DOCTYPE html>", 0, {{DOCTYPE, "DOCTYPE html", 2}}},
    {"doctype_any_case", "<!doctype>", 0, {{DOCTYPE, "doctype", 2}}},
    {"doctype_to_end", "<!DocType html", 0, {{DOCTYPE, "DocType html", 2}}},
    {"doctype_short", "<!doctyp>", 0, {{COMMENT, "doctyp", 2}}},
    {"cdata", "<![CDATA[x<y]]>z", 0, {{TEXT, "x<y", 9}, {TEXT, "z", 15}}},
    {"cdata_to_end", "<![CDATA[x", 0, {{TEXT, "x", 9}}},
    {"cdata_lower_case_is_bogus", "<![cdata[x]]>", 0, {{COMMENT, "[cdata[x]]", 2}}},
    // 0xFF ends the stream only where white space is skipped.
    {"ff_where_attribute_name_expected", "<a \xff b=c>", 0, {{NAME, "a", 1}}},
    {"ff_after_attribute_name", "<a b \xff=c>", 0, {{NAME, "a", 1}, {ATTR, "b", 3}}},
    {"ff_where_value_expected", "<a b=\xff>", 0, {{NAME, "a", 1}, {ATTR, "b", 3}}},
    {"ff_inside_tag_name", "<a\xff>", 0, {{NAME, "a\xff", 1}, {END, ">", 3}}},
    {"ff_in_text", "x\xffy", 0, {{TEXT, "x\xffy", 0}}},
    {"ff_in_attribute_name", "<a b\xff=c>", 0,
     {{NAME, "a", 1}, {ATTR, "b\xff", 3}, {VALUE, "c", 6}, {END, ">", 7}}},
    // Start states: inside an unquoted, single-, double- or back-quoted value.
    {"unquoted_start", "x onmouseover=1", 1,
     {{ATTR, "x", 0}, {ATTR, "onmouseover", 2}, {VALUE, "1", 14}}},
    {"unquoted_start_breaks_out", "x><b>", 1, {{ATTR, "x", 0}, {END, ">", 1}, {NAME, "b", 3}, {END, ">", 4}}},
    {"unquoted_start_ff", "\xffx=y", 1, {}},
    {"double_quoted_start", "x\" onmouseover=\"y", 3,
     {{VALUE, "x", 0}, {ATTR, "onmouseover", 3}, {VALUE, "y", 16}}},
    {"double_quoted_start_ignores_single", "x' a='y", 3, {{VALUE, "x' a='y", 0}}},
    {"single_quoted_start", "a'b", 2, {{VALUE, "a", 0}, {ATTR, "b", 2}}},
    {"back_quoted_start", "a`>x", 4, {{VALUE, "a", 0}, {END, ">", 2}, {TEXT, "x", 3}}},
    {"quote_first_byte", "\"><b>", 3, {{VALUE, "", 0}, {END, ">", 1}, {NAME, "b", 3}, {END, ">", 4}}},
    {"quoted_start_empty", "", 2, {{VALUE, "", 0}}},
    {"quoted_then_self_closing", "a\"/>", 3, {{VALUE, "a", 0}, {SELF, "/>", 2}}},
    {"start_above_four_is_data", "<b>", 7, {{NAME, "b", 1}, {END, ">", 2}}},
    {"negative_start_is_data", "x", -1, {{TEXT, "x", 0}}},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Tokens : public testing::TestWithParam<Case> {};

TEST_P(Tokens, Stream) {
    const Case &c = GetParam();
    EXPECT_EQ(tokens_of(c.input, c.start_state), c.tokens);
}

INSTANTIATE_TEST_SUITE_P(Html5, Tokens, testing::ValuesIn(cases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Html5Scanner, EndIsFinal) {
    const std::string_view input = "<a b=c>x";
    quon_h5_scanner scanner;
    quon_h5_start(&scanner, input.data(), input.size(), 0);
    while (quon_h5_next(&scanner) == 1) {
    }
    EXPECT_EQ(quon_h5_next(&scanner), 0);
    EXPECT_EQ(quon_h5_next(&scanner), 0);
    EXPECT_EQ(quon_h5_next(nullptr), 0);
    quon_h5_scanner cleared{};
    EXPECT_EQ(quon_h5_next(&cleared), 0);
}

TEST(Html5Scanner, StartClearsEverything) {
    quon_h5_scanner scanner;
    std::memset(&scanner, 0x5A, sizeof scanner);
    const char text[] = "<a>";
    quon_h5_start(&scanner, text, 3, 0);
    EXPECT_EQ(scanner.input, text);
    EXPECT_EQ(scanner.length, 3u);
    EXPECT_EQ(scanner.position, 0u);
    EXPECT_EQ(scanner.is_close, 0);
    EXPECT_EQ(scanner.token_start, nullptr);
    EXPECT_EQ(scanner.token_length, 0u);
    EXPECT_EQ(scanner.token_type, 0);
    EXPECT_NE(scanner.state, nullptr);
}

// Random texts over the bytes the states care about: every token lies
// inside the input, tokens come in input order without overlapping, the
// stream ends within length + 1 tokens and stays ended.
TEST(Html5Scanner, InvariantsOnRandomInput) {
    const std::string alphabet = std::string("<>/!-=\"'`% ?\t\nabxDOCTYPE[]&\xff", 29) + '\0';
    std::mt19937 random(35);
    for (int round = 0; round < 20000; round++) {
        std::string input(random() % 24, ' ');
        for (char &c : input)
            c = alphabet[random() % alphabet.size()];
        for (int state = 0; state <= 4; state++) {
            quon_h5_scanner scanner;
            quon_h5_start(&scanner, input.data(), input.size(), state);
            size_t previous_end = 0, count = 0;
            while (quon_h5_next(&scanner) == 1) {
                ASSERT_LE(++count, input.size() + 1) << input;
                ASSERT_GE(scanner.token_start, input.data()) << input;
                const size_t offset = static_cast<size_t>(scanner.token_start - input.data());
                ASSERT_LE(offset + scanner.token_length, input.size()) << input;
                ASSERT_GE(offset, previous_end) << input << " state " << state;
                ASSERT_LE(scanner.position, input.size()) << input;
                ASSERT_NE(scanner.token_type, 4);
                previous_end = offset + scanner.token_length;
            }
            ASSERT_EQ(quon_h5_next(&scanner), 0) << input;
        }
    }
}

} // namespace
