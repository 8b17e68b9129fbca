// The SQL tokenizer: one table of inputs with the tokens and counters they
// must give, a recording lookup for the word-length limit, and invariants on
// random and mutated inputs under every flag combination.

#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int none = QUON_SQLI_FLAG_QUOTE_NONE;
constexpr int single = QUON_SQLI_FLAG_QUOTE_SINGLE;
constexpr int dbl = QUON_SQLI_FLAG_QUOTE_DOUBLE;
constexpr int ansi = QUON_SQLI_FLAG_SQL_ANSI;
constexpr int mysql = QUON_SQLI_FLAG_SQL_MYSQL;

struct Expected {
    char type;
    std::string value;
    size_t position;
    char opening = 0;
    char closing = 0;
    int count = 0;
};

struct Case {
    const char *name;
    std::string input;
    int flags;
    std::vector<Expected> tokens;
    int dash = 0;
    int hash = 0;
};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

using namespace std::string_literals;

// clang-format off
const Case cases[] = {
    // Statement words, numbers after a keyword, the dot split.
    {"union_select", "1 UNION SELECT", none | ansi, {{'1', "1", 0}, {'U', "UNION", 2}, {'E', "SELECT", 8}}},
    {"keyword_dot_number", "select.1", none | ansi, {{'E', "select", 0}, {'1', ".1", 6}}},
    {"keyword_backtick", "select`x`", none | ansi, {{'E', "select", 0}, {'n', "x", 7, '`', '`'}}},
    {"unknown_before_dot", "t.c", none | ansi, {{'n', "t.c", 0}}},
    {"function_with_dot", "dbms_pipe.receive_message(", none | ansi,
     {{'f', "dbms_pipe.receive_message", 0}, {'(', "(", 25}}},
    {"number_then_keyword", "123FROM", none | ansi, {{'1', "123", 0}, {'k', "FROM", 3}}},
    // Dash and hash with their dialects.
    {"dash_no_ansi", "--x", none, {{'o', "-", 0}, {'o', "-", 1}, {'n', "x", 2}}},
    {"dash_mysql", "--x", none | mysql, {{'o', "-", 0}, {'o', "-", 1}, {'n', "x", 2}}},
    {"dash_ansi", "--x", none | ansi, {{'c', "--x", 0}}, 1},
    {"dash_blank_no_ansi", "-- x", none, {{'c', "-- x", 0}}},
    {"dash_blank_ansi", "-- x", none | ansi, {{'c', "-- x", 0}}},
    {"dash_nul", "--\0x"s, none, {{'c', "--\0x"s, 0}}},
    {"dash_final", "1--", none, {{'1', "1", 0}, {'c', "--", 1}}},
    {"dash_alone", "-", none | ansi, {{'o', "-", 0}}},
    {"dash_lines", "--x\n--y\n1", none | ansi, {{'c', "--x", 0}, {'c', "--y", 4}, {'1', "1", 8}}, 2},
    {"hash_ansi", "#x", none | ansi, {{'o', "#", 0}, {'n', "x", 1}}, 0, 1},
    {"hash_mysql", "#x", none | mysql, {{'c', "#x", 0}}, 0, 2},
    {"hash_mysql_alone", "#", none | mysql, {{'c', "#", 0}}, 0, 2},
    // Block comments.
    {"executable_comment", "/*!50000 select*/", none | ansi, {{'X', "/*!50000 select*/", 0}}},
    {"nested_comment", "/* a /* b */", none | ansi, {{'X', "/* a /* b */", 0}}},
    {"empty_comment", "/**/", none | ansi, {{'c', "/**/", 0}}},
    {"open_comment", "/* ab", none | ansi, {{'c', "/* ab", 0}}},
    {"comment_start_only", "/*", none | ansi, {{'c', "/*", 0}}},
    {"comment_too_short", "/*/", none | ansi, {{'c', "/*/", 0}}},
    {"comment_bang_at_end", "/*!", none | ansi, {{'X', "/*!", 0}}},
    {"slash", "/", none | ansi, {{'o', "/", 0}}},
    {"comment_then_word", "/*a*/b", none | ansi, {{'c', "/*a*/", 0}, {'n', "b", 5}}},
    // Strings and their escapes.
    {"doubled_quote", "'ab''c'", none | ansi, {{'s', "ab''c", 1, '\'', '\''}}},
    {"escaped_quote_open", "'ab\\'c", none | ansi, {{'s', "ab\\'c", 1, '\'', 0}}},
    {"even_backslashes", "'\\\\'x", none | ansi, {{'s', "\\\\", 1, '\'', '\''}, {'n', "x", 4}}},
    {"doubled_at_end", "'a''", none | ansi, {{'s', "a''", 1, '\'', 0}}},
    {"double_quoted_open", "\"ab", none | ansi, {{'s', "ab", 1, '"', 0}}},
    {"inside_single", "ab'c", single | ansi, {{'s', "ab", 0, 0, '\''}, {'n', "c", 3}}},
    {"inside_double", "a\"b", dbl | ansi, {{'s', "a", 0, 0, '"'}, {'n', "b", 2}}},
    {"single_before_double", "a\"b'c", single | dbl, {{'s', "a\"b", 0, 0, '\''}, {'n', "c", 4}}},
    {"inside_escape_from_start", "\\'x'", single | ansi, {{'s', "\\'x", 0, 0, '\''}}},
    {"inside_unterminated", "abc", single | ansi, {{'s', "abc", 0, 0, 0}}},
    // Backtick and bracketed names.
    {"backtick_function", "`sleep`", none | ansi, {{'f', "sleep", 1, '`', '`'}}},
    {"backtick_open", "`ab", none | ansi, {{'n', "ab", 1, '`', 0}}},
    {"bracket_name", "[a b]c", none | ansi, {{'n', "[a b]", 0}, {'n', "c", 5}}},
    {"bracket_open", "[ab", none | ansi, {{'n', "[ab", 0}}},
    // Backslash, single characters, white space.
    {"backslash_null", "\\N", none | ansi, {{'1', "\\N", 0}}},
    {"backslash", "\\n", none | ansi, {{'\\', "\\", 0}, {'n', "n", 1}}},
    {"no_meaning", "?]", none | ansi, {{'?', "?", 0}, {'?', "]", 1}}},
    {"punctuation", "(),;{}", none | ansi,
     {{'(', "(", 0}, {')', ")", 1}, {',', ",", 2}, {';', ";", 3}, {'{', "{", 4}, {'}', "}", 5}}},
    {"one_char_operators", "%+^~", none | ansi, {{'o', "%", 0}, {'o', "+", 1}, {'o', "^", 2}, {'o', "~", 3}}},
    {"only_white", " \t\n\v\f\r\x7f\xa0", none | ansi, {}},
    {"high_bytes_word", "\x80\xff", none | ansi, {{'n', "\x80\xff", 0}}},
    {"nbsp_splits_words", "a\xa0" "b", none | ansi, {{'n', "a", 0}, {'n', "b", 2}}},
    {"nul_ends_word", "ab\0cd"s, none | ansi, {{'n', "ab", 0}, {'n', "cd", 3}}},
    // Variables.
    {"variable", "@a+", none | ansi, {{'v', "a", 1, 0, 0, 1}, {'o', "+", 2}}},
    {"system_variable", "@@version", none | ansi, {{'v', "version", 2, 0, 0, 2}}},
    {"variable_empty", "@", none | ansi, {{'v', "", 1, 0, 0, 1}}},
    {"variable_empty_two", "@@", none | ansi, {{'v', "", 2, 0, 0, 2}}},
    {"variable_ends_at_backtick", "@a`b`", none | ansi, {{'v', "a", 1, 0, 0, 1}, {'n', "b", 3, '`', '`'}}},
    {"variable_keeps_brackets", "@a[1].b", none | ansi, {{'v', "a[1].b", 1, 0, 0, 1}}},
    {"variable_quoted", "@'ab", none | ansi, {{'v', "ab", 2, '\'', 0, 1}}},
    {"variable_backtick", "@@`ab`", none | ansi, {{'v', "ab", 3, '`', '`', 2}}},
    // Dollar: money, $$ strings, tagged strings.
    {"dollar_string", "$$abc$$", none | ansi, {{'s', "abc", 2, '$', '$'}}},
    {"dollar_string_open", "$$x", none | ansi, {{'s', "x", 2, '$', 0}}},
    {"money", "$1,000", none | ansi, {{'1', "$1,000", 0}}},
    {"money_dot_digit", "$.5", none | ansi, {{'1', "$.5", 0}}},
    {"dollar_dot", "$.", none | ansi, {{'n', "$.", 0}}},
    {"dollar_dot_word", "$.x y", none | ansi, {{'n', "$.x", 0}, {'n', "y", 4}}},
    {"dollar_alone", "$", none | ansi, {{'n', "$", 0}}},
    {"dollar_other", "$-", none | ansi, {{'n', "$", 0}, {'o', "-", 1}}},
    {"dollar_letters", "$ab", none | ansi, {{'n', "$", 0}, {'n', "ab", 1}}},
    {"tagged_string", "$ab$x$y$ab$z", none | ansi, {{'s', "x$y", 4, '$', '$'}, {'n', "z", 11}}},
    {"tagged_string_open", "$ab$xy", none | ansi, {{'s', "xy", 4, '$', 0}}},
    // Numbers.
    {"hex_prefix_alone", "0x", none | ansi, {{'n', "0x", 0}}},
    {"hex_then_word", "0x1G", none | ansi, {{'1', "0x1", 0}, {'n', "G", 3}}},
    {"binary_prefix_alone", "0b", none | ansi, {{'n', "0b", 0}}},
    {"binary_number", "0b102", none | ansi, {{'1', "0b10", 0}, {'1', "2", 4}}},
    {"exponent_missing", "1e", none | ansi, {{'n', "1e", 0}}},
    {"exponent_sign_missing", "1e+", none | ansi, {{'n', "1e+", 0}}},
    {"exponent", "1.5e-3", none | ansi, {{'1', "1.5e-3", 0}}},
    {"dot_exponent", "1.e5", none | ansi, {{'1', "1.e5", 0}}},
    {"trailing_dot", "1.", none | ansi, {{'1', "1.", 0}}},
    {"lone_dot", ".x", none | ansi, {{'.', ".", 0}, {'n', "x", 1}}},
    {"float_suffix", "1.5f ", none | ansi, {{'1', "1.5f", 0}}},
    {"double_suffix_semicolon", "2d;", none | ansi, {{'1', "2d", 0}, {';', ";", 2}}},
    {"suffix_at_end", "2F", none | ansi, {{'1', "2F", 0}}},
    {"suffix_not_ending", "1dx", none | ansi, {{'1', "1", 0}, {'n', "dx", 1}}},
    {"number_word", "1234abc", none | ansi, {{'1', "1234", 0}, {'n', "abc", 4}}},
    // Bit, hex, E, N, U& and Q strings.
    {"bit_string", "b'101'", none | ansi, {{'1', "b'101'", 0}}},
    {"bit_string_nul", "b'1\0'"s, none | ansi, {{'1', "b'1\0'"s, 0}}},
    {"bit_string_bad_digit", "b'12'", none | ansi, {{'n', "b", 0}, {'s', "12", 2, '\'', '\''}}},
    {"bit_string_open", "b'10", none | ansi, {{'n', "b", 0}, {'s', "10", 2, '\'', 0}}},
    {"hex_string", "X'1f'", none | ansi, {{'1', "X'1f'", 0}}},
    {"hex_string_nul", "x'\0a'"s, none | ansi, {{'1', "x'\0a'"s, 0}}},
    {"word_starting_b", "between", none | ansi, {{'o', "between", 0}}},
    {"e_string", "e'a\\'b'", none | ansi, {{'s', "a\\'b", 2, '\'', '\''}}},
    {"e_string_open", "e'ab", none | ansi, {{'s', "ab", 2, '\'', 0}}},
    {"e_quote_at_end", "e'", none | ansi, {{'n', "e", 0}, {'s', "", 2, '\'', 0}}},
    {"n_string", "N'ab'", none | ansi, {{'s', "ab", 2, '\'', '\''}}},
    {"nq_string", "nq'(ab)'", none | ansi, {{'s', "ab", 4, 'q', 'q'}}},
    {"u_string", "U&'ab'", none | ansi, {{'s', "ab", 3, 'u', 'u'}}},
    {"u_string_open", "u&'ab", none | ansi, {{'s', "ab", 3, 'u', 0}}},
    {"u_word", "union", none | ansi, {{'U', "union", 0}}},
    {"q_string", "q'[ab]'", none | ansi, {{'s', "ab", 3, 'q', 'q'}}},
    {"q_string_same_delimiter", "Q'!a]b!'x", none | ansi, {{'s', "a]b", 3, 'q', 'q'}, {'n', "x", 8}}},
    {"q_string_open", "q'(ab", none | ansi, {{'s', "ab", 3, 'q', 0}}},
    {"q_string_low_delimiter", "q' ab'", none | ansi, {{'n', "q", 0}, {'s', " ab", 2, '\'', '\''}}},
    {"q_quote_at_end", "q'", none | ansi, {{'n', "q", 0}, {'s', "", 2, '\'', 0}}},
    // Two-character operators.
    {"null_safe_equal", "<=>", none | ansi, {{'o', "<=>", 0}}},
    {"pair_operator", "<=1", none | ansi, {{'o', "<=", 0}, {'1', "1", 2}}},
    {"logical_pair", "a&&b||c", none | ansi,
     {{'n', "a", 0}, {'&', "&&", 1}, {'n', "b", 3}, {'&', "||", 4}, {'n', "c", 6}}},
    {"unknown_pair", "=-", none | ansi, {{'o', "=", 0}, {'o', "-", 1}}},
    {"cast_operator", "1::int", none | ansi, {{'1', "1", 0}, {'o', "::", 1}, {'t', "int", 3}}},
    {"colon", ":a", none | ansi, {{':', ":", 0}, {'n', "a", 1}}},
    {"colon_at_end", ":", none | ansi, {{'o', ":", 0}}},
    {"operator_at_end", "a<", none | ansi, {{'n', "a", 0}, {'o', "<", 1}}},
    // Word lengths around the 31-byte value.
    {"word_31", repeat('a', 31), none | ansi, {{'n', repeat('a', 31), 0}}},
    {"word_32", repeat('a', 32) + " 1", none | ansi, {{'n', repeat('a', 31), 0}, {'1', "1", 33}}},
    {"word_40", repeat('a', 40) + " 1", none | ansi, {{'n', repeat('a', 31), 0}, {'1', "1", 41}}},
    {"string_40", "'" + repeat('s', 40) + "'1", none | ansi,
     {{'s', repeat('s', 31), 1, '\'', '\''}, {'1', "1", 42}}},
};
// clang-format on

std::string printable(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

std::vector<quon_sqli_lexeme> tokenize(quon_sqli_detector &d) {
    std::vector<quon_sqli_lexeme> tokens;
    while (quon_sqli_next_token(&d) == 1)
        tokens.push_back(*d.current);
    return tokens;
}

class SqliTokens : public testing::TestWithParam<Case> {};

TEST_P(SqliTokens, GivesTheTokensAndCounters) {
    const Case &c = GetParam();
    quon_sqli_detector d;
    quon_sqli_setup(&d, c.input.data(), c.input.size(), c.flags);
    const auto tokens = tokenize(d);
    ASSERT_EQ(tokens.size(), c.tokens.size()) << printable(c.input);
    for (size_t i = 0; i < tokens.size(); i++) {
        const quon_sqli_lexeme &got = tokens[i];
        const Expected &want = c.tokens[i];
        SCOPED_TRACE("token " + std::to_string(i));
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(printable(std::string(got.value, got.length)), printable(want.value));
        EXPECT_EQ(got.value[got.length], '\0');
        EXPECT_EQ(got.position, want.position);
        EXPECT_EQ(got.opening_quote, want.opening);
        EXPECT_EQ(got.closing_quote, want.closing);
        EXPECT_EQ(got.count, want.count);
    }
    EXPECT_EQ(d.dash_comments, c.dash);
    EXPECT_EQ(d.hash_comments, c.hash);
    EXPECT_EQ(d.tokens_seen, static_cast<int>(c.tokens.size()));
    EXPECT_EQ(d.position, c.input.size());
    // The slot is cleared when the input is used up.
    EXPECT_EQ(d.current->type, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SqliTokens, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &row) { return row.param.name; });

TEST(SqliTokenizer, EmptyInputGivesNoToken) {
    quon_sqli_detector d;
    for (int flags : {0, single | ansi, dbl | mysql}) {
        quon_sqli_setup(&d, "", 0, flags);
        EXPECT_EQ(quon_sqli_next_token(&d), 0);
        quon_sqli_setup(&d, nullptr, 5, flags);
        EXPECT_EQ(quon_sqli_next_token(&d), 0);
        EXPECT_EQ(d.tokens_seen, 0);
    }
}

TEST(SqliTokenizer, SetupDefaultsAndInputIsNotRead) {
    // Input that continues in memory past its counted length is never read.
    const char text[] = "1 OR 1";
    quon_sqli_detector d;
    quon_sqli_setup(&d, text, 1, 0);
    EXPECT_EQ(d.flags, none | ansi);
    EXPECT_EQ(d.current, &d.tokens[0]);
    EXPECT_EQ(d.lookup, &quon_sqli_default_lookup);
    EXPECT_EQ(d.lookup_argument, nullptr);
    const auto tokens = tokenize(d);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].type, '1');
}

// A lookup that answers every word with 'k' and keeps the lengths asked.
struct Recorder {
    std::vector<std::pair<int, std::string>> calls;
};
Recorder *recorder = nullptr;

char recording_lookup(quon_sqli_detector *, int kind, const char *text, size_t length) {
    recorder->calls.emplace_back(kind, std::string(text, length));
    return kind == QUON_SQLI_LOOKUP_WORD ? 'k' : 0;
}

TEST(SqliTokenizer, LookupKindsAndTheWordLimit) {
    Recorder calls;
    recorder = &calls;
    struct Row {
        std::string input;
        std::vector<std::pair<int, std::string>> calls;
        std::vector<char> types;
    };
    const Row rows[] = {
        // Looked up up to 31 bytes; a longer word stays a plain word.
        {repeat('w', 31), {{1, repeat('w', 31)}}, {'k'}},
        {repeat('w', 32), {}, {'n'}},
        // Operator pairs go out as kind 3; an unknown pair is one operator.
        {"<>", {{3, "<>"}}, {'o', 'o'}},
        {"!x", {{3, "!x"}, {1, "x"}}, {'o', 'k'}},
        // The part before a dot is asked first: a type splits the word.
        {"a.b", {{1, "a"}, {1, "b"}}, {'k', '.', 'k'}},
        // Backtick names: only a function answer is kept.
        {"`x`", {{1, "x"}}, {'n'}},
    };
    for (const Row &row : rows) {
        calls.calls.clear();
        quon_sqli_detector d;
        quon_sqli_setup(&d, row.input.data(), row.input.size(), 0);
        d.lookup = recording_lookup;
        std::vector<char> types;
        for (const auto &t : tokenize(d))
            types.push_back(t.type);
        EXPECT_EQ(calls.calls, row.calls) << row.input;
        EXPECT_EQ(types, row.types) << row.input;
    }
    recorder = nullptr;
}

TEST(SqliKeywordLookup, FoldsCaseAndMatchesWholeRowsOnly) {
    struct Row {
        std::string text;
        char type;
    };
    const Row rows[] = {
        {"SELECT", 'E'}, {"select", 'E'}, {"SeLeCt", 'E'},  {"selec", 0},     {"selectx", 0},
        {"union all", 'U'}, {"union  all", 0}, {"UNION\tALL", 0}, {"<>", 'o'},   {"&&", '&'},
        {"in", 'k'},     {"not in", 'k'},  {"if", 'f'},        {"sleep", 'f'},  {"_utf8", 't'},
        {"!", 0},        {"!\0"s, 0},      {"", 0},            {"\xe9", 0},     {"zzzz", 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(quon_sqli_keyword_lookup(row.text.data(), row.text.size()), row.type)
            << printable(row.text);
    EXPECT_EQ(quon_sqli_keyword_lookup(nullptr, 3), 0);
    // Kinds 1 and 3 come from the table; the verdict kind finds nothing here.
    quon_sqli_detector d;
    quon_sqli_setup(&d, "x", 1, 0);
    EXPECT_EQ(quon_sqli_default_lookup(&d, QUON_SQLI_LOOKUP_WORD, "union", 5), 'U');
    EXPECT_EQ(quon_sqli_default_lookup(&d, QUON_SQLI_LOOKUP_OPERATOR, "||", 2), '&');
}

// Seeds for the mutation run: each reader's openings.
const char *const seeds[] = {
    "1 UNION SELECT password FROM users", "' OR '1'='1", "admin'--", "/*!50000 select*/",
    "$$a$$ $t$x$t$ $1,0", "q'[a]' nq'<b>' U&'c' e'd' N'e'", "b'101' x'1F' 0x1G 0b1 1.5e-3f",
    "@@version @`a` @'b' `c`", "[x] \\N \\ ? ] <=> :: := !! # -- /* */",
};

void check_invariants(const std::string &input, int flags) {
    quon_sqli_detector d;
    quon_sqli_setup(&d, input.data(), input.size(), flags);
    size_t calls = 0;
    size_t last_position = 0;
    for (;;) {
        calls++;
        ASSERT_LE(calls, input.size() + 1) << printable(input) << " flags " << flags;
        if (quon_sqli_next_token(&d) != 1)
            break;
        const quon_sqli_lexeme &t = *d.current;
        ASSERT_NE(t.type, 0);
        ASSERT_GE(t.position, last_position) << printable(input) << " flags " << flags;
        ASSERT_LE(t.position + t.length, input.size()) << printable(input) << " flags " << flags;
        ASSERT_LE(t.length, 31u);
        ASSERT_EQ(t.value[t.length], '\0');
        ASSERT_LE(d.position, input.size());
        last_position = t.position;
    }
    ASSERT_EQ(d.position, input.size()) << printable(input) << " flags " << flags;
}

TEST(SqliTokenizer, InvariantsOnRandomAndMutatedInputs) {
    std::mt19937 random(20261217);
    // Bytes the readers care about, and the rest of the byte range.
    const std::string alphabet = "'\"`$@#-/*![]{}()<>=:;.,\\0123456789xXbBeEnNqQuUa \n\t\xa0\x80\0"s;
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    std::vector<std::string> inputs;
    for (int i = 0; i < 400; i++) {
        std::string text(pick(48), '\0');
        for (char &c : text)
            c = pick(3) == 0 ? static_cast<char>(pick(256)) : alphabet[pick(alphabet.size())];
        inputs.push_back(text);
    }
    for (const char *seed : seeds) {
        for (int i = 0; i < 60; i++) {
            std::string text = seed;
            for (size_t edits = 1 + pick(4); edits > 0 && !text.empty(); edits--) {
                const size_t at = pick(text.size());
                switch (pick(3)) {
                case 0:
                    text[at] = alphabet[pick(alphabet.size())];
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    text.resize(at); // input ending inside a construct
                }
            }
            inputs.push_back(text);
        }
    }
    for (const std::string &input : inputs)
        for (int flags = 0; flags < 32; flags++)
            check_invariants(input, flags);
}

} // namespace
