// The SQL-injection detector: verdicts with the fingerprint of every context
// tried, one fingerprint per folding rule, the benign rules, the order of
// the contexts seen through a recording lookup, and the one-call check.

#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

constexpr int bare_ansi = 9;
constexpr int bare_mysql = 17;
constexpr int single_ansi = 10;
constexpr int single_mysql = 18;
constexpr int double_mysql = 20;

// One kind-4 call: the flags of the run, its fingerprint and tokens seen.
struct Context {
    int flags;
    std::string fingerprint;
    int tokens_seen;
    bool operator==(const Context &) const = default;
};

struct Calls {
    std::vector<Context> contexts;
    std::vector<std::pair<int, std::string>> other;
    char answer = 0;      // what kind 4 answers; 0: the default verdict
    bool no_hit = false;  // kind 4 always answers 0, so every context runs
};

// Records kind-4 calls and passes everything to the default lookup, unless
// told to answer kind 4 itself.
char recording_lookup(quon_sqli_detector *d, int kind, const char *text, size_t length) {
    auto *calls = static_cast<Calls *>(d->lookup_argument);
    if (kind == QUON_SQLI_LOOKUP_FINGERPRINT) {
        calls->contexts.push_back({d->flags, std::string(text, length), d->tokens_seen});
        if (calls->no_hit)
            return 0;
        if (calls->answer != 0)
            return calls->answer;
    } else {
        calls->other.emplace_back(kind, std::string(text, length));
    }
    return quon_sqli_default_lookup(d, kind, text, length);
}

struct Verdict {
    const char *name;
    std::string input;
    std::vector<Context> contexts;
    int result;
};

// clang-format off
const Verdict verdicts[] = {
    {"union_select", "1 UNION SELECT password FROM users", {{bare_ansi, "1UEnk", 6}}, 1},
    {"tautology_in_quotes", "' OR '1'='1", {{bare_ansi, "s1s1", 4}}, 1},
    {"comment_after_string", "admin'--", {{bare_ansi, "ns", 2}, {single_ansi, "sc", 2}}, 1},
    {"numeric_tautology", "1 and 1=1", {{bare_ansi, "1&1", 5}}, 1},
    {"two_words", "apple pie", {{bare_ansi, "nn", 2}}, 0},
    {"number", "1234", {{bare_ansi, "1", 1}}, 0},
    {"plain_statement", "select * from users", {{bare_ansi, "Eokn", 4}}, 0},
    {"apostrophe_name", "O'Reilly", {{bare_ansi, "ns", 2}, {single_ansi, "sn", 2}}, 0},
    {"union_two_tokens", "1 union", {{bare_ansi, "1U", 2}}, 0},
    {"union_comment", "1 union--", {{bare_ansi, "1Uc", 3}}, 1},
    {"number_comment", "1--", {{bare_ansi, "1c", 2}}, 1},
    {"number_word_comment", "1234abc--", {{bare_ansi, "1nc", 3}}, 0},
    {"folded_expression_comment", "1-abc--", {{bare_ansi, "1c", 4}}, 1},
    {"number_hash", "1#", {{bare_ansi, "1o", 2}, {bare_mysql, "1c", 2}}, 0},
    {"executable_comment", "/*!union*/ 1", {{bare_ansi, "X", 2}}, 1},
    {"executable_comment_second", "1 /*!union*/", {{bare_ansi, "X", 2}}, 1},
    // Folding drops a poison token between two operators before the
    // fingerprint is written.
    {"executable_comment_folded_away", "1 + /*!*/ + 1", {{bare_ansi, "1", 5}}, 0},
    {"nothing_to_fold", "((-- x", {{bare_ansi, "", 3}}, 0},
    {"blank_before_number_comment", " 1--", {{bare_ansi, "1c", 2}}, 1},
    {"dash_comment_runs_mysql", "a --x", {{bare_ansi, "nc", 2}, {bare_mysql, "n", 4}}, 0},
};
// clang-format on

class SqliVerdicts : public testing::TestWithParam<Verdict> {};

TEST_P(SqliVerdicts, FingerprintsPerContextAndVerdict) {
    const Verdict &row = GetParam();
    Calls calls;
    quon_sqli_detector d;
    quon_sqli_setup(&d, row.input.data(), row.input.size(), 0);
    quon_sqli_set_lookup(&d, recording_lookup, &calls);
    EXPECT_EQ(quon_sqli_detect(&d), row.result);
    EXPECT_EQ(calls.contexts, row.contexts);
    // The one-call form agrees and hands out the fingerprint of a hit.
    char fingerprint[6] = "?????";
    EXPECT_EQ(quon_sqli_check_text(row.input.data(), row.input.size(), fingerprint), row.result);
    EXPECT_EQ(fingerprint, row.result ? calls.contexts.back().fingerprint : "");
}

INSTANTIATE_TEST_SUITE_P(Table, SqliVerdicts, testing::ValuesIn(verdicts),
                         [](const testing::TestParamInfo<Verdict> &row) { return row.param.name; });

struct Folding {
    const char *name;
    std::string input;
    int flags;
    std::string fingerprint;
};

// One row per folding rule: the input makes the rule act (and the rule
// after it, which would otherwise act too, does not).
// clang-format off
const Folding foldings[] = {
    // Slot 0 skips comments, '(' , types and unary operators.
    {"slot0_skips", "/**/(-int 1", bare_ansi, "1"},
    // Lists and calls thrown away once five slots are filled.
    {"list_1_close_comma_open_1", "1),(1", bare_ansi, "1"},
    {"list_1_comma_open_1_close", "1,(1)", bare_ansi, "1"},
    {"list_n_op_open_n_close", "a-(b)", bare_ansi, "n"},
    {"list_n_close_op_open_n", "a)-(b", bare_ansi, "n"},
    {"list_with_look_ahead", "a)-(in b", bare_ansi, "nn"},
    // Two-token rules.
    {"strings_merge", "'a' 'b'", bare_ansi, "s"},
    {"semicolons_merge", "1;;", bare_ansi, "1;"},
    {"operator_drops_unary", "1 or not 1", bare_ansi, "1&1"},
    {"operator_drops_type", "1 = int 2", bare_ansi, "1"},
    {"paren_drops_unary", "1 (-1)", bare_ansi, "1(1)"},
    {"words_merge", "1 union all select", bare_ansi, "1UE"},
    {"merge_chain", "1 union all distinct", bare_ansi, "1U"},
    {"merge_unknown_pair", "1 union foo", bare_ansi, "1Un"},
    {"if_after_semicolon", "1;if(1)", bare_ansi, "1;T(1"},
    {"ifnull_after_semicolon", "1;ifnull(1)", bare_ansi, "1;T(1"},
    {"named_function", "password()", bare_ansi, "f()"},
    {"in_before_paren", "a in (b", bare_ansi, "no(n"},
    {"in_elsewhere", "1 in x", bare_ansi, "1nn"},
    {"like_call", "a like(1)", bare_ansi, "nf(1)"},
    {"type_takes_next", "1 binary 'a'", bare_ansi, "1s"},
    {"collate_name", "a collate utf8_bin", bare_ansi, "nAt"},
    {"collate_plain_name", "a collate latin", bare_ansi, "nAn"},
    {"backslash_operator", "\\+1", bare_ansi, "1"},
    {"backslash_other", "\\a", bare_ansi, "n"},
    {"open_parens", "1 ((2", bare_ansi, "1(1"},
    {"close_parens", "1))", bare_ansi, "1)"},
    {"brace_empty_name", "{`` 1", bare_ansi, "X"},
    {"brace_name", "{a 1}", bare_ansi, "1"},
    {"close_brace", "1}", bare_ansi, "1"},
    // Three-token rules.
    {"number_op_number", "1+1", bare_ansi, "1"},
    {"op_x_op", "a,=b=", bare_ansi, "n,o"},
    {"logic_x_logic", "1 and 2 or", bare_ansi, "1&"},
    {"variable_op_value", "@a=1", bare_ansi, "v"},
    {"name_op_number", "a=1", bare_ansi, "n"},
    {"cast_to_type", "'a'::text", bare_ansi, "s"},
    {"value_list", "1,2", bare_ansi, "1"},
    {"statement_unary_paren", "select -(1)", bare_ansi, "E(1)"},
    {"keyword_unary_value", "select -1", bare_ansi, "E1"},
    {"comma_unary_value", "a,-1,b", bare_ansi, "n"},
    {"comma_unary_function", "1,-sleep(1)", bare_ansi, "1,f(1"},
    {"name_dot_name", "a .b", bare_ansi, "n"},
    {"statement_dot_name", "select .b", bare_ansi, "En"},
    {"user_call_argument", "user(1)", bare_ansi, "n(1)"},
    {"function_call_argument", "sleep(1)", bare_ansi, "f(1)"},
    // Comments kept at the end; a trailing open backtick reads as one.
    {"last_comment_kept", "1 union/*x*/", bare_ansi, "1Uc"},
    {"comment_forgotten", "1/*x*/union", bare_ansi, "1U"},
    {"open_backtick_comment", "1 union `", bare_ansi, "1Uc"},
};
// clang-format on

class SqliFolding : public testing::TestWithParam<Folding> {};

TEST_P(SqliFolding, GivesTheFingerprint) {
    const Folding &row = GetParam();
    quon_sqli_detector d;
    quon_sqli_setup(&d, row.input.data(), row.input.size(), 0);
    EXPECT_EQ(std::string(quon_sqli_make_fingerprint(&d, row.flags)), row.fingerprint)
        << row.input;
}

INSTANTIATE_TEST_SUITE_P(Table, SqliFolding, testing::ValuesIn(foldings),
                         [](const testing::TestParamInfo<Folding> &row) { return row.param.name; });

struct Benign {
    const char *name;
    std::string input;
    int flags;
    std::string fingerprint;
    int report;
};

// clang-format off
const Benign benign_rules[] = {
    {"single_letter", "1", bare_ansi, "1", 1},
    {"sp_password_overrides_hash", "1#sp_password", bare_mysql, "1c", 1},
    {"union_two_tokens", "1 union", bare_ansi, "1U", 0},
    {"union_more_tokens", "(1 union", bare_ansi, "1U", 1},
    {"hash_comment", "1#", bare_mysql, "1c", 0},
    {"name_dash_comment", "a--", bare_ansi, "nc", 0},
    {"name_block_comment", "a/**/", bare_ansi, "nc", 1},
    {"number_block_comment", "1/**/", bare_ansi, "1c", 1},
    {"number_comment_more_tokens", "(1--", bare_ansi, "1c", 1},
    {"number_comment_right_after", "1--", bare_ansi, "1c", 1},
    {"number_comment_after_blank", "1 --", bare_ansi, "1c", 1},
    {"long_number_comment", std::string(40, '1') + "--", bare_ansi, "1c", 0},
    {"long_dash_comment", "'a'--x", bare_ansi, "sc", 0},
    {"short_dash_comment", "'a'--", bare_ansi, "sc", 1},
    {"quoted_comparison_inside", "a'='b", single_ansi, "sos", 1},
    {"quoted_comparison_whole", "'a'='b'", bare_ansi, "sos", 0},
    {"logic_three_tokens", "1 and 1", bare_ansi, "1&1", 0},
    {"logic_more_tokens", "1 and 1=1", bare_ansi, "1&1", 1},
    {"into_plain", "1 into b", bare_ansi, "1kn", 0},
    {"into_outfile", "1 into outfile b", bare_ansi, "1kn", 1},
    {"other_keyword", "1 from b", bare_ansi, "1kn", 0},
    {"three_letters", "1 union--", bare_ansi, "1Uc", 1},
    {"five_letters", "1 UNION SELECT password FROM users", bare_ansi, "1UEnk", 1},
};
// clang-format on

class SqliBenign : public testing::TestWithParam<Benign> {};

TEST_P(SqliBenign, DecidesTheReport) {
    const Benign &row = GetParam();
    quon_sqli_detector d;
    quon_sqli_setup(&d, row.input.data(), row.input.size(), 0);
    ASSERT_EQ(std::string(quon_sqli_make_fingerprint(&d, row.flags)), row.fingerprint);
    EXPECT_EQ(quon_sqli_not_benign(&d), row.report);
}

INSTANTIATE_TEST_SUITE_P(Table, SqliBenign, testing::ValuesIn(benign_rules),
                         [](const testing::TestParamInfo<Benign> &row) { return row.param.name; });

TEST(SqliDetector, ContextsRunInOrder) {
    struct Row {
        std::string input;
        std::vector<int> flags;
    };
    const Row rows[] = {
        {"a b", {bare_ansi}},
        {"a'b", {bare_ansi, single_ansi}},
        {"a\"b", {bare_ansi, double_mysql}},
        {"a--b", {bare_ansi, bare_mysql}},
        {"a#b", {bare_ansi, bare_mysql}},
        // The comment is counted only in the single-quote run.
        {"a'--b", {bare_ansi, single_ansi, single_mysql}},
        {"a'#b\"", {bare_ansi, single_ansi, single_mysql, double_mysql}},
        {"a#'b--\"", {bare_ansi, bare_mysql, single_ansi, single_mysql, double_mysql}},
    };
    for (const Row &row : rows) {
        // The order does not depend on the table's rows: no context is a hit.
        Calls calls;
        calls.no_hit = true;
        quon_sqli_detector d;
        quon_sqli_setup(&d, row.input.data(), row.input.size(), 0);
        quon_sqli_set_lookup(&d, recording_lookup, &calls);
        EXPECT_EQ(quon_sqli_detect(&d), 0) << row.input;
        std::vector<int> flags;
        for (const Context &context : calls.contexts)
            flags.push_back(context.flags);
        EXPECT_EQ(flags, row.flags) << row.input;
    }
}

TEST(SqliDetector, AnyLetterFromTheVerdictLookupIsAHit) {
    Calls calls;
    calls.answer = 'Y';
    quon_sqli_detector d;
    const std::string input = "a'b\"c";
    quon_sqli_setup(&d, input.data(), input.size(), 0);
    quon_sqli_set_lookup(&d, recording_lookup, &calls);
    EXPECT_EQ(quon_sqli_detect(&d), 1);
    EXPECT_EQ(calls.contexts.size(), 1u);
}

TEST(SqliDetector, LookupSetRestoreAndArgument) {
    Calls calls;
    int other = 0;
    quon_sqli_detector d;
    const std::string input = "apple pie";
    quon_sqli_setup(&d, input.data(), input.size(), single_mysql);
    quon_sqli_set_lookup(&d, recording_lookup, &calls);
    EXPECT_EQ(d.lookup_argument, &calls);
    // A restart keeps the lookup and its argument, with new flags.
    quon_sqli_restart(&d, 0);
    EXPECT_EQ(d.flags, bare_ansi);
    EXPECT_EQ(d.lookup, &recording_lookup);
    EXPECT_EQ(d.lookup_argument, &calls);
    EXPECT_EQ(d.input, input.data());
    EXPECT_EQ(quon_sqli_fold(&d), 2);
    const std::vector<std::pair<int, std::string>> asked = {
        {QUON_SQLI_LOOKUP_WORD, "apple"}, {QUON_SQLI_LOOKUP_WORD, "pie"},
        {QUON_SQLI_LOOKUP_WORD, "apple pie"}};
    EXPECT_EQ(calls.other, asked);
    // NULL restores the default and clears the argument.
    quon_sqli_set_lookup(&d, nullptr, &other);
    EXPECT_EQ(d.lookup, &quon_sqli_default_lookup);
    EXPECT_EQ(d.lookup_argument, nullptr);
}

// Answers "apple" as a letter the rules do not know.
char odd_letter_lookup(quon_sqli_detector *d, int kind, const char *text, size_t length) {
    if (kind == QUON_SQLI_LOOKUP_WORD && std::string(text, length) == "apple")
        return 'Z';
    return quon_sqli_default_lookup(d, kind, text, length);
}

TEST(SqliDetector, UnexpectedLettersOnlyChangeFingerprints) {
    quon_sqli_detector d;
    const std::string input = "apple pie";
    quon_sqli_setup(&d, input.data(), input.size(), 0);
    quon_sqli_set_lookup(&d, odd_letter_lookup, nullptr);
    EXPECT_STREQ(quon_sqli_make_fingerprint(&d, bare_ansi), "Zn");
    EXPECT_EQ(quon_sqli_detect(&d), 0);
}

TEST(SqliDetector, KnownFingerprintsAndSlots) {
    quon_sqli_detector d;
    quon_sqli_setup(&d, "x", 1, 0);
    struct Row {
        const char *fingerprint;
        int known;
    };
    // The seed rows, and texts that must never be rows.
    const Row rows[] = {{"1UEnk", 1}, {"s&sos", 1}, {"sc", 1},  {"1&1", 1},  {"1Uc", 1},
                        {"1c", 1},    {"X", 1},     {"", 0},    {"1", 0},    {"nn", 0},
                        {"Eokn", 0},  {"ns", 0},    {"sn", 0},  {"1nc", 0},  {"1UENK", 1}};
    for (const Row &row : rows) {
        std::memset(d.fingerprint, 0, sizeof d.fingerprint);
        std::strcpy(d.fingerprint, row.fingerprint);
        EXPECT_EQ(quon_sqli_known_fingerprint(&d), row.known) << row.fingerprint;
    }
    for (int index = 0; index <= 5; index++)
        EXPECT_EQ(quon_sqli_token_at(&d, index), &d.tokens[index]);
    EXPECT_EQ(quon_sqli_token_at(&d, 6), nullptr);
    EXPECT_EQ(quon_sqli_token_at(&d, -1), nullptr);
    EXPECT_GT(std::strlen(quon_sqli_version_text()), 0u);
}

TEST(SqliDetector, CheckTextOnEmptyAndCleanValues) {
    char fingerprint[6] = "zzzzz";
    EXPECT_EQ(quon_sqli_check_text("", 0, fingerprint), 0);
    EXPECT_STREQ(fingerprint, "");
    std::strcpy(fingerprint, "zzzzz");
    EXPECT_EQ(quon_sqli_check_text("apple pie", 9, fingerprint), 0);
    EXPECT_STREQ(fingerprint, "");
    EXPECT_EQ(quon_sqli_check_text("1 union--", 9, nullptr), 1);
    // The text is counted: what follows it in memory is never read.
    EXPECT_EQ(quon_sqli_check_text("1 union--", 7, fingerprint), 0);
}

} // namespace
