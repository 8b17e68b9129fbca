#include "tap/remote/hosts.h"

#include "support/paths.h"
#include "tap/common/log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

constexpr int link_ethernet = 1;
constexpr int link_raw_ip = 12;
constexpr int link_linux_cooked = 113;

void put_address(bytes &out, const char *text) {
    uint8_t address[4];
    ASSERT_EQ(inet_pton(AF_INET, text, address), 1) << text;
    out.insert(out.end(), address, address + 4);
}

// A 20-byte IPv4 header (UDP, no options) from source to destination.
bytes ipv4(const char *source, const char *destination) {
    bytes header = {0x45, 0, 0, 28, 0x12, 0x34, 0, 0, 64, 17, 0, 0};
    put_address(header, source);
    put_address(header, destination);
    return header;
}

// A 40-byte IPv6 header whose bytes 12-19 happen to read 10.0.0.1 twice, so
// that only the version keeps it out.
bytes ipv6_looking_listed() {
    bytes header = {0x60, 0, 0, 0, 0, 8, 17, 64, 0x20, 0x01, 0x0d, 0xb8};
    put_address(header, "10.0.0.1");
    put_address(header, "10.0.0.1");
    header.resize(40, 0);
    return header;
}

// An Ethernet frame: MAC addresses, then the given 16-bit words (802.1Q
// tags and the EtherType), then the payload.
bytes ethernet(std::initializer_list<uint16_t> words, const bytes &payload) {
    bytes frame = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2};
    for (uint16_t word : words) {
        frame.push_back(static_cast<uint8_t>(word >> 8));
        frame.push_back(static_cast<uint8_t>(word));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Linux cooked capture: 16-byte header whose protocol field says IPv4.
bytes linux_cooked(const bytes &payload) {
    bytes frame = {0, 0, 0, 1, 0, 6, 0x02, 0, 0, 0, 0, 1, 0, 0, 0x08, 0x00};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

bytes cut(bytes frame, size_t length) {
    frame.resize(length);
    return frame;
}

class HostsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        hosts_table_free();
        tap_verbosity = 2;
    }

    static std::string write_file(const char *name, const std::string &content) {
        const std::string path = zolt_test::binary_dir() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    static bool sender_passes(const char *sender) {
        in_addr address{};
        EXPECT_EQ(inet_pton(AF_INET, sender, &address), 1);
        return hosts_sender_pass(address.s_addr);
    }

    static size_t listed_count() {
        return quon_patricia_visit_all(hosts_table->ipv4,
                                       [](quon_trie_node *, void *, void *) {}, nullptr) +
               quon_patricia_visit_all(hosts_table->ipv6,
                                       [](quon_trie_node *, void *, void *) {}, nullptr);
    }
};

TEST_F(HostsTest, FrameFilter) {
    ASSERT_EQ(load_hosts_file(write_file("hosts_filter.txt", "10.0.0.1\n").c_str()), 1);
    ASSERT_TRUE(hosts_table_loaded());

    const bytes from_listed = ipv4("10.0.0.1", "192.0.2.7");
    const bytes to_listed = ipv4("192.0.2.7", "10.0.0.1");
    const bytes unlisted = ipv4("192.0.2.7", "192.0.2.8");
    const bytes tagged = ethernet({0x8100, 0x0064, 0x8100, 0x00c8, 0x0800}, from_listed);

    const struct {
        const char *name;
        int datalink;
        bytes frame;
        bool passes;
    } cases[] = {
        {"ethernet from listed", link_ethernet, ethernet({0x0800}, from_listed), true},
        {"ethernet to listed", link_ethernet, ethernet({0x0800}, to_listed), true},
        {"ethernet unlisted", link_ethernet, ethernet({0x0800}, unlisted), false},
        {"ethernet IPv6", link_ethernet, ethernet({0x86dd}, ipv6_looking_listed()), false},
        {"IPv4 type, version 6", link_ethernet, ethernet({0x0800}, ipv6_looking_listed()), false},
        {"ARP type carrying IPv4 bytes", link_ethernet, ethernet({0x0806}, from_listed), false},
        {"two VLAN tags from listed", link_ethernet, tagged, true},
        {"one VLAN tag to listed", link_ethernet, ethernet({0x8100, 0x0064, 0x0800}, to_listed),
         true},
        {"VLAN tag then IPv6", link_ethernet,
         ethernet({0x8100, 0x0064, 0x86dd}, ipv6_looking_listed()), false},
        {"cut before the EtherType", link_ethernet, cut(ethernet({0x0800}, from_listed), 13),
         false},
        {"cut inside a VLAN tag", link_ethernet, cut(tagged, 17), false},
        {"cut inside the destination", link_ethernet,
         cut(ethernet({0x0800}, from_listed), 14 + 19), false},
        {"cut right after the destination", link_ethernet,
         cut(ethernet({0x0800}, from_listed), 14 + 20), true},
        {"tagged, cut inside the destination", link_ethernet, cut(tagged, 14 + 8 + 19), false},
        {"empty frame", link_ethernet, bytes{}, false},
        {"raw IP from listed", link_raw_ip, from_listed, true},
        {"raw IP to listed", link_raw_ip, to_listed, true},
        {"raw IP unlisted", link_raw_ip, unlisted, false},
        {"raw IPv6", link_raw_ip, ipv6_looking_listed(), false},
        {"raw IP cut inside the destination", link_raw_ip, cut(from_listed, 19), false},
        {"Linux cooked capture from listed", link_linux_cooked, linux_cooked(from_listed), false},
    };
    // Each frame is exactly its captured length, so any read past it is
    // caught by the address sanitizer.
    for (const auto &c : cases)
        EXPECT_EQ(hosts_filter_pass(c.frame.data(), c.frame.size(), c.datalink), c.passes)
            << c.name;

    // Without a hosts table every frame passes as captured.
    hosts_table_free();
    EXPECT_FALSE(hosts_table_loaded());
    for (const auto &c : cases)
        EXPECT_TRUE(hosts_filter_pass(c.frame.data(), c.frame.size(), c.datalink)) << c.name;
}

TEST_F(HostsTest, SenderCheck) {
    EXPECT_TRUE(sender_passes("192.0.2.9")) << "no table: every sender passes";
    ASSERT_EQ(load_hosts_file(write_file("hosts_sender.txt", "10.0.0.1\n").c_str()), 1);
    EXPECT_TRUE(sender_passes("10.0.0.1"));
    EXPECT_FALSE(sender_passes("10.0.0.2"));
    EXPECT_FALSE(sender_passes("1.0.0.10")) << "byte order";
}

TEST_F(HostsTest, FileWithCommentsBlankInvalidAndRepeatedLines) {
    const std::string path = write_file("hosts_mixed.txt",
                                        "# monitored hosts\n"
                                        "10.0.0.1\n"
                                        "\n"
                                        "  \t\n"
                                        "not-an-address\n"
                                        " 10.0.0.9\n"
                                        "10.1\n"
                                        "192.0.2.5\r\n"
                                        "10.0.0.1  \n"
                                        "#10.0.0.7\n"
                                        "198.51.100.20");
    tap_verbosity = TAP_VERBOSE;
    ::testing::internal::CaptureStdout();
    const int result = load_hosts_file(path.c_str());
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 1);

    EXPECT_EQ(listed_count(), 3u);
    for (const char *listed : {"10.0.0.1", "192.0.2.5", "198.51.100.20"})
        EXPECT_TRUE(sender_passes(listed)) << listed;
    // Neither the invalid lines nor the blank ones let anything in.
    for (const char *unlisted : {"255.255.255.255", "10.0.0.9", "10.0.0.7", "10.1.0.0"})
        EXPECT_FALSE(sender_passes(unlisted)) << unlisted;

    const auto count = [&log](const std::string &needle) {
        size_t found = 0;
        for (size_t at = log.find(needle); at != std::string::npos;
             at = log.find(needle, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("WARNING: "), 3u) << log;
    EXPECT_EQ(count("line 5: not an IPv4 address [not-an-address]"), 1u) << log;
    EXPECT_EQ(count("line 6: not an IPv4 address [ 10.0.0.9]"), 1u) << log;
    EXPECT_EQ(count("line 7: not an IPv4 address [10.1]"), 1u) << log;
    EXPECT_EQ(count("Adding 10.0.0.1\n"), 2u) << log;
    EXPECT_EQ(count("Adding "), 4u) << log;
}

TEST_F(HostsTest, LaterFileReplacesTableUnreadableFileKeepsIt) {
    ASSERT_EQ(load_hosts_file(write_file("hosts_first.txt", "10.0.0.1\n").c_str()), 1);
    ASSERT_EQ(load_hosts_file(write_file("hosts_second.txt", "10.0.0.2\n").c_str()), 1);
    EXPECT_FALSE(sender_passes("10.0.0.1"));
    EXPECT_TRUE(sender_passes("10.0.0.2"));

    const std::string missing = zolt_test::binary_dir() + "/no_such_hosts_file";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(load_hosts_file(missing.c_str()), 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("ERROR: Unable to open file " + missing), std::string::npos) << log;
    EXPECT_TRUE(sender_passes("10.0.0.2"));

    hosts_table_free();
    EXPECT_FALSE(hosts_table_loaded());
    hosts_table_free();
}

TEST_F(HostsTest, EmptyFileFiltersEverything) {
    ASSERT_EQ(load_hosts_file(write_file("hosts_empty.txt", "").c_str()), 1);
    ASSERT_TRUE(hosts_table_loaded());
    const bytes frame = ethernet({0x0800}, ipv4("10.0.0.1", "10.0.0.2"));
    EXPECT_FALSE(hosts_filter_pass(frame.data(), frame.size(), link_ethernet));
}

} // namespace
