#include "quon/core/ngrams.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(CharClassTable, MarksLettersDigitsAndTheFourSeparators) {
    for (int c = 0; c < 256; ++c) {
        const bool expected = (c < 128 && std::isalnum(c)) || c == ' ' || c == '.' || c == '/' ||
                              c == '@';
        EXPECT_EQ(quon::char_class_table[static_cast<size_t>(c)], expected) << c;
    }
}

TEST(CommonBigrams, Membership) {
    struct row {
        const char *text;
        int common;
    };
    const row rows[] = {
        {"th", 1},    {"the", 1},   {"qx", 0},  {"zz", 1}, {"vb", 0}, {"jj", 1},
        {"q", 1},     // one letter tests "aq", which is common
        {"", 1},      // no letters tests "aa"
        {"1a", 0},    {"a1", 0},    {"Th", 0},  // upper case is not a letter here
        {"iy", 0},    {"yi", 1},
    };
    for (const row &r : rows)
        EXPECT_EQ(quon_has_common_bigram(r.text), r.common) << '"' << r.text << '"';
    EXPECT_EQ(quon_has_common_bigram(nullptr), 0);
}

// Every pair and trigram of letters, and the populations of the three sets.
TEST(Ngrams, PopulationCounts) {
    int common = 0;
    int rare = 0;
    int trigrams = 0;
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b) {
            common += quon_has_common_bigram(std::string{a, b}.c_str());
            rare += quon_has_rare_bigram(std::string{a, b}.c_str());
            for (char c = 'a'; c <= 'z'; ++c)
                trigrams += quon_has_common_trigram(std::string{a, b, c}.c_str());
        }
    EXPECT_EQ(common, 551);
    EXPECT_EQ(rare, 125);
    EXPECT_EQ(trigrams, 10048);
}

TEST(Ngrams, RareBigramsAndTrigramsMembership) {
    struct row {
        const char *text;
        int rare;
        int trigram;
    };
    const row rows[] = {
        {"qx", 1, 0},  {"th", 0, 1},  {"hh", 1, 1}, {"uu", 1, 1}, {"zk", 1, 0}, {"xx", 1, 1},
        {"the", 0, 1}, {"and", 0, 1}, {"ing", 0, 1}, {"eth", 0, 1}, {"qqq", 0, 0},
        {"tqz", 1, 0}, {"xjq", 1, 0},
        {"", 0, 1}, // index 0: "aa" is not rare, "aaa" is common
        {"3th", 0, 0}, {"t3", 0, 0}, {"THE", 0, 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(quon_has_rare_bigram(r.text), r.rare) << '"' << r.text << '"';
        EXPECT_EQ(quon_has_common_trigram(r.text), r.trigram) << '"' << r.text << '"';
    }
    EXPECT_EQ(quon_has_rare_bigram(nullptr), 0);
    EXPECT_EQ(quon_has_common_trigram(nullptr), 0);
}

// The first twenty trigrams are the most common English ones, and a set
// filled at run time from them holds exactly those.
TEST(Ngrams, XgramsInitFillsARunTimeSet) {
    const char *const first[] = {"the", "and", "ing", "ent", "ion", "her", "for",
                                 "tha", "nth", "int", "ere", "tio", "ter", "est",
                                 "ers", "ati", "hat", "ate", "all", "eth"};
    std::vector<uint8_t> set(26 * 26 * 26 / 8 + 1);
    ASSERT_EQ(quon_xgrams_init(set.data(), set.size(), first, std::size(first), 3), 0);
    int population = 0;
    for (uint8_t byte : set)
        population += __builtin_popcount(byte);
    EXPECT_EQ(population, 20);
    for (const char *trigram : first) {
        EXPECT_EQ(quon_has_common_trigram(trigram), 1) << trigram;
        const size_t index = static_cast<size_t>(((trigram[0] - 'a') * 26 + (trigram[1] - 'a')) * 26 +
                                                 (trigram[2] - 'a'));
        EXPECT_TRUE((set[index / 8] >> (index % 8)) & 1) << trigram;
    }
    // A NULL entry ends the list before the count.
    const char *const short_list[] = {"ab", nullptr, "Zz"};
    std::vector<uint8_t> pairs(26 * 26 / 8 + 1);
    EXPECT_EQ(quon_xgrams_init(pairs.data(), pairs.size(), short_list, 3, 2), 0);
    EXPECT_EQ(pairs[0], 0x02); // "ab" is index 1
}

TEST(Ngrams, XgramsInitRefusesBadStrings) {
    struct row {
        const char *text;
        size_t size;
        const char *message;
    };
    const row rows[] = {
        {"aB", 85, "[QUON] INTERNAL ERROR quon_xgrams_init 1: c1 B\n"},
        {"abc", 85, "[QUON] INTERNAL ERROR quon_xgrams_init 1: c[2] != 0\n"},
        {"zz", 10, ""}, // index 675 needs 85 bytes
    };
    for (const row &r : rows) {
        const char *const list[] = {"ab", r.text};
        std::vector<uint8_t> set(r.size);
        testing::internal::CaptureStdout();
        EXPECT_EQ(quon_xgrams_init(set.data(), set.size(), list, 2, 2), -1) << r.text;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.message) << r.text;
    }
    EXPECT_EQ(quon_xgrams_init(nullptr, 1, nullptr, 0, 2), -1);
}

TEST(Punycode, LabelWithinTheLength) {
    struct row {
        const char *text;
        size_t length;
        int found;
    };
    const row rows[] = {
        {"xn--bcher-kva.example", 21, 1},
        {"www.xn--d1acpjx3f.xn--p1ai", 26, 1},
        {"abc.xn--", 8, 1}, // at the very end of the length
        {"abc.xn--", 7, 0}, // one character beyond it
        {"xn--", 4, 1},
        {"xn-", 3, 0},
        {"xn--", 3, 0},
        {"XN--bcher", 9, 0}, // the prefix is written in lower case
        {"", 0, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(quon_has_punycode_label(r.text, r.length), r.found) << r.text << " " << r.length;
    EXPECT_EQ(quon_has_punycode_label(nullptr, 8), 0);
}

} // namespace
