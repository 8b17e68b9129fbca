// Self-check of the SQL keyword table: order and case for the bisection, the
// rows the tokenizer is defined with, and that merging can reach every
// multi-word row one word at a time.

#include "quon/core/quon.h"
#include "quon/injection/sqli_keywords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> words;
    std::stringstream in(text);
    for (std::string word; std::getline(in, word, ',');)
        words.push_back(word);
    return words;
}

// The rows the tokenizer and the folding rules are written against.
const struct {
    char type;
    const char *words;
} defined_rows[] = {
    {'o', "!!,!<,!=,!>,%=,&=,*=,+=,-=,/=,::,:=,<<,<=,<>,<@,>=,>>,@>,BETWEEN,DIV,EQV,IS,"
          "IS DISTINCT FROM,IS NOT,IS NOT DISTINCT FROM,LIKE,MOD,NOT,NOT BETWEEN,NOT LIKE,"
          "NOT REGEXP,NOT RLIKE,NOT SIMILAR,NOT SIMILAR TO,REGEXP,RLIKE,SIMILAR TO,SOUNDS,"
          "SOUNDS LIKE,UESCAPE,^=,|/,|=,~*"},
    {'n', "AT TIME,BY,CHECK,CREATE OR,CROSS,DATABASE,DO,DUAL,FOR,GROUP,IN BOOLEAN,IS DISTINCT,"
          "IS NOT DISTINCT,LOCK,LOCK IN,LOCK IN SHARE,MODE,NATURAL,NEXT VALUE,ORDER,OUT,OUTER,"
          "PASSWORD,PREVIOUS VALUE,RIGHT,SHOW,SYS.DATABASE_NAME,TABLE,TRAILING,UNIQUE,USER,"
          "USER_ID,USER_NAME,WAITFOR,WITH"},
    {'v', "CURRENT DATE,CURRENT DEGREE,CURRENT FUNCTION,CURRENT FUNCTION PATH,CURRENT PATH,"
          "CURRENT SCHEMA,CURRENT SERVER,CURRENT TIME,CURRENT TIMEZONE,CURRENT_DATE,"
          "CURRENT_PATH,CURRENT_SERVER,CURRENT_TIME,CURRENT_TIMESTAMP,CURRENT_TIMEZONE,"
          "CURRENT_USER,LOCALTIME,LOCALTIMESTAMP,NULL,UNKNOWN"},
    {'E', "CASE,CREATE,EXECUTE AS,EXECUTE AS LOGIN,INSERT,INSERT DELAYED,INSERT HIGH_PRIORITY,"
          "INSERT IGNORE,INSERT LOW_PRIORITY,RAISEERROR,SELECT,SELECT ALL,SELECT DISTINCT,SET,"
          "UPDATE,WAITFOR DELAY,WAITFOR RECEIVE,WAITFOR TIME"},
    {'T', "BEGIN,BEGIN DECLARE,BEGIN GOTO,BEGIN TRY,BEGIN TRY DECLARE,CALL,CREATE OR REPLACE,"
          "DECLARE,DELETE,DROP,EXEC,EXECUTE,GO,GOTO,HANDLER,INSERT DELAYED INTO,"
          "INSERT HIGH_PRIORITY INTO,INSERT IGNORE INTO,INSERT INTO,INSERT LOW_PRIORITY INTO,"
          "LOAD DATA,LOAD XML,PRINT,SHUTDOWN,TRY,USE,WHILE"},
    {'B', "GROUP BY,HAVING,LIMIT,ORDER BY,OWN3D BY,PARTITION BY"},
    {'U', "EXCEPT,INTERSECT,INTERSECT ALL,UNION,UNION ALL,UNION ALL DISTINCT,UNION DISTINCT,"
          "UNION DISTINCT ALL,UNI_ON"},
    {'&', "&&,AND,OR,XOR,||"},
    {'1', "BINARY_DOUBLE_INFINITY,BINARY_DOUBLE_NAN,BINARY_FLOAT_INFINITY,BINARY_FLOAT_NAN,"
          "FALSE,TRUE"},
    {'A', "COLLATE"},
    // Rows the folding rules name: membership, its negation and IF.
    {'k', "IN,NOT IN"},
    {'f', "IF"},
};

TEST(SqliKeywordTable, SortedUniqueUpperCase) {
    const auto table = quon::sqli_keyword_table();
    ASSERT_FALSE(table.empty());
    for (size_t i = 0; i < table.size(); i++) {
        const std::string word = table[i].word;
        EXPECT_FALSE(word.empty());
        EXPECT_LE(word.size(), 31u) << word;
        for (unsigned char c : word)
            EXPECT_FALSE(c >= 'a' && c <= 'z') << word;
        EXPECT_NE(std::string("fktonvETBU&1AF").find(table[i].type), std::string::npos) << word;
        if (i > 0) {
            EXPECT_LT(std::strcmp(table[i - 1].word, table[i].word), 0)
                << table[i - 1].word << " before " << word;
        }
    }
}

TEST(SqliKeywordTable, HoldsTheDefinedRows) {
    std::set<std::string> seen;
    for (const auto &group : defined_rows) {
        for (const std::string &word : split(group.words)) {
            EXPECT_TRUE(seen.insert(word).second) << word;
            EXPECT_EQ(quon_sqli_keyword_lookup(word.data(), word.size()), group.type) << word;
        }
    }
    // The short groups are complete: no other row has their types.
    std::set<char> closed;
    for (const auto &group : defined_rows)
        if (std::strchr("kf", group.type) == nullptr)
            closed.insert(group.type);
    for (const auto &row : quon::sqli_keyword_table())
        if (closed.count(row.type)) {
            EXPECT_TRUE(seen.count(row.word)) << row.word << " '" << row.type << "'";
        }
}

TEST(SqliKeywordTable, FingerprintRows) {
    // '0' and one to five token letters as the lookup folds them (a-z raised
    // to A-Z); of the one-letter fingerprints only the poison token is a row:
    // a single token never tells an injection from a value.
    const std::string letters = "NKFTOUEV1SCXB&A(),;{}.:\\?";
    size_t rows = 0;
    for (const auto &row : quon::sqli_keyword_table()) {
        if (row.type != 'F')
            continue;
        rows++;
        const std::string word = row.word;
        EXPECT_TRUE(word.size() >= 2 && word.size() <= 6 && word[0] == '0') << word;
        EXPECT_EQ(word.find_first_not_of(letters, 1), std::string::npos) << word;
        EXPECT_TRUE(word.size() > 2 || word == "0X") << word;
    }
    EXPECT_GT(rows, 100u);
}

// The type the tokenizer gives a text that is one token, else 0.
char single_token_type(const std::string &text) {
    quon_sqli_detector d;
    quon_sqli_setup(&d, text.data(), text.size(), 0);
    if (quon_sqli_next_token(&d) != 1)
        return 0;
    const char type = d.current->type;
    return quon_sqli_next_token(&d) == 0 ? type : 0;
}

bool mergeable(char type, bool right) {
    return std::strchr("knoUfETt", type) != nullptr || (right && type == '&');
}

TEST(SqliKeywordTable, MultiWordRowsAreReachedByMerging) {
    // Merging joins a left token whose type is one of k n o U f E T t with
    // the next word (those types or '&'). A 'v' row never merges further, so
    // the defined "CURRENT FUNCTION PATH" stays out of reach behind
    // "CURRENT FUNCTION"; it is the one row the check allows.
    const std::set<std::string> unreachable = {"CURRENT FUNCTION PATH"};
    std::set<std::string> found;
    for (const auto &row : quon::sqli_keyword_table()) {
        const std::string word = row.word;
        const size_t blank = word.rfind(' ');
        if (blank == std::string::npos)
            continue;
        const std::string left = word.substr(0, blank);
        const std::string last = word.substr(blank + 1);
        const char left_type = left.find(' ') != std::string::npos
                                   ? quon_sqli_keyword_lookup(left.data(), left.size())
                                   : single_token_type(left);
        const char last_type = single_token_type(last);
        if (!mergeable(left_type, false) || !mergeable(last_type, true))
            found.insert(word);
    }
    EXPECT_EQ(found, unreachable);
}

} // namespace
