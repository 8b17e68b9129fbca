#include "quon/core/quon.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Ipv4Text, RightAlignedInTheBuffer) {
    struct Case {
        uint32_t address; // host order
        const char *expected;
    };
    const Case cases[] = {
        {0xC0A80001u, "192.168.0.1"},
        {0x00000000u, "0.0.0.0"},
        {0xFFFFFFFFu, "255.255.255.255"},
        {0x0A00FF09u, "10.0.255.9"},
    };
    for (const Case &c : cases) {
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        const char *text = quon_ipv4_to_text(c.address, buffer, sizeof buffer);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(buffer[15], '\0');
        EXPECT_EQ(text + std::strlen(c.expected), buffer + 15);
    }
    // A larger buffer: still ends at its last byte.
    char large[40];
    const char *text = quon_ipv4_to_text(0x7F000001u, large, sizeof large);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(text, large + sizeof large - 1 - 9);
}

TEST(Ipv4Text, SmallBufferGivesEmptyTextInside) {
    char guard_before[8];
    char buffer[15];
    std::memset(guard_before, 'G', sizeof guard_before);
    std::memset(buffer, 'X', sizeof buffer);
    const char *text = quon_ipv4_to_text(0xFFFFFFFFu, buffer, sizeof buffer);
    EXPECT_STREQ(text, "");
    EXPECT_GE(text, buffer);
    EXPECT_LT(text, buffer + sizeof buffer);
    EXPECT_EQ(std::string(guard_before, sizeof guard_before), std::string(8, 'G'));
    EXPECT_STREQ(quon_ipv4_to_text(1, buffer, 0), "");
}

TEST(Ipv6Text, SystemConversion) {
    const uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    char buffer[64];
    EXPECT_EQ(quon_ipv6_to_text(address, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "2001:db8::1");
    // Too small for the text: empty, not cut.
    std::memset(buffer, 'X', sizeof buffer);
    quon_ipv6_to_text(address, buffer, 5);
    EXPECT_STREQ(buffer, "");
}

// Expected texts are Python's ipaddress.ip_address(x).compressed, except
// the IPv4-mapped rows: there the dotted quad follows ::ffff: as RFC 5952
// recommends (and as Python writes it from 3.13 on).
TEST(Ipv6Text, CanonicalText) {
    struct Case {
        const char *parsed;
        const char *expected;
    };
    const Case cases[] = {
        {"2001:db8:1:0:ec4:7aff:feab:9ce0", "2001:db8:1:0:ec4:7aff:feab:9ce0"}, // lone zero kept
        {"2001:0DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // tie: the leftmost run
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},               // the longest run
        {"0:0:1:0:0:0:0:0", "0:0:1::"},                  // longest run at the end
        {"1:0:2:0:3:0:4:0", "1:0:2:0:3:0:4:0"},
        {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"fe80::1:2:3:4", "fe80::1:2:3:4"},
        {"ABCD:EF01:2345:6789:abcd:ef01:2345:6789", "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
        {"::1.2.3.4", "::102:304"},               // IPv4-compatible: hex
        {"::ffff:0:1.2.3.4", "::ffff:0:102:304"}, // IPv4-translated: hex
        {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"::ffff:0:0", "::ffff:0.0.0.0"},
    };
    for (const Case &c : cases) {
        uint8_t address[16];
        ASSERT_EQ(inet_pton(AF_INET6, c.parsed, address), 1) << c.parsed;
        char buffer[64];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_STREQ(quon_ipv6_to_text(address, buffer, sizeof buffer), c.expected) << c.parsed;
        // The exact size fits; one byte less gives an empty text.
        const auto exact = static_cast<uint16_t>(std::strlen(c.expected) + 1);
        EXPECT_STREQ(quon_ipv6_to_text(address, buffer, exact), c.expected) << c.parsed;
        EXPECT_STREQ(quon_ipv6_to_text(address, buffer, exact - 1), "") << c.parsed;
    }
}

TEST(Ipv6Text, Compaction) {
    struct Case {
        const char *input;
        const char *expected;
    };
    const Case cases[] = {
        {"2001:db8:0:1:2:3:4:5", "2001:db8::1:2:3:4:5"},
        {"1:0:2:0:3:4:5:6", "1::2:0:3:4:5:6"},
        {"2001:db8::1", "2001:db8::1"},
        {"1:0:2::3", "1:0:2::3"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"10.0.0.1", "10.0.0.1"},
        {"", ""},
    };
    for (const Case &c : cases) {
        char text[64];
        std::strcpy(text, c.input);
        quon_compact_ipv6_text(text);
        EXPECT_STREQ(text, c.expected) << c.input;
    }
}

TEST(IpLiteral, Table) {
    struct Case {
        const char *text;
        int expected;
    };
    const Case cases[] = {
        {"192.168.1.1", 1}, {"::1", 1},         {"2001:db8::8a2e:370:7334", 1},
        {"::ffff:1.2.3.4", 1}, {"256.1.1.1", 0}, {"1.2.3", 0},
        {"example.com", 0}, {"", 0},            {"1.2.3.4 ", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(quon_is_ip_literal(c.text), c.expected) << c.text;
    EXPECT_EQ(quon_is_ip_literal(nullptr), 0);
}


TEST(IpAddressText, FamilyFromTheHighBytes) {
    struct Case {
        const char *parsed;
        const char *expected;
    };
    const Case cases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"255.255.255.255", "255.255.255.255"},
        {"2001:db8::8a2e:370:7334", "2001:db8::8a2e:370:7334"},
        {"fe80::1", "fe80::1"},
        // Bytes 4-15 all zero: read as the IPv4 address of bytes 0-3.
        {"2001:db8::", "32.1.13.184"},
    };
    for (const Case &c : cases) {
        quon_ip_address address;
        ASSERT_GT(quon_parse_ip_address(c.parsed, &address), 0) << c.parsed;
        char buffer[64];
        EXPECT_EQ(quon_ip_address_to_text(&address, buffer, sizeof buffer), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.parsed;
    }
}

TEST(IpAddressText, SmallBuffer) {
    quon_ip_address address;
    ASSERT_EQ(quon_parse_ip_address("192.168.100.200", &address), 4);
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    quon_ip_address_to_text(&address, buffer, 8);
    EXPECT_STREQ(buffer, "192.168"); // cut, never past the size
    EXPECT_EQ(buffer[8], 'X');
    ASSERT_EQ(quon_parse_ip_address("2001:db8::1", &address), 6);
    quon_ip_address_to_text(&address, buffer, 8);
    EXPECT_STREQ(buffer, ""); // an IPv6 text is never cut: empty
    EXPECT_EQ(buffer[8], 'X');
}

} // namespace
