#include "quon/core/ngrams.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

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

TEST(CommonBigrams, HoldsAllButOneHundredTwentyFivePairs) {
    int common = 0;
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
            common += quon_has_common_bigram(std::string{a, b}.c_str());
    EXPECT_EQ(common, 551);
}

} // namespace
