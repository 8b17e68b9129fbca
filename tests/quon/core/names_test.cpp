// The texts of the engine's enumerations, read through the public interface:
// every table in one listing kept in name_listing.txt, the cases that have a
// rule of their own, and the IP protocol numbers against Debian's
// /etc/protocols.

#include "quon/core/quon.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using ModulePtr = std::unique_ptr<quon_module, ModuleDeleter>;

std::string text(const char *name) { return name ? std::string("\"") + name + "\"" : "NULL"; }

// One line per value of every table, a little past each table's end.
std::string listing(quon_module *module) {
    std::ostringstream out;
    for (uint32_t id = 0; id <= QUON_CATEGORY_MAX + 1; id++)
        out << "category " << id << " " << text(quon_category_name(module, id)) << "\n";
    for (uint32_t breed = 0; breed <= 8; breed++)
        out << "breed " << breed << " " << text(quon_breed_name(breed)) << "\n";
    for (uint32_t value = 0; value <= 10; value++)
        out << "confidence " << value << " " << text(quon_confidence_name(value)) << "\n";
    for (uint32_t value = 0; value <= 5; value++)
        out << "fpc_confidence " << value << " " << text(quon_fpc_confidence_name(value)) << "\n";
    for (uint32_t value = 0; value <= 4; value++)
        out << "transport " << value << " " << text(quon_transport_name(value)) << "\n";
    for (uint32_t number = 0; number <= 255; number++) {
        char buffer[8];
        const std::string name = quon_ip_protocol_name(static_cast<uint16_t>(number), buffer,
                                                       sizeof(buffer));
        if (name != std::to_string(number))
            out << "ip_protocol " << number << " " << text(buffer) << "\n";
    }
    for (uint32_t value = 0; value <= 7; value++)
        out << "tunnel " << value << " " << text(quon_tunnel_name(value)) << "\n";
    for (uint32_t value = 0; value <= 8; value++)
        out << "cache " << value << " " << text(quon_cache_type_name(value)) << "\n";
    for (uint32_t value = 0; value <= 6; value++)
        out << "os " << value << " " << text(quon_os_name(value)) << "\n";
    return out.str();
}

TEST(Names, ListingMatchesGolden) {
    ModulePtr module(quon_create_module(nullptr));
    ASSERT_TRUE(module);
    const std::string path = zolt_test::source_dir() + "/quon/core/name_listing.txt";
    const std::string made = listing(module.get());
    if (std::getenv("NAMES_REGENERATE")) {
        std::ofstream(path) << made;
        GTEST_SKIP() << "rewrote " << path;
    }
    std::ifstream golden(path);
    ASSERT_TRUE(golden.is_open());
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(made, expected.str());
}

TEST(Names, CategoryNamesFollowTheModuleAndTheRange) {
    ModulePtr module(quon_create_module(nullptr));
    ASSERT_TRUE(module);
    EXPECT_STREQ(quon_category_name(module.get(), 20), "User custom category 1");
    EXPECT_STREQ(quon_category_name(module.get(), 50), "");
    EXPECT_STREQ(quon_category_name(module.get(), 164), "Invalid category 164");
    EXPECT_STREQ(quon_category_name(module.get(), 0xFFFFFFFFu), "Invalid category -1");
    EXPECT_STREQ(quon_category_name(nullptr, 1), "NULL Quon");

    quon_set_custom_category_name(module.get(), 22, "Games");
    EXPECT_STREQ(quon_category_name(module.get(), 22), "Games");
    EXPECT_EQ(quon_category_by_name(module.get(), "games"), 22);
    // At most 31 characters are kept; other ids are not renamed.
    quon_set_custom_category_name(module.get(), 24, std::string(40, 'x').c_str());
    EXPECT_EQ(std::string(quon_category_name(module.get(), 24)), std::string(31, 'x'));
    quon_set_custom_category_name(module.get(), 25, "Games");
    EXPECT_STREQ(quon_category_name(module.get(), 25), "Music");

    const struct {
        const char *name;
        int id;
    } by_name[] = {
        {"Web", 5},       {"WEB", 5},  {"adultcontent", 34}, {"Weapons", 163},
        {"Unspecified", 0}, {"", -1}, {"No such", -1},      {"User custom category 2", 21},
    };
    for (const auto &c : by_name)
        EXPECT_EQ(quon_category_by_name(module.get(), c.name), c.id) << c.name;
    EXPECT_EQ(quon_category_by_name(module.get(), nullptr), -1);
    EXPECT_EQ(quon_category_by_name(nullptr, "Web"), -1);
}

TEST(Names, BreedsByNameInAnyCase) {
    const struct {
        const char *name;
        uint32_t breed;
    } cases[] = {{"dangerous", 6}, {"DANGEROUS", 6}, {"Dangerous", 6}, {"tracker_ads", 7},
                 {"Unrated", 0},   {"nonsense", 0},  {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(quon_breed_by_name(c.name), c.breed) << c.name;
    EXPECT_EQ(quon_breed_by_name(nullptr), 0u);
}

TEST(Names, ProtocolPairAndStackNames) {
    ModulePtr module(quon_create_module(nullptr));
    ASSERT_TRUE(module);
    const struct {
        uint16_t master;
        uint16_t app;
        const char *name;
    } pairs[] = {
        {QUON_PROTO_TLS, QUON_PROTO_YOUTUBE, "TLS.YouTube"},
        {0, QUON_PROTO_HTTP, "HTTP"},
        {QUON_PROTO_HTTP, QUON_PROTO_HTTP, "HTTP"},
        {QUON_PROTO_DNS, 0, "DNS"},
        {0, 0, "Unknown"},
        {QUON_PROTO_TLS, 60000, "TLS.Unknown"}, // an id without an entry
    };
    char buffer[64];
    for (const auto &c : pairs)
        EXPECT_STREQ(quon_protocol_pair_name(module.get(), quon_pack_pair(c.master, c.app), buffer,
                                             sizeof(buffer)),
                     c.name);
    char small[6];
    EXPECT_STREQ(quon_protocol_pair_name(module.get(),
                                         quon_pack_pair(QUON_PROTO_TLS, QUON_PROTO_YOUTUBE),
                                         small, sizeof(small)),
                 "TLS.Y");

    const struct {
        quon_protocol_stack stack;
        size_t size;
        const char *name;
    } stacks[] = {
        {{{}, 0}, sizeof(buffer), "Unknown"},
        {{{QUON_PROTO_TLS, QUON_PROTO_YOUTUBE}, 2}, sizeof(buffer), "TLS.YouTube"},
        {{{QUON_PROTO_HTTP}, 1}, sizeof(buffer), "HTTP"},
        {{{QUON_PROTO_TLS, QUON_PROTO_YOUTUBE}, 2}, 6, "TLS.Y"},
        // A count past the stack's capacity names its eight entries only.
        {{{1, 1, 1, 1, 1, 1, 1, 1}, 200}, 200,
         "FTP_CONTROL.FTP_CONTROL.FTP_CONTROL.FTP_CONTROL.FTP_CONTROL.FTP_CONTROL.FTP_CONTROL."
         "FTP_CONTROL"},
    };
    char large[200];
    for (const auto &c : stacks)
        EXPECT_STREQ(quon_protocol_stack_name(module.get(), &c.stack, large, c.size), c.name)
            << c.name;
    const quon_protocol_stack empty{};
    EXPECT_EQ(quon_protocol_stack_name(nullptr, &empty, buffer, sizeof(buffer)), nullptr);
    EXPECT_EQ(quon_protocol_stack_name(module.get(), nullptr, buffer, sizeof(buffer)), nullptr);
    EXPECT_EQ(quon_protocol_stack_name(module.get(), &empty, buffer, 0), nullptr);

    EXPECT_STREQ(quon_protocol_name(nullptr, QUON_PROTO_HTTP), "Unknown");
    EXPECT_EQ(quon_protocol_breed(module.get(), QUON_PROTO_HTTP), QUON_BREED_ACCEPTABLE);
    EXPECT_EQ(quon_protocol_breed(module.get(), 60000), quon_protocol_breed(module.get(), 0));
}

TEST(Names, IpProtocolNamesIntoSmallBuffers) {
    char buffer[4] = "abc";
    EXPECT_STREQ(quon_ip_protocol_name(6, buffer, sizeof(buffer)), "TCP");
    EXPECT_STREQ(quon_ip_protocol_name(58, buffer, sizeof(buffer)), "ICM");
    EXPECT_STREQ(quon_ip_protocol_name(65535, buffer, sizeof(buffer)), "655");
    char untouched[2] = "x";
    EXPECT_EQ(quon_ip_protocol_name(6, untouched, 0), untouched);
    EXPECT_STREQ(untouched, "x");
    EXPECT_EQ(quon_ip_protocol_name(6, nullptr, 4), nullptr);
}

// Our texts follow the usual upper-case names; Debian's file has its own
// keywords (ipencap for 4, ipv6-icmp for 58) and no line for PGM, so the
// numbers are compared through the keyword of each protocol.
TEST(Names, IpProtocolNumbersAgreeWithEtcProtocols) {
    std::ifstream file("/etc/protocols");
    if (!file.is_open())
        GTEST_SKIP() << "no /etc/protocols (Debian's netbase)";
    std::map<std::string, int> numbers;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string keyword;
        int number = -1;
        if (fields >> keyword >> number)
            numbers[keyword] = number;
    }
    const struct {
        const char *ours;
        const char *keyword;
    } names[] = {{"ICMP", "icmp"}, {"IGMP", "igmp"},   {"IPIP", "ipencap"},
                 {"TCP", "tcp"},   {"EGP", "egp"},     {"UDP", "udp"},
                 {"GRE", "gre"},   {"ESP", "esp"},     {"AH", "ah"},
                 {"ICMPV6", "ipv6-icmp"}, {"OSPF", "ospf"}, {"PIM", "pim"},
                 {"VRRP", "vrrp"}, {"SCTP", "sctp"}};
    for (const auto &name : names) {
        ASSERT_EQ(numbers.count(name.keyword), 1u) << name.keyword;
        const int number = numbers[name.keyword];
        char buffer[16];
        EXPECT_STREQ(quon_ip_protocol_name(static_cast<uint16_t>(number), buffer, sizeof(buffer)),
                     name.ours)
            << name.keyword << " " << number;
    }
}

} // namespace
