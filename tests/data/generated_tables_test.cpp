// The generated data tables as the library code includes them: what the
// compiler sees must hold the invariants the generators check on the text.

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace {

struct category_host_row {
    const char *host;
    uint32_t category;
    uint32_t breed;
};

constexpr category_host_row category_hosts[] = {
#include "quon/core/category_hosts.inc"
};

constexpr char common_trigrams[][4] = {
#include "quon/core/common_trigrams.inc"
};
static_assert(std::size(common_trigrams) == 10048);

constexpr uint32_t conn_check = 30;
constexpr uint32_t advertisement = 101;

bool is_lower_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

TEST(CategoryHosts, RowsAreDistinctLowerCaseHostsWithNamedCategoriesAndBreeds) {
    std::set<std::string_view> seen;
    for (const category_host_row &row : category_hosts) {
        const std::string_view host = row.host;
        SCOPED_TRACE(row.host);
        EXPECT_TRUE(seen.insert(host).second);
        ASSERT_FALSE(host.empty());
        EXPECT_NE(host.find('.'), std::string_view::npos);
        for (char c : host)
            EXPECT_TRUE(is_lower_host_char(c)) << c;
        EXPECT_GE(row.category, 1u);
        EXPECT_LE(row.category, 163u);
        EXPECT_FALSE(row.category >= 20 && row.category <= 24);  // user categories
        EXPECT_FALSE(row.category >= 35 && row.category <= 98);  // no name
        EXPECT_LE(row.breed, 7u);
    }
    EXPECT_LE(std::size(category_hosts), 254u);
}

TEST(CategoryHosts, AdvertisementAndConnectivityChecksCarryTheirBreeds) {
    int advertisements = 0;
    int checks = 0;
    bool apple_check = false;
    for (const category_host_row &row : category_hosts) {
        if (row.category == advertisement) {
            ++advertisements;
            EXPECT_EQ(row.breed, 7u) << row.host;  // Tracker_Ads
        }
        if (row.category == conn_check) {
            ++checks;
            EXPECT_EQ(row.breed, 1u) << row.host;  // Safe
            apple_check |= std::string_view(row.host) == "captive.apple.com";
        }
    }
    EXPECT_EQ(advertisements, 72);
    EXPECT_EQ(checks, 5);
    EXPECT_TRUE(apple_check);
}

size_t trigram_index(std::string_view trigram) {
    size_t index = 0;
    for (char c : trigram)
        index = index * 26 + static_cast<size_t>(c - 'a');
    return index;
}

TEST(CommonTrigrams, AreDistinctLowerCaseTrigramsWithTheFixedOnesFirst) {
    const char *const first[] = {"the", "and", "ing", "ent", "ion", "her", "for",
                                 "tha", "nth", "int", "ere", "tio", "ter", "est",
                                 "ers", "ati", "hat", "ate", "all", "eth"};
    for (size_t i = 0; i < std::size(first); ++i)
        EXPECT_STREQ(common_trigrams[i], first[i]) << i;

    std::bitset<26 * 26 * 26> set;
    for (const auto &trigram : common_trigrams) {
        const std::string_view text = trigram;
        ASSERT_EQ(text.size(), 3u) << text;
        for (char c : text)
            ASSERT_TRUE(c >= 'a' && c <= 'z') << text;
        EXPECT_FALSE(set.test(trigram_index(text))) << "repeated " << text;
        set.set(trigram_index(text));
    }
    EXPECT_EQ(set.count(), 10048u);
    // The tail holds trigrams seen once in the corpus; "qqq" never occurs.
    for (const char *member : {"the", "eth", "mlw", "mmj", "mmn"})
        EXPECT_TRUE(set.test(trigram_index(member))) << member;
    EXPECT_FALSE(set.test(trigram_index("qqq")));
}

} // namespace
