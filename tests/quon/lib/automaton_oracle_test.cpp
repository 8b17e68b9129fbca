// Random pattern sets and texts, checked against a brute-force search that
// tests every pattern at every end position.

#include "quon/lib/automaton_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using automaton_test::number_of;
using automaton_test::test_automaton;

namespace {

struct oracle_pattern {
    std::string text;
    uint32_t number;
    uint8_t flags;
};

char folded(char c, bool fold) {
    return fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_text(std::string_view a, std::string_view b, bool fold) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (folded(a[i], fold) != folded(b[i], fold))
            return false;
    return true;
}

// Does `pattern` end at `end` (bytes consumed) in `text`?
bool ends_at(const oracle_pattern &pattern, std::string_view text, size_t end, bool fold) {
    const size_t length = pattern.text.size();
    return end >= length && same_text(text.substr(end - length, length), pattern.text, fold);
}

bool accepted(const oracle_pattern &pattern, std::string_view text, size_t end) {
    const size_t length = pattern.text.size();
    switch (pattern.flags & 3) {
    case 3:
        return end == text.size() && end == length;
    case 1:
        return end == length;
    case 2:
        return end == text.size();
    default:
        break;
    }
    if (pattern.text.back() != '.')
        return true;
    const size_t dot = text.find('.', end);
    return dot == std::string_view::npos || (dot + 1 < text.size() && text[dot + 1] == '0');
}

struct reported {
    std::vector<uint32_t> list;     // the whole list, in list order
    std::vector<uint32_t> accepted; // accepted entries, in list order
};
std::map<uint32_t, reported> reports;

int collect(quon_automaton_text *search, quon_automaton_text *, quon_automaton_result *) {
    reported &at = reports[search->position];
    for (uint16_t k = 0; k < search->list_count; ++k) {
        at.list.push_back(search->current_list[k].payload.number);
        if (k < 32 && (search->accepted_mask >> k) & 1)
            at.accepted.push_back(search->current_list[k].payload.number);
    }
    return 0;
}

std::string random_text(std::mt19937 &rng, std::string_view alphabet, size_t max_length) {
    std::string text(rng() % (max_length + 1), ' ');
    for (char &c : text)
        c = alphabet[rng() % alphabet.size()];
    return text;
}

TEST(AutomatonOracle, RandomPatternSetsMatchBruteForce) {
    // Small alphabets make patterns overlap and share suffixes; '.' and '0'
    // exercise the rule for '.'-ended patterns, upper case the folding.
    const std::vector<std::string> alphabets = {"ab", "abc", "ab.0", "aAbB.", "xyz.0a", "abcdefgh"};
    std::mt19937 rng(20261217);
    size_t positions_checked = 0;
    size_t accepted_seen = 0;

    for (int round = 0; round < 3000; ++round) {
        const bool fold = rng() % 2 == 0;
        const unsigned features = (fold ? QUON_AUTOMATON_FOLD_CASE : 0) |
                                  (rng() % 4 == 0 ? QUON_AUTOMATON_SPARSE_ROOT : 0);
        const std::string &alphabet = alphabets[rng() % alphabets.size()];
        const size_t max_pattern = rng() % 3 == 0 ? 12 : 5;

        test_automaton with_callback(collect, features);
        test_automaton without_callback(nullptr, features);
        std::vector<oracle_pattern> patterns;
        const unsigned wanted = 1 + rng() % 24; // lists stay under the 31 classified entries
        for (unsigned n = 1; n <= wanted; ++n) {
            oracle_pattern pattern{random_text(rng, alphabet, max_pattern - 1) +
                                       alphabet[rng() % alphabet.size()],
                                   n, static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 4 : 0)};
            const auto earlier =
                std::find_if(patterns.begin(), patterns.end(), [&](const oracle_pattern &p) {
                    return same_text(p.text, pattern.text, fold);
                });
            quon_automaton_pattern used{};
            const int rc = with_callback.add(pattern.text, n, pattern.flags, &used);
            ASSERT_EQ(without_callback.add(pattern.text, n, pattern.flags), rc);
            if (earlier != patterns.end()) {
                ASSERT_EQ(rc, 1) << pattern.text;
                ASSERT_EQ(used.payload.number, earlier->number);
            } else {
                ASSERT_EQ(rc, 0) << pattern.text;
                patterns.push_back(pattern);
            }
        }
        ASSERT_EQ(with_callback.compile(), 0);
        ASSERT_EQ(without_callback.compile(), 0);

        // List order: own pattern, then the failure chain, so by falling length.
        std::vector<oracle_pattern> by_length = patterns;
        std::stable_sort(by_length.begin(), by_length.end(),
                         [](const oracle_pattern &a, const oracle_pattern &b) {
                             return a.text.size() > b.text.size();
                         });

        for (int t = 0; t < 12; ++t) {
            const std::string text = random_text(rng, alphabet + "q", 40);
            reports.clear();
            quon_automaton_text record{};
            const int rc = with_callback.search(text, record);

            uint32_t slots[4] = {0, 0, 0, 0}; // exact, start, end, substring
            bool any = false;
            for (size_t end = 1; end <= text.size(); ++end) {
                reported expected;
                for (const oracle_pattern &p : by_length) {
                    if (!ends_at(p, text, end, fold))
                        continue;
                    expected.list.push_back(p.number);
                    if (!accepted(p, text, end))
                        continue;
                    expected.accepted.push_back(p.number);
                    static constexpr int slot_of_flags[4] = {3, 1, 2, 0};
                    slots[slot_of_flags[p.flags & 3]] = p.number;
                }
                ++positions_checked;
                const auto found = reports.find(static_cast<uint32_t>(end));
                if (expected.accepted.empty()) {
                    EXPECT_EQ(found, reports.end()) << "text " << text << " end " << end;
                    continue;
                }
                any = true;
                accepted_seen += expected.accepted.size();
                ASSERT_NE(found, reports.end()) << "text " << text << " end " << end;
                EXPECT_EQ(found->second.list, expected.list) << "text " << text << " end " << end;
                EXPECT_EQ(found->second.accepted, expected.accepted)
                    << "text " << text << " end " << end;
            }
            EXPECT_EQ(rc, any ? 1 : 0) << text;

            quon_automaton_result result{};
            const int plain_rc = without_callback.search(text, record, &result);
            EXPECT_EQ(number_of(record.exact), slots[0]) << text;
            EXPECT_EQ(number_of(record.start), slots[1]) << text;
            EXPECT_EQ(number_of(record.end), slots[2]) << text;
            EXPECT_EQ(number_of(record.substring), slots[3]) << text;
            const uint32_t *first = std::find_if(slots, slots + 4, [](uint32_t n) { return n != 0; });
            EXPECT_EQ(plain_rc, first != slots + 4 ? 1 : 0) << text;
            EXPECT_EQ(result.payload.number, first != slots + 4 ? *first : 0u) << text;
            if (HasFailure())
                return;
        }
    }
    // The random sets must really produce matches, or the comparison says little.
    EXPECT_GT(accepted_seen, positions_checked / 4);
}

} // namespace
