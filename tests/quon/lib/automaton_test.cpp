#include "quon/lib/automaton.h"
#include "quon/lib/automaton_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using automaton_test::number_of;
using automaton_test::test_automaton;

namespace {

constexpr uint8_t start_anchored = QUON_AUTOMATON_START_ANCHORED;
constexpr uint8_t end_anchored = QUON_AUTOMATON_END_ANCHORED;
constexpr uint8_t both_anchored = start_anchored | end_anchored;

// ---- Insertion -------------------------------------------------------------

TEST(AutomatonInsertion, ResultCodes) {
    struct row {
        const char *name;
        std::string text;
        int expected;
    };
    const std::vector<row> rows = {
        {"one byte", "a", 0},
        {"256 bytes", std::string(256, 'x'), 0},
        {"257 bytes", std::string(257, 'y'), 2},
        {"empty", "", 3},
        {"any byte value", std::string("\x00\xff\x80", 3), 0},
    };
    test_automaton automaton;
    for (const row &r : rows)
        EXPECT_EQ(automaton.add(r.text, 1), r.expected) << r.name;

    quon_automaton_pattern pattern{};
    EXPECT_EQ(quon_automaton_add_pattern(nullptr, &pattern), 5);
    EXPECT_EQ(quon_automaton_add_pattern(automaton.get(), nullptr), 5);
    pattern.length = 3; // text NULL
    EXPECT_EQ(quon_automaton_add_pattern(automaton.get(), &pattern), 5);

    // A pattern refused for its length does not raise the longest length.
    EXPECT_EQ(automaton.get()->longest_pattern, 256u);
    EXPECT_EQ(automaton.get()->pattern_count, 3u);

    ASSERT_EQ(automaton.compile(), 0);
    quon_automaton_text record{};
    EXPECT_EQ(automaton.search("z" + std::string(256, 'x'), record), 1) << "deepest node";
    EXPECT_EQ(automaton.add("new", 2), 4);
    // Compile checks come before the length checks.
    EXPECT_EQ(automaton.add("", 2), 4);
}

TEST(AutomatonInsertion, DuplicateWritesBackTheStoredNumber) {
    struct row {
        const char *name;
        unsigned features;
        const char *second;
        int expected;
        uint32_t number_after;
    };
    const row rows[] = {
        {"same text", 0, "abc", 1, 7},
        {"other case without folding", 0, "ABC", 0, 9},
        {"other case with folding", QUON_AUTOMATON_FOLD_CASE, "AbC", 1, 7},
    };
    for (const row &r : rows) {
        test_automaton automaton(nullptr, r.features);
        ASSERT_EQ(automaton.add("abc", 7, both_anchored), 0) << r.name;
        quon_automaton_pattern used{};
        // Flags and payload of the second record play no part.
        EXPECT_EQ(automaton.add(r.second, 9, 0, &used), r.expected) << r.name;
        EXPECT_EQ(used.payload.number, r.number_after) << r.name;
    }
}

TEST(AutomatonInsertion, FeaturesOnlyBeforeTheFirstPattern) {
    EXPECT_EQ(quon_automaton_set_features(nullptr, QUON_AUTOMATON_FOLD_CASE), 5);
    test_automaton automaton;
    EXPECT_EQ(quon_automaton_set_features(automaton.get(), QUON_AUTOMATON_FOLD_CASE), 0);
    EXPECT_EQ(automaton.get()->features, quon::automaton::feature_fold_case);
    ASSERT_EQ(automaton.add("x", 1), 0);
    EXPECT_EQ(quon_automaton_set_features(automaton.get(), QUON_AUTOMATON_SPARSE_ROOT), 5);
    EXPECT_EQ(automaton.get()->features, quon::automaton::feature_fold_case);
}

TEST(AutomatonInsertion, NameIsCutAndCarriesTheDebugFeature) {
    test_automaton automaton;
    EXPECT_EQ(quon_automaton_set_name(nullptr, "x", 0), 5);
    ASSERT_EQ(quon_automaton_set_features(automaton.get(), QUON_AUTOMATON_FOLD_CASE), 0);
    EXPECT_EQ(quon_automaton_set_name(automaton.get(), std::string(40, 'n').c_str(), 1), 0);
    EXPECT_EQ(std::string(automaton.get()->name), std::string(31, 'n'));
    EXPECT_EQ(automaton.get()->features,
              quon::automaton::feature_fold_case | quon::automaton::feature_debug);
    // Setting features keeps the debug bit; clearing it through the name does.
    ASSERT_EQ(quon_automaton_set_features(automaton.get(), 0), 0);
    EXPECT_EQ(automaton.get()->features, quon::automaton::feature_debug);
    EXPECT_EQ(quon_automaton_set_name(automaton.get(), "host", 0), 0);
    EXPECT_EQ(automaton.get()->features, 0);
}

// ---- Search: anchoring, the '.' rule and the four slots ---------------------

struct pattern_spec {
    const char *text;
    uint32_t number;
    uint8_t flags;
};

struct slot_row {
    const char *name;
    std::vector<pattern_spec> patterns;
    std::string text;
    int text_length; // -1: the whole text
    int expected;
    uint32_t exact, start, end, substring, result;
};

class AutomatonSlots : public ::testing::TestWithParam<slot_row> {};

TEST_P(AutomatonSlots, Search) {
    const slot_row &r = GetParam();
    test_automaton automaton;
    for (const pattern_spec &p : r.patterns)
        ASSERT_EQ(automaton.add(p.text, p.number, p.flags), 0) << p.text;
    ASSERT_EQ(automaton.compile(), 0);

    quon_automaton_text record{};
    record.text = r.text.c_str();
    record.text_length =
        static_cast<uint16_t>(r.text_length < 0 ? r.text.size() : static_cast<size_t>(r.text_length));
    quon_automaton_result result{};
    EXPECT_EQ(quon_automaton_match(automaton.get(), &record, &result), r.expected);
    EXPECT_EQ(number_of(record.exact), r.exact);
    EXPECT_EQ(number_of(record.start), r.start);
    EXPECT_EQ(number_of(record.end), r.end);
    EXPECT_EQ(number_of(record.substring), r.substring);
    EXPECT_EQ(result.payload.number, r.result);
    if (r.result != 0) {
        EXPECT_EQ(result.payload.value, r.result * 10ull);
        EXPECT_EQ(result.category, static_cast<int16_t>(r.result + 1));
        EXPECT_EQ(result.breed, static_cast<int16_t>(r.result + 2));
        EXPECT_EQ(result.level, r.result + 3);
    }
}

// Numbers: exact, start, end, substring slots, then the number returned.
INSTANTIATE_TEST_SUITE_P(
    Rules, AutomatonSlots,
    ::testing::Values(
        // The node for "she" lists its own pattern, then "he" inherited through
        // its failure link; the slot keeps the entry accepted last.
        slot_row{"inherited entry is accepted last", {{"he", 1, 0}, {"she", 2, 0}}, "she", -1, 1,
                 0, 0, 0, 1, 1},
        slot_row{"later position overwrites", {{"ab", 1, 0}, {"cd", 2, 0}}, "abcd", -1, 1, 0, 0, 0,
                 2, 2},
        slot_row{"exact wins over substring", {{"abc", 1, both_anchored}, {"b", 2, 0}}, "abc", -1,
                 1, 1, 0, 0, 2, 1},
        slot_row{"exact inside a longer text", {{"abc", 1, both_anchored}}, "xabc", -1, 0, 0, 0, 0,
                 0, 0},
        slot_row{"exact as a prefix", {{"abc", 1, both_anchored}}, "abcx", -1, 0, 0, 0, 0, 0, 0},
        slot_row{"start-anchored at the start", {{"ab", 1, start_anchored}}, "abc", -1, 1, 0, 1, 0,
                 0, 1},
        slot_row{"start-anchored later", {{"ab", 1, start_anchored}}, "cab", -1, 0, 0, 0, 0, 0, 0},
        slot_row{"end-anchored at the end", {{"bc", 1, end_anchored}}, "abc", -1, 1, 0, 0, 1, 0, 1},
        slot_row{"end-anchored earlier", {{"bc", 1, end_anchored}}, "bca", -1, 0, 0, 0, 0, 0, 0},
        slot_row{"start before end and substring",
                 {{"ab", 1, start_anchored}, {"cd", 2, end_anchored}, {"b", 3, 0}}, "abcd", -1, 1,
                 0, 1, 2, 3, 1},
        slot_row{"end before substring", {{"cd", 2, end_anchored}, {"b", 3, 0}}, "abcd", -1, 1, 0,
                 0, 2, 3, 2},
        slot_row{"all four slots",
                 {{"abcd", 1, both_anchored}, {"ab", 2, start_anchored}, {"cd", 3, end_anchored},
                  {"bc", 4, 0}},
                 "abcd", -1, 1, 1, 2, 3, 4, 1},
        // A '.'-ended pattern matches only where no further label follows,
        // unless the character after the next '.' is the digit 0.
        slot_row{"dot: nothing follows", {{"mail.", 1, 0}}, "mail.example", -1, 1, 0, 0, 0, 1, 1},
        slot_row{"dot: another dot follows", {{"mail.", 1, 0}}, "mail.example.com", -1, 0, 0, 0, 0,
                 0, 0},
        slot_row{"dot: digit 0 after the next dot", {{"mail.", 1, 0}}, "mail.example.0", -1, 1, 0,
                 0, 0, 1, 1},
        slot_row{"dot: next dot ends the text", {{"mail.", 1, 0}}, "mail.x.", -1, 0, 0, 0, 0, 0, 0},
        // The scan for the next '.' stops at the text length even when the
        // buffer goes on: ".0" past the end does not count.
        slot_row{"dot: scan bounded by the length", {{"mail.", 1, 0}}, "mail.x.0", 7, 0, 0, 0, 0, 0,
                 0},
        slot_row{"dot: next dot just past the length", {{"mail.", 1, 0}}, "mail.x.com", 6, 1, 0, 0,
                 0, 1, 1},
        slot_row{"dot rule only for unanchored", {{"mail.", 1, start_anchored}}, "mail.a.b", -1, 1,
                 0, 1, 0, 0, 1},
        slot_row{"empty text", {{"a", 1, 0}}, "", -1, 0, 0, 0, 0, 0, 0},
        slot_row{"bytes without a transition at the root", {{"b", 1, 0}}, "\xff" "a\x01" "b", -1,
                 1, 0, 0, 0, 1, 1}),
    [](const ::testing::TestParamInfo<slot_row> &param_info) {
        std::string name;
        for (const char *c = param_info.param.name; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(AutomatonSearch, RefusedSearchesAndCounters) {
    test_automaton automaton;
    ASSERT_EQ(automaton.add("ab", 1), 0);
    quon_automaton_text record{};
    quon_automaton_counters counters{};

    EXPECT_EQ(quon_automaton_match(nullptr, &record, nullptr), -1);
    EXPECT_EQ(quon_automaton_match(automaton.get(), nullptr, nullptr), -1);
    quon_automaton_get_counters(automaton.get(), &counters);
    EXPECT_EQ(counters.searches, 0u);

    // An open automaton refuses the search but counts it.
    EXPECT_EQ(automaton.search("ab", record), -1);
    quon_automaton_get_counters(automaton.get(), &counters);
    EXPECT_EQ(counters.searches, 1u);
    EXPECT_EQ(counters.matches, 0u);

    ASSERT_EQ(automaton.compile(), 0);
    EXPECT_EQ(automaton.compile(), 0) << "a second compilation is a no-op";
    EXPECT_EQ(quon_automaton_compile(nullptr), 0);
    quon_automaton_result result{};
    EXPECT_EQ(automaton.search("xaby", record, &result), 1);
    EXPECT_EQ(automaton.search("xa", record, &result), 0);
    // No result record: the slots still tell the caller what matched.
    EXPECT_EQ(automaton.search("ab", record, nullptr), 1);
    EXPECT_EQ(number_of(record.substring), 1u);
    record = quon_automaton_text{};
    record.text_length = 4; // no text
    EXPECT_EQ(quon_automaton_match(automaton.get(), &record, &result), -1);

    quon_automaton_get_counters(automaton.get(), &counters);
    EXPECT_EQ(counters.searches, 5u);
    EXPECT_EQ(counters.matches, 2u);
    quon_automaton_get_counters(nullptr, &counters);
    EXPECT_EQ(counters.searches, 0u);
    EXPECT_EQ(counters.matches, 0u);
}

TEST(AutomatonSearch, ClearsTheRecordBeforeTheText) {
    test_automaton automaton;
    ASSERT_EQ(automaton.add("zz", 1), 0);
    ASSERT_EQ(automaton.compile(), 0);
    const quon_automaton_match_entry stale{};
    quon_automaton_text record{};
    record.exact = record.start = record.end = record.substring = &stale;
    record.callback_scratch = &record;
    record.current_list = &stale;
    record.accepted_mask = ~0u;
    record.position = 9;
    record.list_count = 9;
    record.matched_positions = 9;
    record.text = "abc";
    record.text_length = 3;
    record.options = 0;
    EXPECT_EQ(quon_automaton_match(automaton.get(), &record, nullptr), 0);
    EXPECT_EQ(record.exact, nullptr);
    EXPECT_EQ(record.start, nullptr);
    EXPECT_EQ(record.end, nullptr);
    EXPECT_EQ(record.substring, nullptr);
    EXPECT_EQ(record.callback_scratch, nullptr);
    EXPECT_EQ(record.current_list, nullptr);
    EXPECT_EQ(record.accepted_mask, 0u);
    EXPECT_EQ(record.position, 0u);
    EXPECT_EQ(record.list_count, 0u);
    EXPECT_EQ(record.matched_positions, 0u);
    EXPECT_STREQ(record.text, "abc");
    EXPECT_EQ(record.text_length, 3u);
}

TEST(AutomatonSearch, CaseFoldingAndOtherCaseRetry) {
    test_automaton folded(nullptr, QUON_AUTOMATON_FOLD_CASE);
    ASSERT_EQ(folded.add("Example.COM", 1), 0);
    ASSERT_EQ(folded.compile(), 0);
    quon_automaton_text record{};
    EXPECT_EQ(folded.search("www.EXAMPLE.com", record), 1);
    ASSERT_NE(record.substring, nullptr);
    EXPECT_EQ(std::string(record.substring->text), "Example.COM") << "the text is kept as given";

    test_automaton plain;
    ASSERT_EQ(plain.add("abc", 1), 0);
    ASSERT_EQ(plain.compile(), 0);
    EXPECT_EQ(plain.search("xABC", record), 0);
    EXPECT_EQ(plain.search("xABC", record, nullptr, QUON_AUTOMATON_OPTION_OTHER_CASE), 1);
    EXPECT_EQ(plain.search("aBc", record, nullptr, QUON_AUTOMATON_OPTION_OTHER_CASE), 1);
    // Only ASCII letters have another case.
    EXPECT_EQ(plain.search("ab\x03", record, nullptr, QUON_AUTOMATON_OPTION_OTHER_CASE), 0);
}

TEST(AutomatonSearch, DebugOptionNeedsBothSwitches) {
    test_automaton automaton;
    ASSERT_EQ(automaton.add("a", 1), 0);
    ASSERT_EQ(automaton.compile(), 0);
    quon_automaton_text record{};

    EXPECT_EQ(quon_automaton_set_global_debug(7), 1);
    automaton.search("a", record, nullptr, QUON_AUTOMATON_OPTION_OTHER_CASE);
    EXPECT_EQ(record.options, QUON_AUTOMATON_OPTION_OTHER_CASE) << "automaton debug off";

    ASSERT_EQ(quon_automaton_set_name(automaton.get(), "dbg", 1), 0);
    automaton.search("a", record, nullptr, QUON_AUTOMATON_OPTION_OTHER_CASE);
    EXPECT_EQ(record.options, QUON_AUTOMATON_OPTION_DEBUG);

    EXPECT_EQ(quon_automaton_set_global_debug(0), 0);
    automaton.search("a", record, nullptr, QUON_AUTOMATON_OPTION_OTHER_CASE);
    EXPECT_EQ(record.options, QUON_AUTOMATON_OPTION_OTHER_CASE) << "global switch off";
}

// ---- Callbacks ---------------------------------------------------------------

struct callback_call {
    uint32_t position;
    uint32_t mask;
    uint16_t list_count;
    uint16_t matched_positions;
    std::vector<uint32_t> list_numbers;
};
std::vector<callback_call> calls;
int callback_return = 0;

int record_call(quon_automaton_text *search, quon_automaton_text *same,
                quon_automaton_result *result) {
    EXPECT_EQ(search, same);
    callback_call call{search->position, search->accepted_mask, search->list_count,
                       search->matched_positions, {}};
    for (uint16_t k = 0; k < search->list_count; ++k)
        call.list_numbers.push_back(search->current_list[k].payload.number);
    calls.push_back(call);
    if (result != nullptr && callback_return != 0)
        result->payload = search->current_list[0].payload;
    return callback_return;
}

TEST(AutomatonCallback, CalledAtEveryPositionWithAcceptedEntries) {
    test_automaton automaton(record_call);
    ASSERT_EQ(automaton.add("a", 1), 0);
    ASSERT_EQ(automaton.add("ab", 2), 0);
    ASSERT_EQ(automaton.add("b", 3, start_anchored), 0);
    ASSERT_EQ(automaton.compile(), 0);

    calls.clear();
    callback_return = 0;
    quon_automaton_text record{};
    EXPECT_EQ(automaton.search("abab", record), 1);
    // Position 2: "ab" and the inherited "b", which is start-anchored and so
    // refused (bit 1 clear).
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{1, 1}, {2, 1}, {3, 1}, {4, 1}};
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t k = 0; k < calls.size(); ++k) {
        EXPECT_EQ(calls[k].position, expected[k].first) << k;
        EXPECT_EQ(calls[k].mask, expected[k].second) << k;
        EXPECT_EQ(calls[k].matched_positions, k + 1) << k;
    }
    EXPECT_EQ(calls[1].list_numbers, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(record.matched_positions, 4u);
    EXPECT_EQ(number_of(record.substring), 2u) << "slots are filled with a callback too";

    // A text where the only candidate is refused: no call, result 0.
    calls.clear();
    EXPECT_EQ(automaton.search("xb", record), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(record.matched_positions, 0u);

    // Stopping at the first call.
    callback_return = 1;
    quon_automaton_result result{};
    EXPECT_EQ(automaton.search("zzabab", record, &result), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].position, 3u);
    EXPECT_EQ(result.payload.number, 1u);

    quon_automaton_counters counters{};
    quon_automaton_get_counters(automaton.get(), &counters);
    EXPECT_EQ(counters.searches, 3u);
    EXPECT_EQ(counters.matches, 2u);
    callback_return = 0;
}

TEST(AutomatonCallback, OnlyTheFirst31EntriesAreClassified) {
    test_automaton automaton(record_call);
    for (uint32_t n = 1; n <= 32; ++n)
        ASSERT_EQ(automaton.add(std::string(n, 'a'), n), 0);
    ASSERT_EQ(automaton.compile(), 0);

    calls.clear();
    callback_return = 0;
    quon_automaton_text record{};
    EXPECT_EQ(automaton.search(std::string(32, 'a'), record), 1);
    ASSERT_EQ(calls.size(), 32u);
    const callback_call &last = calls.back();
    EXPECT_EQ(last.list_count, 32u);
    EXPECT_EQ(last.mask, 0x7fffffffu);
    // Own pattern first, then the failure chain from the longest suffix down.
    EXPECT_EQ(last.list_numbers.front(), 32u);
    EXPECT_EQ(last.list_numbers[30], 2u);
    EXPECT_EQ(last.list_numbers.back(), 1u);
    // The entry accepted last at the last position is the 31st.
    EXPECT_EQ(number_of(record.substring), 2u);
    EXPECT_EQ(calls[30].mask, 0x7fffffffu);
    EXPECT_EQ(calls[29].mask, 0x3fffffffu);
}

// ---- Compilation: failure links, numbering and edge tables ----------------

const quon_automaton_node *child_of(const quon_automaton_node *node, char c) {
    const auto byte = static_cast<uint8_t>(c);
    if (node->kind & quon::automaton::kind_single_edge)
        return node->character == byte ? static_cast<const quon_automaton_node *>(node->edges)
                                       : nullptr;
    const auto *table = quon::automaton::table_of(node);
    for (uint16_t i = 0; i < table->count; ++i)
        if (table->characters[i] == byte)
            return table->children[i];
    return nullptr;
}

TEST(AutomatonCompile, RangeTableWithAHoleFollowsTheFailureLink) {
    test_automaton automaton;
    for (const char *text : {"xa", "xb", "xd", "c"})
        ASSERT_EQ(automaton.add(text, static_cast<uint32_t>(text[1] != 0 ? text[1] : 'c')), 0);
    ASSERT_EQ(automaton.compile(), 0);

    const quon_automaton_node *x = child_of(automaton.get()->root, 'x');
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(x->kind & quon::automaton::kind_range);
    const auto *table = quon::automaton::table_of(x);
    ASSERT_EQ(table->count, 4u);
    EXPECT_EQ(x->character, 'a');
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(table->characters), 4), "abcd");
    EXPECT_EQ(x->characters, table->characters);
    EXPECT_NE(table->children[0], nullptr);
    EXPECT_NE(table->children[1], nullptr);
    EXPECT_EQ(table->children[2], nullptr);
    EXPECT_NE(table->children[3], nullptr);
    EXPECT_EQ(table->present[3], 0xbu << 1) << "only real characters are present";

    quon_automaton_text record{};
    EXPECT_EQ(automaton.search("xc", record), 1);
    EXPECT_EQ(number_of(record.substring), static_cast<uint32_t>('c'));
    EXPECT_EQ(automaton.search("xd", record), 1);
    EXPECT_EQ(number_of(record.substring), static_cast<uint32_t>('d'));
}

TEST(AutomatonCompile, EdgeTableLayouts) {
    struct row {
        const char *name;
        std::string characters; // edges of the node under test
        bool at_root;
        unsigned features;
        bool range;
        unsigned count;
        unsigned capacity;
    };
    // 129 edges 0x01..0x81 give a table of capacity 136; one more edge far
    // above them decides between growing and staying sparse.
    std::string wide;
    for (int c = 1; c <= 129; ++c)
        wide += static_cast<char>(c);
    const row rows[] = {
        {"no holes", "abc", false, 0, true, 3, 8},
        {"holes within the capacity", "abd", false, 0, true, 4, 8},
        {"wide and sparse", "az", false, 0, false, 2, 8},
        {"just under the sparse limit: grown", "aw", false, 0, true, 23, 23},
        {"at the sparse limit", "ax", false, 0, false, 2, 8},
        {"grown past the first capacity", "acegikmoqs", false, 0, true, 19, 19},
        {"root always ranges", "az", true, 0, true, 26, 26},
        {"root may stay sparse", "az", true, QUON_AUTOMATON_SPARSE_ROOT, false, 2, 8},
        {"whole byte range at the root", "\x01\xff", true, 0, true, 255, 255},
        // Width 155: the slack is (154 / 8 = 19) rounded up to 24, not 16.
        {"slack grows with the span", wide + '\x9b', false, 0, true, 155, 155},
        {"beyond the wider slack", wide + '\xa1', false, 0, false, 130, 136},
    };
    for (const row &r : rows) {
        test_automaton automaton(nullptr, r.features);
        for (char c : r.characters)
            ASSERT_EQ(automaton.add(r.at_root ? std::string(1, c) : std::string("q") + c, 1), 0)
                << r.name;
        ASSERT_EQ(automaton.compile(), 0) << r.name;
        const quon_automaton_node *node =
            r.at_root ? automaton.get()->root : child_of(automaton.get()->root, 'q');
        ASSERT_NE(node, nullptr) << r.name;
        const auto *table = quon::automaton::table_of(node);
        EXPECT_EQ((node->kind & quon::automaton::kind_range) != 0, r.range) << r.name;
        EXPECT_EQ(table->count, r.count) << r.name;
        EXPECT_EQ(table->capacity, r.capacity) << r.name;
        EXPECT_EQ(node->characters, table->characters) << r.name;
        const uint32_t sparse = r.range ? 0 : 1;
        EXPECT_EQ(automaton.get()->sparse_nodes, sparse) << r.name;

        // Every edge is still found, and nothing between them.
        quon_automaton_text record{};
        const std::string prefix = r.at_root ? "" : "q";
        for (char c : r.characters)
            EXPECT_EQ(automaton.search(prefix + c, record), 1) << r.name << " " << int(c);
        EXPECT_EQ(automaton.search(prefix + "b", record), r.characters.find('b') != std::string::npos)
            << r.name;
    }
}

TEST(AutomatonCompile, FailureLinksAndNumbering) {
    test_automaton automaton;
    for (const char *text : {"abcd", "bc", "c", "bcx"})
        ASSERT_EQ(automaton.add(text, 1), 0);
    ASSERT_EQ(automaton.compile(), 0);
    const quon_automaton_node *root = automaton.get()->root;
    const auto *a = child_of(root, 'a');
    const auto *ab = child_of(a, 'b');
    const auto *abc = child_of(ab, 'c');
    const auto *abcd = child_of(abc, 'd');
    const auto *b = child_of(root, 'b');
    const auto *bc = child_of(b, 'c');
    const auto *c = child_of(root, 'c');
    EXPECT_EQ(root->failure, nullptr);
    EXPECT_EQ(a->failure, root);
    EXPECT_EQ(ab->failure, b);
    EXPECT_EQ(abc->failure, bc);
    EXPECT_EQ(abcd->failure, root);
    EXPECT_EQ(bc->failure, c);
    // Pre-order numbering over the sorted root table: root, a, ab, abc, abcd,
    // b, bc, bcx, c.
    EXPECT_EQ(root->id, 1u);
    EXPECT_EQ(abcd->id, 5u);
    EXPECT_EQ(bc->id, 7u);
    EXPECT_EQ(c->id, 9u);
    // "abc" inherits "bc" and then "c" although it ends no pattern itself.
    ASSERT_NE(abc->matches, nullptr);
    ASSERT_EQ(abc->matches->count, 2u);
    EXPECT_STREQ(abc->matches->entries[0].text, "bc");
    EXPECT_EQ(abc->matches->entries[0].inherited, 1u);
    EXPECT_STREQ(abc->matches->entries[1].text, "c");
    EXPECT_TRUE(abc->kind & quon::automaton::kind_matches);
    EXPECT_EQ(automaton.get()->single_edge_nodes, 5u); // a, ab, abc, b, bc
    EXPECT_EQ(automaton.get()->range_nodes, 1u);
    EXPECT_EQ(automaton.get()->sparse_nodes, 0u);
}

// ---- Traversal ---------------------------------------------------------------

struct walk_log {
    std::vector<std::string> events;
    uint32_t stop_at = 0;
};

int log_node(quon_automaton *, quon_automaton_node *node, int position, void *user) {
    auto *log = static_cast<walk_log *>(user);
    log->events.push_back("n" + std::to_string(node->id) + "@" + std::to_string(position));
    return node->id == log->stop_at ? 7 : 0;
}

void log_edge(quon_automaton *, quon_automaton_node *parent, quon_automaton_node *child, int index,
              void *user, quon_automaton_node_fn node_fn) {
    auto *log = static_cast<walk_log *>(user);
    EXPECT_EQ(node_fn, &log_node);
    log->events.push_back("e" + std::to_string(parent->id) + ">" + std::to_string(child->id) + "#" +
                          std::to_string(index));
}

TEST(AutomatonTraverse, VisitOrderAndStop) {
    test_automaton automaton;
    for (const char *text : {"ab", "ac", "d"})
        ASSERT_EQ(automaton.add(text, 1), 0);
    ASSERT_EQ(automaton.compile(), 0);

    walk_log log;
    EXPECT_EQ(quon_automaton_traverse(automaton.get(), log_node, log_edge, &log), 0);
    // Root range table a..d has holes for b and c, which are skipped; the
    // second call for a table node carries its entry count.
    const std::vector<std::string> expected = {"n1@0", "e1>2#0", "n2@0", "e2>3#0", "n3@0",
                                               "e2>4#1", "n4@0", "n2@2", "e1>5#3", "n5@0", "n1@4"};
    EXPECT_EQ(log.events, expected);

    walk_log stopping;
    stopping.stop_at = 3;
    EXPECT_EQ(quon_automaton_traverse(automaton.get(), log_node, nullptr, &stopping), 7);
    EXPECT_EQ(stopping.events.back(), "n3@0");
    EXPECT_EQ(quon_automaton_traverse(nullptr, log_node, nullptr, &stopping), 0);
    EXPECT_EQ(quon_automaton_traverse(automaton.get(), nullptr, nullptr, nullptr), 0);
}

// ---- Release -------------------------------------------------------------------

quon_automaton_pattern heap_pattern(const char *text, uint32_t number) {
    quon_automaton_pattern pattern{};
    pattern.text = quon_duplicate_string(text);
    pattern.length = static_cast<uint16_t>(std::strlen(text));
    pattern.payload.number = number;
    return pattern;
}

TEST(AutomatonRelease, ReopenKeepsNameFeaturesAndCounters) {
    quon_automaton *automaton = quon_automaton_create(nullptr);
    ASSERT_NE(automaton, nullptr);
    ASSERT_EQ(quon_automaton_set_features(automaton, QUON_AUTOMATON_FOLD_CASE), 0);
    ASSERT_EQ(quon_automaton_set_name(automaton, "host", 0), 0);
    for (const char *text : {"alpha", "beta", "alp"}) {
        quon_automaton_pattern pattern = heap_pattern(text, 1);
        ASSERT_EQ(quon_automaton_add_pattern(automaton, &pattern), 0);
    }
    ASSERT_EQ(quon_automaton_compile(automaton), 0);
    quon_automaton_text record{};
    record.text = "ALPHA";
    record.text_length = 5;
    ASSERT_EQ(quon_automaton_match(automaton, &record, nullptr), 1);

    // Reopen: texts are freed with the nodes (the sanitizer build checks).
    quon_automaton_release(automaton, QUON_AUTOMATON_RELEASE_REOPEN);
    EXPECT_EQ(automaton->open, 1u);
    EXPECT_EQ(automaton->node_count, 0u);
    EXPECT_EQ(automaton->pattern_count, 0u);
    EXPECT_EQ(automaton->longest_pattern, 0u);
    EXPECT_EQ(automaton->root->edges, nullptr);
    EXPECT_EQ(automaton->root->kind, quon::automaton::kind_root);
    EXPECT_STREQ(automaton->name, "host");
    EXPECT_EQ(automaton->features, quon::automaton::feature_fold_case);
    EXPECT_EQ(quon_automaton_match(automaton, &record, nullptr), -1);

    for (const char *text : {"gamma", "Alpha"}) {
        quon_automaton_pattern pattern = heap_pattern(text, 2);
        ASSERT_EQ(quon_automaton_add_pattern(automaton, &pattern), 0);
    }
    ASSERT_EQ(quon_automaton_compile(automaton), 0);
    record.text = "xbetax";
    record.text_length = 6;
    EXPECT_EQ(quon_automaton_match(automaton, &record, nullptr), 0);
    record.text = "ALPHA";
    record.text_length = 5;
    EXPECT_EQ(quon_automaton_match(automaton, &record, nullptr), 1);
    EXPECT_STREQ(record.substring->text, "Alpha");

    quon_automaton_counters counters{};
    quon_automaton_get_counters(automaton, &counters);
    EXPECT_EQ(counters.searches, 4u);
    EXPECT_EQ(counters.matches, 2u);

    // Inherited copies share the own entries' texts; each is freed once.
    quon_automaton_release(automaton, QUON_AUTOMATON_RELEASE_WITH_TEXTS);
    quon_automaton_release(nullptr, QUON_AUTOMATON_RELEASE_WITH_TEXTS);
}

// ---- Dump -------------------------------------------------------------------------

std::string dump_text(quon_automaton *automaton) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    quon_automaton_dump(automaton, stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::string trailer_line(const std::string &dump) {
    const size_t begin = dump.find("\n mem size ");
    return dump.substr(begin + 1, dump.find('\n', begin + 1) - begin);
}

TEST(AutomatonDump, Format) {
    test_automaton automaton;
    // Payload bits 15 and 14 show as '^' and '$' around the text.
    ASSERT_EQ(automaton.add("he", 1 | 0x8000), 0);
    ASSERT_EQ(automaton.add("she", 2 | 0x4000), 0);
    ASSERT_EQ(automaton.add("hx", 3), 0);

    const std::string open = dump_text(automaton.get());
    EXPECT_EQ(open.substr(0, open.find('\n') + 1), "---DUMP- all nodes 6 - max strlen 3 -open---\n");

    ASSERT_EQ(automaton.compile(), 0);
    // Root: range table h..s (grown to 12 entries); h: range table e..x (20
    // entries); s -> h -> e single edges. Pre-order numbers: root 1, h 2,
    // he 3, hx 4, s 5, sh 6, she 7.
    std::string expected = "---DUMP- all nodes 6 - max strlen 3 -ready---\n"
                           "0001:  d:0 + RANGE\n";
    for (int i = 0; i < 12; ++i) {
        const char c = static_cast<char>('h' + i);
        const int id = c == 'h' ? 2 : c == 's' ? 5 : -1;
        expected += "  " + std::to_string(i) + ": \"" + c + "\" -> " + std::to_string(id) + "\n";
    }
    expected += "0002:  failure 0001: d:1 + RANGE\n";
    for (int i = 0; i < 20; ++i) {
        const char c = static_cast<char>('e' + i);
        const int id = c == 'e' ? 3 : c == 'x' ? 4 : -1;
        expected += "  " + std::to_string(i) + ": \"" + c + "\" -> " + std::to_string(id) + "\n";
    }
    expected += "0003:  failure 0001: d:2 -\n"
                "'he' N:1{1 ^he }\n"
                "0004:  failure 0001: d:2 -\n"
                "'hx' N:1{3  hx }\n"
                "0005:  failure 0001: d:1 + 'h' next->6\n"
                "0006:  failure 0002: d:2 + 'e' next->7\n"
                "0007:  failure 0003: d:3 -\n"
                "'she' N:2{2  she$, 1 ^he }\n"
                "---\n";
    const std::string dump = dump_text(automaton.get());
    EXPECT_EQ(dump.substr(0, expected.size()), expected);
    EXPECT_NE(trailer_line(dump).find("node one char 2, <=8c 0, >8c 2, range 2\n"),
              std::string::npos)
        << trailer_line(dump);
    EXPECT_EQ(dump.substr(dump.size() - 13), "---DUMP-END-\n");
}

TEST(AutomatonDump, LongMatchLineStopsAtItsBuffer) {
    test_automaton automaton;
    std::string text;
    for (uint32_t n = 1; n <= 12; ++n) {
        text = std::string(n * 20, 'k');
        ASSERT_EQ(automaton.add(text, n), 0);
    }
    ASSERT_EQ(automaton.compile(), 0);
    const std::string dump = dump_text(automaton.get());
    const size_t begin = dump.find("'" + std::string(100, 'k') + "' N:12{12  ");
    ASSERT_NE(begin, std::string::npos);
    const std::string line = dump.substr(begin, dump.find('\n', begin) - begin);
    EXPECT_EQ(line.size(), 511u + 1u) << "511 characters of the buffer and the closing brace";
    EXPECT_EQ(line.back(), '}');
}

} // namespace
