// Generated-name checks on crafted host names and URLs, the category of a
// flow's addresses with the malware-host risk, and the small text helpers.
// Each name row sits on one side of one rule; its neighbour row, a letter
// or a digit away, sits on the other side.

#include "quon/core/quon.h"
#include "risk_support.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace {

using risk_test::Flow;
using risk_test::risks_of;

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using ModulePtr = std::unique_ptr<quon_module, ModuleDeleter>;

struct NameRow {
    const char *name;
    bool many_labels_rule;
    bool generated;
    const char *why;
};

// Without a suffix list the registrable domain is the name itself, so these
// rows see exactly the text given.
const NameRow name_rows[] = {
    // What is never checked.
    {"10.20.30.40", true, false, "an address as the system prints it"},
    {"xkqjzcdm.com", true, true, "the base of the exclusions below"},
    {"xkqjzcdm.local", true, false, ".local"},
    {"xkqjzcdm.lan", true, false, ".lan"},
    {"xkqjzcdm.lam", true, true, "not .lan"},
    {"xkqjzcdm.home", true, false, ".home"},
    {"xkqjzcdm.ip6.arpa", true, false, "ip6.arpa"},
    {"xkqjzcdm.ip6.arpb", true, true, "not ip6.arpa"},
    {"xkqj-zcdm.com", true, false, "a '-'"},
    {"xkqj--zcdm.com", true, false, "\"--\""},
    {"xkqj_zcdm.com", true, false, "a '_'"},
    // The first pass.
    {"q1w2qqqqqq34.com", true, false, "two digits before a dot among the first three digits"},
    {"q1w2e3qqqqqq45.com", true, true, "two digits before a dot as the fourth and fifth"},
    {"www.1.2.3.4.5.6.7", true, false, "\"www.\" dropped: five dots are left"},
    {"wwx.1.2.3.4.5.6.7", true, true, "seven dots, a first label with letters"},
    {"www.q.qq", true, false, "a rest of four characters"},
    {"qqqqqqqq", true, false, "no dot"},
    {"qqqqqqqq.x", true, true, "a run of eight"},
    {"a.b.c.d.e.f.g", true, true, "six dots"},
    {"a.b.c.d.e.f.g", false, false, "six dots, the many-labels rule off"},
    {"a.b.c.d.e.fg", true, false, "five dots"},
    {"1.b.c.d.e.f.g", true, false, "six dots, a first label of digits"},
    {"mooooon.com", true, false, "a run of five"},
    {"moooooon.com", true, true, "a run of six"},
    {"bazzzzzzzar.com", true, true, "seven identical letters"},
    {"thequickbrownfoxju.comm", true, false, "a stretch of 18, a final run of 2"},
    {"thequickbrownfoxjum.comm", true, true, "a stretch of 19, a final run of 2"},
    {"thequickbrownfoxjum.com", true, false, "a stretch of 19, no final run, no digits"},
    {"thequick2brownfoxjum.com", true, false, "a stretch of 20 with one digit"},
    {"thequick2brownfox3jum.com", true, true, "a stretch of 21 with two digits"},
    {"12thequickbrownfoxju.com", true, true, "20 characters that start with two digits"},
    // Labels ending in "cdn" are left out of the n-gram pass unless long.
    {"xkqjzcdn.com", true, false, "an 8-letter label ending in cdn: nothing tested"},
    {"xkqjzvbcdn.com", true, true, "a 10-letter label ending in cdn is tested"},
    // The decision. Common pairs B, rare pairs R, tested trigrams T,
    // common trigrams M, their vowels W, first-pass vowels V and digits G.
    {"28xbqj1w.net", true, true, "no common pair (B 0)"},
    {"28xrqj1w.net", true, false, "B 1, R 1, T 2: the starting no stands"},
    {"mzscopes.io", true, true, "R 2 over B 3"},
    {"mnscopes.io", true, false, "R 0, T 2"},
    {"mnscoqes.io", true, true, "T 4 and M 1: T / 2 exceeds M"},
    {"gkjafljp.io", true, false, "M - 1 at most W"},
    {"09px2n3vlo9t0b.io", true, true, "six digits and a rare pair"},
    {"u9px2n3vlo9t0b.io", true, false, "five digits and one rare pair"},
    {"ltwvu.lsfbad.net", true, true, "two dots, no dash, a rare pair"},
    {"ltbvu.lsfbad.net", true, false, "two dots, no rare pair"},
    {"skacedjklfjrq.net", true, true, "17 characters: the starting value is M - 1 > W"},
    {"skacedjklfjr.net", true, false, "16 characters: the starting value is no"},
    {"nbn4sgslo7s0ngp2.com", true, true, "M - 1 > W (2 - 1 > 0)"},
    {"xbn4sgslo7s0ngp2.com", true, false, "M - 1 = W (2 - 1 = 1)"},
    {"2ebif7vthgg3c.org", true, true, "few vowels and few trigrams: yes from the start"},
    {"aebif7vthgg3c.org", true, false, "one vowel more: V x 4 reaches N - D"},
    {"fwgnrw.cz", true, true, "no vowel at all and three trigrams"},
    {"fwgnrw.ca", true, false, "one vowel"},
    {"nbn4sgslo700ngp2.com", true, false, "a run of three digits in the first label"},
    {"281bqj1w.net", true, false, "a run of three digits in the first label"},
};

TEST(HostDga, CraftedNames) {
    ModulePtr module(quon_create_module(nullptr));
    ASSERT_TRUE(module);
    for (const NameRow &row : name_rows) {
        EXPECT_EQ(quon_check_host_dga(module.get(), nullptr, row.name, row.many_labels_rule,
                                      false, false),
                  row.generated)
            << row.name << ": " << row.why;
    }
}

TEST(HostDga, FlowGetsTheRiskWithTheName) {
    ModulePtr module(quon_create_module(nullptr));
    Flow flow;
    EXPECT_TRUE(quon_check_host_dga(module.get(), flow.get(), "xkqjzcdm.com", true, false, false));
    EXPECT_EQ(risks_of(flow.flow), (std::map<uint32_t, std::string>{
                                       {QUON_SUSPICIOUS_DGA_DOMAIN, "xkqjzcdm.com"}}));

    Flow plain;
    EXPECT_FALSE(quon_check_host_dga(module.get(), plain.get(), "example.com", true, false, false));
    EXPECT_EQ(plain->risk, 0u);
}

TEST(HostDga, SkippedChecks) {
    ModulePtr module(quon_create_module(nullptr));
    // A flow that already has a master protocol is not checked.
    Flow with_master;
    with_master->master_protocol = QUON_PROTO_DNS;
    EXPECT_FALSE(
        quon_check_host_dga(module.get(), with_master.get(), "xkqjzcdm.com", true, false, false));
    EXPECT_EQ(with_master->risk, 0u);
    // Nor is one the caller skips.
    Flow flow;
    EXPECT_FALSE(quon_check_host_dga(module.get(), flow.get(), "xkqjzcdm.com", true, false, true));
    EXPECT_EQ(flow->risk, 0u);
    EXPECT_FALSE(quon_check_host_dga(module.get(), nullptr, nullptr, true, false, false));
    EXPECT_FALSE(quon_check_host_dga(nullptr, nullptr, "xkqjzcdm.com", true, false, false));
}

TEST(HostDga, HostListNamesWhenAsked) {
    risk_test::Module module([](quon_module *fresh) {
        char rule[] = "host:xkqjzcdm.com@GeneratedButKnown";
        quon_apply_protocol_rule(fresh, rule);
    });
    ASSERT_TRUE(module.ready());
    EXPECT_TRUE(quon_check_host_dga(module.get(), nullptr, "xkqjzcdm.com", true, false, false));
    EXPECT_FALSE(quon_check_host_dga(module.get(), nullptr, "xkqjzcdm.com", true, true, false));
    EXPECT_TRUE(quon_check_host_dga(module.get(), nullptr, "xkqjzcdq.com", true, true, false));
}

TEST(HostDga, RegistrableDomainIsChecked) {
    const std::string list =
        zolt_test::source_dir() + "/../data/short_string_model/public_suffix_list.dat";
    ModulePtr module(quon_create_module(nullptr));
    ASSERT_EQ(quon_load_suffix_list(module.get(), list.c_str()), 0);
    // Only the label before the public suffix counts: a generated-looking
    // service label under a plain domain is not flagged, and a registrable
    // domain of one label (its own suffix) never is.
    EXPECT_TRUE(quon_check_host_dga(module.get(), nullptr, "xkqjzcdm.com", true, false, false));
    EXPECT_TRUE(quon_check_host_dga(module.get(), nullptr, "www.xkqjzcdm.co.uk", true, false,
                                    false));
    EXPECT_FALSE(quon_check_host_dga(module.get(), nullptr, "xkqjzcdm.example.com", true, false,
                                     false));
    EXPECT_FALSE(quon_check_host_dga(module.get(), nullptr, "xkqjzcdmxkqjzcdm", true, false,
                                     false));
    EXPECT_FALSE(quon_check_host_dga(module.get(), nullptr, "printer-xkqjzcdm.local", true, false,
                                     false));
}

struct UrlRow {
    const char *url;
    bool generated;
    const char *why;
};

const UrlRow url_rows[] = {
    {"www.example.test/kjxmqwzv1234bb", false, "a token of 14 characters is never examined"},
    {"www.example.test/kjxmqwzv1234bbc", true, "15 characters, eleven letters, no vowel"},
    {"www.example.test/kjxmqwzv1234bbc.js", true, "the extension is cut"},
    {"www.example.test/a/kjxmqwzv1234bbc/index", true,
     "a dotless last segment does not cut the path at the host's dot"},
    {"www.example.test/search?q=kjxmqwzv1234bbc", false, "the query is not examined"},
    {"www.example.test/objects/3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6d7e8f901", false,
     "an object hash"},
    {"www.example.test/objects/3F2A9C0D1E4B5A6978C0D1E2F3A4B5C6D7E8F901", false,
     "an object hash in upper case"},
    {"www.example.test/dl/Zx8qPw3LmN7vRt2K.bin", true, "a random token"},
    {"www.example.test/release-2024-11-final-build", false, "words and numbers"},
    {"www.example.test/v2a3f4b5c6d7e8f9a0", false, "one non-hex letter"},
    {"www.example.test/2024kjxmqwzvbcd", false, "a year before letters only"},
    {"www.example.test/2024kjxmqwzvbc1", true, "a digit after the letters"},
    {"www.example.test/aeiouzzzzzzz123", false, "vowels and a run of seven z"},
    {"www.example.test/aeiouzzzzzzzz12", true, "vowels and a run of eight z"},
    {"www.example.test/a3f4b5c6d7e8-zz-f9a0b1c2", false, "a short part of letters only"},
    {"", false, "nothing"},
};

TEST(UrlDga, Tokens) {
    ModulePtr module(quon_create_module(nullptr));
    for (const UrlRow &row : url_rows)
        EXPECT_EQ(quon_check_url_dga(module.get(), nullptr, row.url), row.generated)
            << row.url << ": " << row.why;
}

TEST(UrlDga, FlowGetsTheRiskWithTheUrl) {
    ModulePtr module(quon_create_module(nullptr));
    Flow flow;
    const char *url = "www.example.test/dl/Zx8qPw3LmN7vRt2K.bin";
    EXPECT_TRUE(quon_check_url_dga(module.get(), flow.get(), url));
    EXPECT_EQ(risks_of(flow.flow),
              (std::map<uint32_t, std::string>{
                  {QUON_SUSPICIOUS_DGA_DOMAIN,
                   "Possible DGA pattern in URL path [www.example.test/dl/Zx8qPw3LmN7vRt2K.bin]"}}));
}

TEST(HostChecks, Vowels) {
    for (char c = 0; c < 127; ++c)
        EXPECT_EQ(quon_is_vowel(c), c != 0 && std::strchr("aeiouxy", c) != nullptr)
            << static_cast<int>(c);
}

// The category of a flow's addresses.
class AddressCategories : public ::testing::Test {
  protected:
    void SetUp() override {
        module_.reset(quon_create_module(nullptr));
        ASSERT_TRUE(module_);
        add("10.0.0.1", 27, &client_tag_);
        add("10.0.0.2", 100, &malware_tag_);
        add("0.0.0.0/32", 27, &client_tag_);
        add("[2001:db8::1]", 27, &client_tag_);
        add("[2001:db8::2]", 100, &malware_tag_);
    }
    void add(const char *text, uint32_t category, int *tag) {
        ASSERT_EQ(quon_add_category_address(module_.get(), text, category, tag), 0) << text;
    }
    static uint32_t host_order(const char *text) {
        in_addr address{};
        inet_pton(AF_INET, text, &address);
        return ntohl(address.s_addr);
    }
    static quon_classification http_pair() {
        quon_classification out{};
        out.app = QUON_PROTO_HTTP;
        out.ip_category_data = &out; // must be cleared
        return out;
    }

    ModulePtr module_;
    int client_tag_ = 0;
    int malware_tag_ = 0;
};

TEST_F(AddressCategories, Ipv4) {
    ASSERT_EQ(quon_enable_loaded_categories(module_.get()), 0);
    struct Row {
        const char *client;
        const char *server;
        bool found;
        uint32_t category;
        const int *data;
        bool malware_risk;
    };
    const Row rows[] = {
        {"10.0.0.1", "10.0.0.9", true, 27, &client_tag_, false},
        {"10.0.0.9", "10.0.0.2", true, 100, &malware_tag_, true},
        // The client's entry comes first, and a client in Malware is no
        // contact with a malware host.
        {"10.0.0.2", "10.0.0.1", true, 100, &malware_tag_, false},
        {"10.0.0.1", "10.0.0.2", true, 27, &client_tag_, false},
        // A zero client is not looked up.
        {"0.0.0.0", "10.0.0.2", true, 100, &malware_tag_, true},
        {"10.0.0.9", "0.0.0.0", false, 5, nullptr, false},
        {"10.0.0.8", "10.0.0.9", false, 5, nullptr, false},
    };
    for (const Row &row : rows) {
        Flow flow;
        quon_classification out = http_pair();
        EXPECT_EQ(quon_lookup_ip_category(module_.get(), flow.get(), host_order(row.client),
                                          host_order(row.server), &out),
                  row.found)
            << row.client << " " << row.server;
        EXPECT_EQ(out.category, row.category) << row.client << " " << row.server;
        EXPECT_EQ(out.ip_category_data, row.data) << row.client << " " << row.server;
        const auto expected = row.malware_risk
                                  ? std::map<uint32_t, std::string>{{QUON_MALWARE_HOST_CONTACTED,
                                                                     "Client contacted malware host"}}
                                  : std::map<uint32_t, std::string>{};
        EXPECT_EQ(risks_of(flow.flow), expected) << row.client << " " << row.server;
    }
}

TEST_F(AddressCategories, Ipv6) {
    ASSERT_EQ(quon_enable_loaded_categories(module_.get()), 0);
    uint8_t client[16];
    uint8_t server[16];
    uint8_t other[16];
    inet_pton(AF_INET6, "2001:db8::1", client);
    inet_pton(AF_INET6, "2001:db8::2", server);
    inet_pton(AF_INET6, "2001:db8::9", other);

    Flow flow;
    quon_classification out = http_pair();
    EXPECT_TRUE(quon_lookup_ipv6_category(module_.get(), flow.get(), other, server, &out));
    EXPECT_EQ(out.category, 100u);
    EXPECT_EQ(out.ip_category_data, &malware_tag_);
    EXPECT_TRUE(quon_has_risk(flow.get(), QUON_MALWARE_HOST_CONTACTED));

    Flow client_flow;
    out = http_pair();
    EXPECT_TRUE(quon_lookup_ipv6_category(module_.get(), client_flow.get(), server, client, &out));
    EXPECT_EQ(out.category, 100u);
    EXPECT_EQ(client_flow->risk, 0u);

    out = http_pair();
    EXPECT_FALSE(quon_lookup_ipv6_category(module_.get(), flow.get(), other, other, &out));
    EXPECT_EQ(out.category, 5u);
    EXPECT_EQ(out.ip_category_data, nullptr);
}

TEST_F(AddressCategories, NothingBeforeSwitchIn) {
    Flow flow;
    quon_classification out = http_pair();
    EXPECT_FALSE(quon_lookup_ip_category(module_.get(), flow.get(), host_order("10.0.0.9"),
                                         host_order("10.0.0.2"), &out));
    EXPECT_EQ(out.ip_category_data, nullptr);
    EXPECT_EQ(out.category, 5u);
    EXPECT_EQ(flow->risk, 0u);
}

struct FindRow {
    const char *text;
    size_t text_length; // bytes of text, NULs included
    const char *needle;
    size_t max;
    int at;        // offset of the case-sensitive hit, -1 none
    int at_nocase; // offset of the case-insensitive hit, -1 none
};

const FindRow find_rows[] = {
    {"abcdef", 6, "cde", 5, 2, 2},          // the needle ends at the bound
    {"abcdef", 6, "cde", 4, -1, -1},        // the needle crosses it
    {"abcdef", 6, "", 3, 0, 0},             // an empty needle
    {"abCDef", 6, "cDe", 6, -1, 2},         // letter case
    {"ab\0cdef", 7, "cd", 7, -1, -1},       // the text ends at its NUL
    {"xxabab", 6, "ab", 6, 2, 2},           // the first of two
    {"ABC", 3, "abcd", 10, -1, -1},         // a needle longer than the text
    {"[\\]^_`", 6, "{|}", 6, -1, -1},       // only letters fold
};

TEST(TextHelpers, BoundedFinds) {
    for (const FindRow &row : find_rows) {
        const std::string text(row.text, row.text_length);
        const char *hit = quon_find_bounded(text.c_str(), row.needle, row.max);
        const char *hit_nocase = quon_find_bounded_nocase(text.c_str(), row.needle, row.max);
        EXPECT_EQ(hit ? hit - text.c_str() : -1, row.at) << row.text << " / " << row.needle;
        EXPECT_EQ(hit_nocase ? hit_nocase - text.c_str() : -1, row.at_nocase)
            << row.text << " / " << row.needle;
    }
    EXPECT_EQ(quon_find_bounded(nullptr, "a", 4), nullptr);
    EXPECT_EQ(quon_find_bounded("abc", nullptr, 4), nullptr);
    EXPECT_EQ(quon_find_bounded_nocase(nullptr, "a", 4), nullptr);
    EXPECT_EQ(quon_find_bounded_nocase("abc", nullptr, 4), nullptr);
}

TEST(TextHelpers, PrefixAndEnding) {
    EXPECT_TRUE(quon_has_prefix("abc", 3, "ab", 2));
    EXPECT_FALSE(quon_has_prefix("a", 1, "ab", 2));
    EXPECT_FALSE(quon_has_prefix("xbc", 3, "ab", 2));
    EXPECT_TRUE(quon_has_prefix("abc", 3, "", 0));
    EXPECT_TRUE(quon_has_prefix("a\0c", 3, "a\0c", 3));
    EXPECT_FALSE(quon_has_prefix(nullptr, 3, "ab", 2));

    EXPECT_TRUE(quon_has_ending(nullptr, "printer.local", ".local"));
    EXPECT_FALSE(quon_has_ending(nullptr, "printer.locale", ".local"));
    EXPECT_FALSE(quon_has_ending(nullptr, "local", ".local"));
    EXPECT_TRUE(quon_has_ending(nullptr, nullptr, ""));
    EXPECT_FALSE(quon_has_ending(nullptr, nullptr, "a"));
}

} // namespace
