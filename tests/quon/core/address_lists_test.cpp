// Address lookups and address lists: rule texts, list files, built-in rows,
// the public-address gate, lookups by port, risk lookups, the search
// counters and what finalization loads.

#include "quon/core/address_lists.h"
#include "quon/core/module.h"
#include "quon/core/protocol_ids.h"
#include "quon/core/quon.h"

#include "support/engine_handles.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zolt_test::finalized_module;
using zolt_test::ModulePtr;
using zolt_test::new_module;
using zolt_test::TempFile;

uint32_t ipv4(const char *text) {
    uint32_t address = 0;
    inet_pton(AF_INET, text, &address);
    return address;
}

std::vector<uint8_t> ipv6(const char *text) {
    std::vector<uint8_t> address(16);
    inet_pton(AF_INET6, text, address.data());
    return address;
}

uint16_t by_ipv4_port(quon_module *module, const char *address, uint16_t port) {
    const uint32_t network = ipv4(address);
    return quon_protocol_by_ipv4_port(module, &network, htons(port));
}

uint16_t by_ipv6_port(quon_module *module, const char *address, uint16_t port) {
    return quon_protocol_by_ipv6_port(module, ipv6(address).data(), htons(port));
}

int add_rule(quon_module *module, std::string text, uint16_t protocol, bool is_ipv6 = false) {
    return quon_add_address_rule(module, text.data(), protocol, is_ipv6);
}

// A custom protocol makes private addresses searchable.
void add_custom_protocol(quon_module *module) {
    const quon_port_span none[5] = {};
    quon_set_proto_defaults(module, 0, 1, 0, module->protocol_count, "MyOwnService", 1, 0, none,
                            none, 1, 0);
}

TEST(AddressRules, TextsAndLookups) {
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    quon_module *m = module.get();
    add_custom_protocol(m); // so that 10/8 is searched
    ASSERT_EQ(add_rule(m, "10.0.0.0/8:8080", QUON_PROTO_HTTP), 0);
    ASSERT_EQ(add_rule(m, "[2001:db8::1]:443", QUON_PROTO_TLS), 0);
    ASSERT_EQ(add_rule(m, "[2001:db8:1::]/48:22", QUON_PROTO_SSH), 0);
    ASSERT_EQ(add_rule(m, "2001:db8:2::/64", QUON_PROTO_DNS, true), 0);
    ASSERT_EQ(add_rule(m, "198.51.100.7", QUON_PROTO_NTP), 0);
    ASSERT_EQ(add_rule(m, "localhost:25", QUON_PROTO_SMTP), 0);

    struct Case {
        const char *address;
        uint16_t port;
        uint16_t expected;
    } cases[] = {
        {"10.1.2.3", 8080, QUON_PROTO_HTTP}, // the /8 prefix with its port
        {"10.1.2.3", 80, 0},
        {"11.1.2.3", 8080, 0},
        {"198.51.100.7", 1, QUON_PROTO_NTP}, // no port: any port, /32
        {"198.51.100.8", 1, 0},
        {"127.0.0.1", 25, QUON_PROTO_SMTP},  // the resolved name
    };
    for (const Case &c : cases)
        EXPECT_EQ(by_ipv4_port(m, c.address, c.port), c.expected) << c.address << ":" << c.port;

    EXPECT_EQ(by_ipv6_port(m, "2001:db8::1", 443), QUON_PROTO_TLS); // a /128 with its port
    EXPECT_EQ(by_ipv6_port(m, "2001:db8::1", 80), 0);
    EXPECT_EQ(by_ipv6_port(m, "2001:db8::2", 443), 0);
    EXPECT_EQ(by_ipv6_port(m, "2001:db8:1:ffff::9", 22), QUON_PROTO_SSH);
    EXPECT_EQ(by_ipv6_port(m, "2001:db8:2::9", 7), QUON_PROTO_DNS);
    EXPECT_EQ(quon_protocol_by_ipv6(m, ipv6("2001:db8:2::9").data()), QUON_PROTO_DNS);
}

TEST(AddressRules, BadTextsFail) {
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    const char *bad[] = {
        "10.0.0.1:",         "10.0.0.1:http",   "10.0.0.1:65536", "10.0.0.1/8:-1",
        "10.0.0.1:8o",       "300.1.1.1",       "[2001:db8::1]:x", "[2001:db8::1]x",
        "[2001:db8::zz]",    "[2001:db8::1]:99999",
    };
    for (const char *text : bad)
        EXPECT_EQ(add_rule(module.get(), text, QUON_PROTO_HTTP), -1) << text;
    // The boundaries of a port still parse.
    EXPECT_EQ(add_rule(module.get(), "192.0.2.1:0", QUON_PROTO_HTTP), 0);
    EXPECT_EQ(add_rule(module.get(), "192.0.2.1:65535", QUON_PROTO_HTTP), 0);
    // A length out of range falls back to the whole address.
    EXPECT_EQ(add_rule(module.get(), "203.0.113.5/40", QUON_PROTO_NTP), 0);
    EXPECT_EQ(by_ipv4_port(module.get(), "203.0.113.5", 1), QUON_PROTO_NTP);
    EXPECT_EQ(by_ipv4_port(module.get(), "203.0.113.6", 1), 0);
    EXPECT_EQ(quon_add_address_rule(nullptr, nullptr, 1, false), -1);
}

TEST(AddressRules, PortsInSlotsAndOverflow) {
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    quon_module *m = module.get();
    // Two inline slots, then the overflow list (newest first).
    ASSERT_EQ(add_rule(m, "192.0.2.0/24:443", QUON_PROTO_TLS), 0);
    ASSERT_EQ(add_rule(m, "192.0.2.0/24", QUON_PROTO_HTTP), 0);
    ASSERT_EQ(add_rule(m, "192.0.2.0/24:22", QUON_PROTO_SSH), 0);
    ASSERT_EQ(add_rule(m, "192.0.2.0/24:53", QUON_PROTO_DNS), 0);
    struct Case {
        uint16_t port;
        uint16_t expected;
    } cases[] = {
        {443, QUON_PROTO_TLS}, // the first slot's port
        {80, QUON_PROTO_HTTP}, // the second slot takes any port
        {22, QUON_PROTO_HTTP}, // ... before the overflow list is read
    };
    for (const Case &c : cases)
        EXPECT_EQ(by_ipv4_port(m, "192.0.2.9", c.port), c.expected) << c.port;

    // With a port-bound second slot the overflow list is searched by port.
    ASSERT_EQ(add_rule(m, "198.51.100.0/24:443", QUON_PROTO_TLS), 0);
    ASSERT_EQ(add_rule(m, "198.51.100.0/24:8443", QUON_PROTO_HTTP), 0);
    ASSERT_EQ(add_rule(m, "198.51.100.0/24:22", QUON_PROTO_SSH), 0);
    ASSERT_EQ(add_rule(m, "198.51.100.0/24:53", QUON_PROTO_DNS), 0);
    EXPECT_EQ(by_ipv4_port(m, "198.51.100.1", 8443), QUON_PROTO_HTTP);
    EXPECT_EQ(by_ipv4_port(m, "198.51.100.1", 22), QUON_PROTO_SSH);
    EXPECT_EQ(by_ipv4_port(m, "198.51.100.1", 53), QUON_PROTO_DNS);
    EXPECT_EQ(by_ipv4_port(m, "198.51.100.1", 80), 0);
    // The address-only lookup gives the first slot.
    const uint32_t address = ipv4("198.51.100.1");
    EXPECT_EQ(quon_protocol_by_ipv4(m, &address), QUON_PROTO_TLS);
}

TEST(AddressLists, PrivateAddressesNeedACustomProtocol) {
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    quon_module *m = module.get();
    ASSERT_EQ(add_rule(m, "192.168.0.0/16", QUON_PROTO_HTTP), 0);
    ASSERT_EQ(add_rule(m, "2001:db8::/32", QUON_PROTO_DNS, true), 0);
    const uint32_t address = ipv4("192.168.1.1");
    quon_search_counters before{}, after{};
    ASSERT_EQ(quon_prefix_table_search_counts(m, 4, &before), 0);
    EXPECT_EQ(quon_protocol_by_ipv4(m, &address), 0);
    EXPECT_EQ(quon_protocol_by_ipv4_port(m, &address, htons(80)), 0);
    ASSERT_EQ(quon_prefix_table_search_counts(m, 4, &after), 0);
    EXPECT_EQ(after.searches, before.searches); // not even searched
    // IPv6 has no gate.
    EXPECT_EQ(by_ipv6_port(m, "2001:db8::5", 1), QUON_PROTO_DNS);

    add_custom_protocol(m);
    EXPECT_EQ(quon_protocol_by_ipv4(m, &address), QUON_PROTO_HTTP);
    ASSERT_EQ(quon_prefix_table_search_counts(m, 4, &after), 0);
    EXPECT_EQ(after.searches, before.searches + 1);
    EXPECT_EQ(after.hits, before.hits + 1);
}

TEST(AddressLists, ListFiles) {
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    quon_module *m = module.get();
    add_custom_protocol(m);
    // A third protocol for a prefix is not stored; '#' and one-character
    // lines are skipped; CR LF ends a line; a last line without a newline
    // is read; bad lengths and addresses are skipped.
    TempFile first("192.0.2.0/24\n# 198.51.100.0/24\nx\n\n10.0.0.0/8\r\n"
                   "203.0.113.0/33\n203.0.113.0/2x\n999.0.0.1\n2001:db8::/32\n"
                   "198.18.0.0/15");
    TempFile second("192.0.2.0/24\n");
    TempFile third("192.0.2.0/24\n");
    EXPECT_EQ(quon_load_address_list_file(m, first.path(), QUON_PROTO_HTTP), 4);
    EXPECT_EQ(quon_load_address_list_file(m, second.path(), QUON_PROTO_TLS), 1);
    EXPECT_EQ(quon_load_address_list_file(m, third.path(), QUON_PROTO_SSH), 0);
    EXPECT_EQ(by_ipv4_port(m, "192.0.2.1", 9), QUON_PROTO_HTTP);
    EXPECT_EQ(by_ipv4_port(m, "198.51.100.1", 9), 0);
    EXPECT_EQ(by_ipv4_port(m, "10.9.9.9", 9), QUON_PROTO_HTTP);
    EXPECT_EQ(by_ipv4_port(m, "198.19.255.255", 9), QUON_PROTO_HTTP);
    EXPECT_EQ(by_ipv4_port(m, "203.0.113.1", 9), 0);
    EXPECT_EQ(by_ipv6_port(m, "2001:db8:ffff::1", 9), QUON_PROTO_HTTP);

    EXPECT_EQ(quon_load_address_list_file(m, "/nonexistent/list", 1), -1);
    EXPECT_EQ(quon_load_address_list_file(nullptr, first.path(), 1), -1);
    EXPECT_EQ(quon_prefix_table_load_file(nullptr, first.path(), 1), -1);
}

TEST(AddressLists, OverlongLineIsSkippedWhole) {
    quon_prefix_table *table = quon_prefix_table_create();
    ASSERT_NE(table, nullptr);
    // 1100 characters whose tail would read as an address on its own.
    const std::string padding(1100 - 12, '#');
    TempFile file(padding + "192.0.2.0/24\n198.51.100.0/24\n");
    EXPECT_EQ(quon_prefix_table_load_file(table, file.path(), QUON_PROTO_HTTP), 1);
    uint64_t value = 0;
    quon_ip_address address{};
    quon_parse_ip_address("192.0.2.1", &address);
    EXPECT_EQ(quon_prefix_table_match(table, &address, &value), -1);
    quon_parse_ip_address("198.51.100.1", &address);
    EXPECT_EQ(quon_prefix_table_match(table, &address, &value), 0);
    quon_prefix_table_free(table);
}

TEST(AddressLists, BuiltInRows) {
    quon_prefix_table *table = quon_prefix_table_create();
    ASSERT_NE(table, nullptr);
    const quon_ipv4_row v4[] = {{0xC0000200, 24, QUON_PROTO_TOR}, {0x0A000000, 8, QUON_PROTO_ZOOM},
                                {0, 0, 0}, {0xCB007100, 24, QUON_PROTO_HTTP}};
    const quon_ipv6_row v6[] = {{"2001:db8::", 32, QUON_PROTO_TOR},
                                {"2001:db8::zz", 48, QUON_PROTO_HTTP},
                                {"2001:db9::", 32, QUON_PROTO_ZOOM},
                                {nullptr, 0, 0}};
    quon_load_ipv4_rows(table->ipv4, v4);
    testing::internal::CaptureStdout();
    quon_load_ipv6_rows(table->ipv6, v6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid ipv6 address [2001:db8::zz]: 0\n");

    const struct {
        const char *address;
        int result;
        uint64_t protocol;
    } cases[] = {
        {"192.0.2.77", 0, QUON_PROTO_TOR},    {"10.200.0.1", 0, QUON_PROTO_ZOOM},
        {"203.0.113.1", -1, 0},               // after the end row
        {"2001:db8:5::1", 0, QUON_PROTO_TOR}, {"2001:db9::1", 0, QUON_PROTO_ZOOM},
    };
    for (const auto &c : cases) {
        quon_ip_address address{};
        quon_parse_ip_address(c.address, &address);
        uint64_t value = 0;
        ASSERT_EQ(quon_prefix_table_match(table, &address, &value), c.result) << c.address;
        if (c.result == 0) {
            EXPECT_EQ(value & 0xFFFF, c.protocol) << c.address;
        }
    }
    quon_prefix_table_free(table);
}

TEST(AddressLists, RiskLookups) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    quon_module *m = module.get();
    ASSERT_NE(m->risk_list_table, nullptr);
    const quon_ipv4_row v4[] = {{0xC6336400, 24, QUON_ANONYMOUS_SUBSCRIBER}, {0, 0, 0}};
    const quon_ipv6_row v6[] = {{"2001:db8::", 32, QUON_HTTP_CRAWLER_BOT}, {nullptr, 0, 0}};
    quon_load_ipv4_rows(m->risk_list_table->ipv4, v4);
    quon_load_ipv6_rows(m->risk_list_table->ipv6, v6);
    const uint32_t listed = ipv4("198.51.100.20"), other = ipv4("198.51.101.20");
    EXPECT_EQ(quon_risk_by_ipv4(m, &listed), QUON_ANONYMOUS_SUBSCRIBER);
    EXPECT_EQ(quon_risk_by_ipv4(m, &other), 0);
    EXPECT_EQ(quon_risk_by_ipv6(m, ipv6("2001:db8::1").data()), QUON_HTTP_CRAWLER_BOT);
    EXPECT_EQ(quon_risk_by_ipv6(m, ipv6("2001:db9::1").data()), 0);
    quon_search_counters counts{};
    ASSERT_EQ(quon_prefix_table_search_counts(m, 2, &counts), 0);
    EXPECT_EQ(counts.searches, 2u);
    EXPECT_EQ(counts.hits, 1u);
}

TEST(AddressLists, SearchCounterSelectors) {
    ModulePtr module = new_module(); // no risk list table before finalization
    ASSERT_TRUE(module);
    quon_search_counters counts{7, 7};
    EXPECT_EQ(quon_prefix_table_search_counts(module.get(), 2, &counts), -1);
    EXPECT_EQ(counts.searches, 0u);
    EXPECT_EQ(counts.hits, 0u);
    counts = {7, 7};
    EXPECT_EQ(quon_prefix_table_search_counts(module.get(), 6, &counts), -1);
    EXPECT_EQ(counts.searches, 7u); // not written
    EXPECT_EQ(quon_prefix_table_search_counts(nullptr, 4, &counts), -1);
    EXPECT_EQ(quon_prefix_table_search_counts(module.get(), 4, nullptr), -1);
    for (uint32_t selector : {0u, 1u, 4u, 5u})
        EXPECT_EQ(quon_prefix_table_search_counts(module.get(), selector, &counts), 0) << selector;
}

// The shipped lists: a service is known by its addresses exactly when its
// list says it is complete; none does today.
TEST(AddressLists, FinalizationFollowsTheKnobs) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    ASSERT_EQ(quon_service_address_list_count(), 59u);
    EXPECT_EQ(quon_service_address_list_at(0)->protocol, QUON_PROTO_AKAMAI);
    EXPECT_EQ(quon_service_address_list_at(58)->protocol, QUON_PROTO_GITHUB);
    EXPECT_EQ(quon_service_address_list_at(59), nullptr);
    for (uint32_t i = 0; i < quon_service_address_list_count(); i++) {
        const quon_service_address_list *list = quon_service_address_list_at(i);
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(module.get(), list->protocol);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ((entry->flags & QUON_PROTOCOL_IP_LIST_LOADED) != 0, list->complete)
            << entry->name;
    }

    // Tor's bit cleared: its rows are not loaded. Checked on the rows the
    // build ships (the first IPv4 prefix of Tor's list, when it has one).
    ModulePtr without_tor = finalized_module([](quon_module *m) {
        ASSERT_EQ(quon_set_config(m, "Tor", "ip_list.load", "0"), 0);
    });
    ASSERT_TRUE(without_tor);
    const quon_protocol_entry *tor = quon_protocol_entry_by_id(without_tor.get(), QUON_PROTO_TOR);
    EXPECT_EQ(tor->flags & QUON_PROTOCOL_IP_LIST_LOADED, 0);
    for (uint32_t i = 0; i < quon_service_address_list_count(); i++) {
        const quon_service_address_list *list = quon_service_address_list_at(i);
        if (list->protocol != QUON_PROTO_TOR || list->ipv4[0].address == 0)
            continue;
        const uint32_t address = htonl(list->ipv4[0].address);
        EXPECT_NE(quon_protocol_by_ipv4(without_tor.get(), &address), QUON_PROTO_TOR);
        EXPECT_EQ(quon_protocol_by_ipv4(module.get(), &address), QUON_PROTO_TOR);
    }

    ModulePtr no_risk_lists = finalized_module([](quon_module *m) {
        ASSERT_EQ(quon_set_config(m, nullptr, "flow_risk_lists.load", "0"), 0);
    });
    ASSERT_TRUE(no_risk_lists);
    EXPECT_EQ(no_risk_lists->risk_list_table, nullptr);
    EXPECT_NE(module->risk_list_table, nullptr);
}

} // namespace
