// The built-in host lists, certificate-name fragments and host risk-mask names
// as the engine includes them, checked against the protocol registry a module
// builds: the names and ids of the rows, the category and breed that the first
// row of a host-list protocol decides, and the shape of every pattern.

#include "quon/core/module.h"
#include "quon/core/protocol_ids.h"
#include "quon/core/quon.h"
#include "quon/lib/automaton.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using host_list_row = quon_host_list_row;
using cert_fragment_row = quon_cert_fragment_row;

// The lists as the engine holds them.
const host_list_row *const list_main = quon_builtin_host_list(0);
const cert_fragment_row *const cert_fragments = quon_builtin_cert_fragments();
size_t risk_mask_name_count = 0;
const char *const *const risk_mask_names = quon_builtin_host_risk_mask_names(&risk_mask_name_count);

size_t cert_fragment_count() {
    size_t count = 0;
    while (cert_fragments[count].text != nullptr)
        ++count;
    return count;
}

struct host_list {
    const host_list_row *rows;
    uint16_t only; // the one protocol of a single-protocol list, 0 for any
};

// In the order the engine processes them.
const host_list host_lists[] = {
    {quon_builtin_host_list(0), 0},
    {quon_builtin_host_list(1), QUON_PROTO_TEAMS},
    {quon_builtin_host_list(2), QUON_PROTO_OUTLOOK},
    {quon_builtin_host_list(3), QUON_PROTO_MS_ONEDRIVE},
    {quon_builtin_host_list(4), QUON_PROTO_MICROSOFT365},
    {quon_builtin_host_list(5), 0},
    {quon_builtin_host_list(6), QUON_PROTO_MICROSOFT},
    {quon_builtin_host_list(7), QUON_PROTO_AWS_API_GATEWAY},
    {quon_builtin_host_list(8), QUON_PROTO_AWS_CLOUDFRONT},
    {quon_builtin_host_list(9), QUON_PROTO_AWS_COGNITO},
    {quon_builtin_host_list(10), QUON_PROTO_AWS_EC2},
    {quon_builtin_host_list(11), QUON_PROTO_AWS_EMR},
    {quon_builtin_host_list(12), QUON_PROTO_AWS_S3},
    {quon_builtin_host_list(13), QUON_PROTO_GITHUB},
    {quon_builtin_host_list(14), QUON_PROTO_GITHUBCOPILOT},
    {quon_builtin_host_list(15), QUON_PROTO_GITHUBPACKAGES},
    {quon_builtin_host_list(16), QUON_PROTO_GITHUBACTIONS},
};

// The registration of the protocols known only through the host lists.
struct host_list_protocol {
    uint16_t id;
    const char *name;
    uint32_t category;
    uint32_t breed;
};

constexpr host_list_protocol host_list_protocols[] = {
#include "quon/core/host_list_protocols.def"
};

constexpr uint32_t conn_check = 30;
constexpr uint32_t cybersecurity = 33;

size_t row_count(const host_list_row *rows) {
    size_t count = 0;
    while (rows[count].pattern != nullptr)
        ++count;
    return count;
}

struct module_deleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using module_ptr = std::unique_ptr<quon_module, module_deleter>;

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

TEST(HostLists, ListsHaveTheirRowsAndSingleProtocolListsOnlyTheirProtocol) {
    const size_t counts[] = {790, 8, 6, 8, 77, 0, 2, 36, 1, 35, 3, 96, 300, 5, 4, 5, 26};
    static_assert(std::size(counts) == std::size(host_lists));
    for (size_t i = 0; i < std::size(host_lists); ++i) {
        const host_list &list = host_lists[i];
        EXPECT_EQ(row_count(list.rows), counts[i]) << "list " << i + 1;
        for (const host_list_row *row = list.rows; row->pattern != nullptr; ++row) {
            if (list.only != 0) {
                EXPECT_EQ(row->protocol_id, list.only) << row->pattern;
            }
        }
    }
}

TEST(HostLists, PatternsAreDistinctLowerCaseHostNamesOrPrefixes) {
    std::set<std::string_view> seen;
    for (const host_list &list : host_lists) {
        for (const host_list_row *row = list.rows; row->pattern != nullptr; ++row) {
            const std::string_view pattern = row->pattern;
            ASSERT_FALSE(pattern.empty());
            // A pattern that starts with '.' is never a candidate after a label.
            EXPECT_NE(pattern.front(), '.') << pattern;
            EXPECT_NE(pattern.front(), '-') << pattern;
            EXPECT_EQ(pattern.find(".."), std::string_view::npos) << pattern;
            for (char c : pattern)
                EXPECT_TRUE(is_host_char(c)) << pattern;
            // The engine keeps the first of two equal patterns; a repeat would be dead.
            EXPECT_TRUE(seen.insert(pattern).second) << pattern << " repeats";
            // No built-in row needs to outrank a longer pattern.
            EXPECT_EQ(row->preset, 0) << pattern;
        }
    }
}

TEST(HostLists, RowsNameRegisteredProtocolsWithTheirIds) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    for (const host_list &list : host_lists) {
        for (const host_list_row *row = list.rows; row->pattern != nullptr; ++row) {
            // The name may differ from the registry's in letter case only.
            EXPECT_EQ(quon_protocol_id_by_name(module.get(), row->protocol_name), row->protocol_id)
                << row->pattern << " " << row->protocol_name;
            const quon_protocol_entry *entry =
                quon_protocol_entry_by_id(module.get(), row->protocol_id);
            ASSERT_NE(entry, nullptr) << row->pattern;
            EXPECT_EQ(strcasecmp(entry->name, row->protocol_name), 0) << row->pattern;
        }
    }
}

TEST(HostLists, FirstRowOfAHostListProtocolAgreesWithItsRegistration) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    std::map<uint16_t, const host_list_row *> first;
    for (const host_list &list : host_lists)
        for (const host_list_row *row = list.rows; row->pattern != nullptr; ++row)
            first.emplace(row->protocol_id, row);
    size_t checked = 0;
    for (const host_list_protocol &protocol : host_list_protocols) {
        const auto found = first.find(protocol.id);
        if (found == first.end())
            continue;
        ++checked;
        EXPECT_EQ(found->second->category, protocol.category) << protocol.name;
        EXPECT_EQ(found->second->breed, protocol.breed) << protocol.name;
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(module.get(), protocol.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->category, protocol.category) << protocol.name;
        EXPECT_EQ(entry->breed, protocol.breed) << protocol.name;
    }
    // Every host-list protocol but one (no published name to list) has rows.
    EXPECT_EQ(checked, std::size(host_list_protocols) - 1);
    EXPECT_EQ(first.count(QUON_PROTO_FBOOKREELSTORY), 0u);
}

TEST(HostLists, OnlyConnectivityCheckRowsLeaveTheirProtocolsCategory) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    std::set<std::string_view> conn_checks;
    size_t cybersecurity_rows = 0;
    for (const host_list &list : host_lists) {
        for (const host_list_row *row = list.rows; row->pattern != nullptr; ++row) {
            const quon_protocol_entry *entry =
                quon_protocol_entry_by_id(module.get(), row->protocol_id);
            ASSERT_NE(entry, nullptr);
            if (row->category == conn_check) {
                EXPECT_EQ(row->breed, 1u) << row->pattern;
                conn_checks.insert(row->pattern);
                continue;
            }
            EXPECT_EQ(row->category, entry->category) << row->pattern;
            EXPECT_EQ(row->breed, entry->breed) << row->pattern;
            if (row->category == cybersecurity) {
                EXPECT_EQ(row->protocol_id, QUON_PROTO_CYBERSEC) << row->pattern;
                ++cybersecurity_rows;
            }
        }
    }
    // These main-list rows also get the host risk mask at finalization.
    const std::set<std::string_view> expected = {
        "connectivitycheck.gstatic.com", "clients3.google.com", "www.msftconnecttest.com",
        "www.msftncsi.com", "captive.apple.com", "detectportal.firefox.com",
        "connectivity-check.ubuntu.com"};
    EXPECT_EQ(conn_checks, expected);
    EXPECT_EQ(cybersecurity_rows, 51u);
}

TEST(HostLists, EveryMainListProtocolButOneHasARow) {
    std::set<uint16_t> main_protocols;
    for (const host_list_row *row = list_main; row->pattern != nullptr; ++row)
        main_protocols.insert(row->protocol_id);
    EXPECT_EQ(main_protocols.size(), 214u);
    for (uint16_t id : {QUON_PROTO_PLIX, QUON_PROTO_DOH_DOT, QUON_PROTO_OCSP, QUON_PROTO_OUTLOOK,
                        QUON_PROTO_TEAMS, QUON_PROTO_MICROSOFT365, QUON_PROTO_SUPERCELL})
        EXPECT_EQ(main_protocols.count(id), 1u) << id;
    // The system's own protocol never matches real traffic.
    bool plix_found = false;
    for (const host_list_row *row = list_main; row->pattern != nullptr; ++row)
        if (row->protocol_id == QUON_PROTO_PLIX)
            plix_found = std::string_view(row->pattern) == "plix.example";
    EXPECT_TRUE(plix_found);
}

TEST(CertFragments, TwentyThreeFragmentsInTheirOrderWithTheirProtocols) {
    struct expected_fragment {
        const char *text; // nullptr: formed from the service's own domain
        uint16_t protocol_id;
    };
    const expected_fragment expected[] = {
        {"CN=AnyDesk Client", QUON_PROTO_ANYDESK},
        {"O=philandro Software GmbH", QUON_PROTO_ANYDESK},
        {"O=Kakao", QUON_PROTO_KAKAOTALK},
        {"O=plix.example", QUON_PROTO_PLIX},
        {"O=Netflix", QUON_PROTO_NETFLIX},
        {"O=Cloudflare", QUON_PROTO_CLOUDFLARE},
        {nullptr, QUON_PROTO_DNSCRYPT},
        {nullptr, QUON_PROTO_TEAMS},
        {"OU=FortiGate", QUON_PROTO_FORTICLIENT},
        {nullptr, QUON_PROTO_WINDOWSUPDATE},
        {nullptr, QUON_PROTO_TUNNELBEAR},
        {nullptr, QUON_PROTO_CLOUDFLAREWARP},
        {"O=V Kontakte LLC", QUON_PROTO_VK},
        {"O=Yandex LLC", QUON_PROTO_YANDEX},
        {"O=Riot Games, Inc.", QUON_PROTO_RIOTGAMES},
        {"O=Riot Games Inc", QUON_PROTO_RIOTGAMES},
        {"O=NoMachine", QUON_PROTO_NOMACHINE},
        {"O=Private Internet Access", QUON_PROTO_PRIVATEINTERNETACCESS},
        {"O=Windscribe", QUON_PROTO_WINDSCRIBE},
        {"O=Sonos, Inc", QUON_PROTO_SONOS},
        {"CN=Snapchat Inc.", QUON_PROTO_SNAPCHATCALL},
        {"CN=NVIDIA GameStream", QUON_PROTO_GEFORCENOW},
        {nullptr, QUON_PROTO_ROCKSTARGAMES},
    };
    ASSERT_EQ(cert_fragment_count(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const std::string_view text = cert_fragments[i].text;
        EXPECT_EQ(cert_fragments[i].protocol_id, expected[i].protocol_id) << text;
        if (expected[i].text != nullptr) {
            EXPECT_EQ(text, expected[i].text);
        } else { // a CN= fragment holding the service's domain
            EXPECT_TRUE(text.starts_with("CN=") && text.find('.') != std::string_view::npos)
                << text;
        }
    }
}

TEST(HostRiskMaskNames, FourNamesInTheirOrder) {
    ASSERT_EQ(risk_mask_name_count, 4u);
    EXPECT_STREQ(risk_mask_names[0], "local");
    EXPECT_STREQ(risk_mask_names[1], "arpa");
    EXPECT_STREQ(risk_mask_names[2], "akamaized.net");
    EXPECT_STREQ(risk_mask_names[3], "dropboxusercontent.com");
}


// ---- what a module makes of the rows ---------------------------------------

module_ptr finalized_module(const char *disabled = nullptr) {
    module_ptr module(quon_create_module(nullptr));
    if (module && disabled) {
        EXPECT_EQ(quon_set_config(module.get(), disabled, "enable", "0"), 0);
    }
    if (module) {
        EXPECT_EQ(quon_finalize_initialization(module.get()), 0);
    }
    return module;
}

struct dumped {
    std::vector<std::string> order;
    std::map<std::string, uint64_t> values;
};

void collect(const char *pattern, uint64_t value, void *user) {
    auto *out = static_cast<dumped *>(user);
    out->order.emplace_back(pattern);
    out->values[pattern] = value;
}

// Every row of every list is dumped once with its protocol and category.
TEST(HostListDump, ListsEveryRowOnce) {
    module_ptr module = finalized_module();
    ASSERT_NE(module, nullptr);
    dumped protocols;
    dumped categories;
    quon_dump_host_protocols(module.get(), collect, &protocols);
    quon_dump_host_categories(module.get(), collect, &categories);
    size_t rows = 0;
    for (const host_list &list : host_lists) {
        for (const host_list_row *row = list.rows; row->pattern != nullptr; ++row) {
            ++rows;
            ASSERT_EQ(protocols.values.count(row->pattern), 1u) << row->pattern;
            EXPECT_EQ(protocols.values[row->pattern], row->protocol_id) << row->pattern;
            EXPECT_EQ(categories.values[row->pattern], row->category) << row->pattern;
        }
    }
    // The host automaton holds nothing else, and no pattern is listed twice.
    EXPECT_EQ(protocols.order.size(), rows);
    EXPECT_EQ(protocols.values.size(), rows);
    EXPECT_EQ(categories.order, protocols.order);
}

TEST(HostListDump, DisabledProtocolHasNoPatterns) {
    module_ptr module = finalized_module("Teams");
    ASSERT_NE(module, nullptr);
    dumped protocols;
    quon_dump_host_protocols(module.get(), collect, &protocols);
    size_t teams_rows = 0;
    size_t other_rows = 0;
    for (const host_list &list : host_lists)
        for (const host_list_row *row = list.rows; row->pattern != nullptr; ++row)
            ++(row->protocol_id == QUON_PROTO_TEAMS ? teams_rows : other_rows);
    EXPECT_GT(teams_rows, 8u); // the Teams list and main-list rows
    EXPECT_EQ(protocols.values.size(), other_rows);
    for (const auto &[pattern, protocol] : protocols.values)
        EXPECT_NE(protocol, QUON_PROTO_TEAMS) << pattern;
    // Its certificate fragment is left out too.
    EXPECT_EQ(module->tls_cert_automaton->pattern_count, cert_fragment_count() - 1);
}

// The longest pattern an automaton takes does not fit the listing.
TEST(HostListDump, LeavesOutPatternsOf256Characters) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    const std::string longest = std::string(251, 'a') + ".test";
    const std::string shorter = std::string(250, 'b') + ".test";
    ASSERT_EQ(quon_add_host_pattern(module->host_automaton, longest.c_str(), QUON_PROTO_HTTP, 5, 2, 0), 0);
    ASSERT_EQ(quon_add_host_pattern(module->host_automaton, shorter.c_str(), QUON_PROTO_HTTP, 5, 2, 0), 0);
    ASSERT_EQ(quon_finalize_initialization(module.get()), 0);
    dumped protocols;
    quon_dump_host_protocols(module.get(), collect, &protocols);
    EXPECT_EQ(protocols.values.count(longest), 0u);
    EXPECT_EQ(protocols.values.count(shorter), 1u);
    quon_dump_host_protocols(nullptr, collect, &protocols);
}

TEST(HostListCheck, PrintsLeadingDotsAndRepeats) {
    const quon_host_list_row crafted[] = {
        {"a.test", "HTTP", QUON_PROTO_HTTP, 5, 2, 0},
        {".b.test", "HTTP", QUON_PROTO_HTTP, 5, 2, 0},
        {"c.test", "HTTP", QUON_PROTO_HTTP, 5, 2, 0},
        {"a.test", "HTTP", QUON_PROTO_HTTP, 5, 2, 0},
        {nullptr, nullptr, 0, 0, 0, 0},
    };
    testing::internal::CaptureStdout();
    quon_check_host_list(crafted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[QUON] INTERNAL ERROR Invalid string detected '.b.test'. It can not start with '.'\n"
              "[QUON] INTERNAL ERROR duplicate string detected 'a.test' [id: 0, id 3]\n"
              "[QUON] INTERNAL ERROR duplicate string detected 'a.test' [id: 3, id 0]\n");
    // The built-in lists pass, so creating a module prints nothing.
    testing::internal::CaptureStdout();
    module_ptr module(quon_create_module(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    quon_check_host_list(nullptr);
}

TEST(CertFragments, AllInTheCertificateAutomatonWithTheirIds) {
    module_ptr module = finalized_module();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->tls_cert_automaton->pattern_count, cert_fragment_count());
    for (const cert_fragment_row *row = cert_fragments; row->text != nullptr; ++row) {
        // As a certificate subject carries it, among other attributes.
        const std::string subject = std::string("C=US, ") + row->text;
        uint32_t protocol = 0;
        EXPECT_EQ(quon_automaton_match_value(module->tls_cert_automaton, subject.c_str(),
                                             static_cast<uint16_t>(subject.size()), &protocol),
                  0)
            << row->text;
        EXPECT_EQ(protocol, row->protocol_id) << row->text;
    }
}

// Host names as the services use them, one or two per list.
TEST(HostLists, RealHostNamesReachTheirProtocols) {
    struct row {
        const char *name;
        uint16_t protocol;
    };
    const row rows[] = {
        {"www.netflix.com", QUON_PROTO_NETFLIX},
        {"en.wikipedia.org", QUON_PROTO_WIKIPEDIA},
        {"dns.google", QUON_PROTO_DOH_DOT},
        {"teams.microsoft.com", QUON_PROTO_TEAMS},
        {"outlook.office365.com", QUON_PROTO_OUTLOOK},
        {"onedrive.live.com", QUON_PROTO_MS_ONEDRIVE},
        {"login.microsoftonline.com", QUON_PROTO_MICROSOFT365},
        {"www.office.com", QUON_PROTO_MICROSOFT365},
        {"gfx.ms", QUON_PROTO_MICROSOFT},
        {"a1b2c3d4e5.execute-api.eu-west-1.amazonaws.com", QUON_PROTO_AWS_API_GATEWAY},
        {"d111111abcdef8.cloudfront.net", QUON_PROTO_AWS_CLOUDFRONT},
        {"cognito-idp.us-east-1.amazonaws.com", QUON_PROTO_AWS_COGNITO},
        {"myapp.auth.us-east-1.amazoncognito.com", QUON_PROTO_AWS_COGNITO},
        {"ec2-203-0-113-25.compute-1.amazonaws.com", QUON_PROTO_AWS_EC2},
        {"emrappui-prod.eu-west-1.amazonaws.com", QUON_PROTO_AWS_EMR},
        {"s3.eu-west-1.amazonaws.com", QUON_PROTO_AWS_S3},
        {"my-bucket.s3.eu-west-1.amazonaws.com", QUON_PROTO_AWS_S3},
        {"github.com", QUON_PROTO_GITHUB},
        {"raw.githubusercontent.com", QUON_PROTO_GITHUB},
        {"api.githubcopilot.com", QUON_PROTO_GITHUBCOPILOT},
        {"ghcr.io", QUON_PROTO_GITHUBPACKAGES},
        {"npm.pkg.github.com", QUON_PROTO_GITHUBPACKAGES},
        {"codeload.github.com", QUON_PROTO_GITHUBACTIONS},
        {"sqs.eu-west-1.amazonaws.com", QUON_PROTO_AMAZONAWS},
    };
    module_ptr module = finalized_module();
    ASSERT_NE(module, nullptr);
    for (const row &r : rows) {
        quon_host_match match{};
        EXPECT_EQ(quon_match_host_name(module.get(), nullptr, r.name,
                                       static_cast<uint16_t>(std::strlen(r.name)), &match, 0, false),
                  r.protocol)
            << r.name;
        EXPECT_EQ(match.protocol, r.protocol) << r.name;
    }
}

} // namespace
