// The SSH dissector beyond its crafted rows (rows/ssh.txt) and captures
// (ssh_captures/): how long it stays on a flow, the probing check at the
// flow's end, the shared union member, the common-algorithm helper, the
// release of the kept lists and the fingerprint export.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

const FlowEndpoints ssh_tcp{6, "192.0.2.1", "192.0.2.2", 40022, 22};

const std::string client_line = "SSH-2.0-OpenSSH_10.0\r\n";
const std::string server_line = "SSH-2.0-dropbear_2022.83\r\n";

// A KEXINIT binary packet (RFC 4253 section 7.1) with the eight lists
// given and empty language lists.
std::string kexinit(const std::vector<std::string> &lists) {
    std::string body(1, '\x14');
    body += std::string(16, '\x5a'); // cookie
    auto name_list = [&body](const std::string &list) {
        for (int shift = 24; shift >= 0; shift -= 8)
            body += static_cast<char>((list.size() >> shift) & 0xff);
        body += list;
    };
    for (const std::string &list : lists)
        name_list(list);
    name_list("");
    name_list("");
    body += std::string(5, '\0'); // first_kex_packet_follows, reserved
    size_t padding = 8 - (5 + body.size()) % 8;
    if (padding < 4)
        padding += 8;
    const size_t packet_length = 1 + body.size() + padding;
    std::string packet;
    for (int shift = 24; shift >= 0; shift -= 8)
        packet += static_cast<char>((packet_length >> shift) & 0xff);
    packet += static_cast<char>(padding);
    return packet + body + std::string(padding, '\0');
}

const std::vector<std::string> client_lists = {
    "curve25519-sha256,ext-info-c", "ssh-ed25519", "aes128-ctr", "aes128-ctr",
    "hmac-sha2-256", "hmac-sha2-256", "none", "none"};
const std::vector<std::string> server_lists = {
    "curve25519-sha256", "ssh-ed25519", "aes256-ctr,aes128-ctr", "aes256-ctr,aes128-ctr",
    "hmac-sha1,hmac-sha2-256", "hmac-sha1,hmac-sha2-256", "none", "none"};

void open_connection(FlowHarness &harness) {
    harness.handshake(1000, zolt_test::linux_syn_options);
    harness.send(Side::client, client_line);
    harness.send(Side::server, server_line);
}

TEST(Ssh, StopsLookingOnceBothKexinitsAreRead) {
    FlowHarness harness(ssh_tcp);
    open_connection(harness);
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_SSH);
    EXPECT_NE(harness.flow()->extra_dissection, nullptr);
    harness.send(Side::client, kexinit(client_lists));
    EXPECT_NE(harness.flow()->extra_dissection, nullptr);
    harness.send(Side::server, kexinit(server_lists));
    EXPECT_EQ(harness.flow()->extra_dissection, nullptr);
    EXPECT_NE(harness.flow()->protocol_data.ssh->hassh_server[0], '\0');
}

TEST(Ssh, BudgetBoundsTheSearchWithoutKexinits) {
    FlowHarness harness(ssh_tcp);
    open_connection(harness);
    const uint16_t done_before = harness.flow()->extra_packets_done;
    int packets = 0;
    // Binary packets that are no KEXINIT (code 21, NEWKEYS), from the
    // client only so that the dissector does not give up on the flow.
    while (harness.flow()->extra_dissection && packets < 40) {
        harness.send(Side::client, std::string("\x00\x00\x00\x0c\x0a\x15", 6) + std::string(14, '\0'));
        packets++;
    }
    EXPECT_EQ(harness.flow()->extra_dissection, nullptr);
    EXPECT_EQ(done_before + packets, 12);
}

TEST(Ssh, RetransmissionsAndEmptySegmentsAreSkipped) {
    FlowHarness harness(ssh_tcp);
    harness.handshake(1000, zolt_test::linux_syn_options);
    harness.send(Side::client, client_line);
    harness.send(Side::server, ""); // a bare ACK
    harness.send(Side::server, server_line);
    EXPECT_STREQ(harness.flow()->protocol_data.ssh->server_signature, "SSH-2.0-dropbear_2022.83");
    EXPECT_EQ(harness.flow()->l4.tcp.ssh_stage, 2);
}

// The probing check at the flow's end: a client that spoke to a server
// that pushed nothing but empty segments, or that said nothing at all after
// the handshake.
TEST(Ssh, SilentServerIsSshProbing) {
    struct Case {
        const char *name;
        bool server_line;
        bool server_push; // else only the handshake's SYN+ACK from the server
        bool probing;
    };
    for (const Case &c : {Case{"server pushed nothing", false, true, true},
                          Case{"server only acknowledged", false, false, true},
                          Case{"server answered", true, true, false}}) {
        SCOPED_TRACE(c.name);
        FlowHarness harness(ssh_tcp);
        harness.handshake(1000, zolt_test::linux_syn_options);
        harness.send(Side::client, client_line);
        if (c.server_line)
            harness.send(Side::client, kexinit(client_lists));
        if (c.server_push)
            harness.send(Side::server, c.server_line ? server_line : "");
        quon_give_up(harness.module(), harness.flow());
        EXPECT_EQ(zolt_test::has_risk(harness.flow(), QUON_PROBING_ATTEMPT), c.probing);
        if (c.probing) {
            EXPECT_EQ(zolt_test::risk_note(harness.flow(), QUON_PROBING_ATTEMPT), "SSH Probing");
        }
    }
}

// OpenSSH's client KEXINIT is longer than a segment at the usual MTU: the
// parts are gathered, in any split, and give the same HASSH as one segment.
TEST(Ssh, KexinitSpanningSegmentsIsGathered) {
    std::vector<std::string> long_lists = client_lists;
    long_lists[2] = std::string(1400, 'c') + ",aes128-ctr"; // a 1,500-byte packet
    const std::string packet = kexinit(long_lists);
    FlowHarness whole(ssh_tcp);
    open_connection(whole);
    whole.send(Side::client, packet);
    const std::string expected = whole.flow()->protocol_data.ssh->hassh_client;
    ASSERT_EQ(expected.size(), 32u);
    for (const std::vector<size_t> &cuts :
         {std::vector<size_t>{1448}, std::vector<size_t>{6}, std::vector<size_t>{100, 700, 1460}}) {
        SCOPED_TRACE(cuts.front());
        FlowHarness harness(ssh_tcp);
        open_connection(harness);
        size_t from = 0;
        for (const size_t cut : cuts) {
            harness.send(Side::client, packet.substr(from, cut - from));
            EXPECT_EQ(harness.flow()->protocol_data.ssh->hassh_client[0], '\0');
            // The server's KEXINIT in between belongs to its own side.
            if (from == 0)
                harness.send(Side::server, kexinit(server_lists));
            from = cut;
        }
        // The rest, with the next packet behind it in the same segment.
        harness.send(Side::client,
                     packet.substr(from) + std::string("\x00\x00\x00\x0c\x0a\x1e", 6));
        EXPECT_EQ(harness.flow()->protocol_data.ssh->hassh_client, expected);
        EXPECT_EQ(harness.flow()->protocol_data.ssh->kexinit_parts, nullptr);
        EXPECT_EQ(harness.flow()->extra_dissection, nullptr);
    }
}

// A pending part is freed with the flow (ASan finds a leak otherwise), and a
// packet claiming more than 35,000 bytes is not gathered.
TEST(Ssh, PendingKexinitIsBounded) {
    std::vector<std::string> long_lists = client_lists;
    long_lists[2] = std::string(1400, 'c');
    FlowHarness harness(ssh_tcp);
    open_connection(harness);
    harness.send(Side::client, kexinit(long_lists).substr(0, 1000));
    ASSERT_NE(harness.flow()->protocol_data.ssh->kexinit_parts, nullptr);
    // The release frees the pending part with the SSH record (the sanitized
    // build's leak check sees the part itself).
    quon_release_flow_data(harness.flow());
    EXPECT_EQ(harness.flow()->protocol_data_kind, QUON_PROTOCOL_DATA_NONE);
    EXPECT_EQ(harness.flow()->protocol_data.ssh, nullptr);

    // Read from its segment alone, as a KEXINIT that fits is.
    FlowHarness fits(ssh_tcp);
    open_connection(fits);
    fits.send(Side::client, kexinit(client_lists));
    FlowHarness huge(ssh_tcp);
    open_connection(huge);
    std::string packet = kexinit(client_lists);
    packet.replace(0, 4, std::string("\x00\x00\x88\xb5", 4)); // 35,001 bytes in all
    huge.send(Side::client, packet);
    EXPECT_EQ(huge.flow()->protocol_data.ssh->kexinit_parts, nullptr);
    EXPECT_STREQ(huge.flow()->protocol_data.ssh->hassh_client,
                 fits.flow()->protocol_data.ssh->hassh_client);
}

// A side's KEXINIT may come before the other side's line: the line is still
// taken, and both fingerprints are read.
TEST(Ssh, LineAfterTheOtherSidesKexinit) {
    for (const Side first : {Side::client, Side::server}) {
        SCOPED_TRACE(first == Side::client ? "client first" : "server first");
        const Side second = first == Side::client ? Side::server : Side::client;
        auto line_of = [](Side side) { return side == Side::client ? client_line : server_line; };
        auto kexinit_of = [](Side side) {
            return kexinit(side == Side::client ? client_lists : server_lists);
        };
        FlowHarness harness(ssh_tcp);
        harness.handshake(1000, zolt_test::linux_syn_options);
        harness.send(first, line_of(first));
        harness.send(first, kexinit_of(first));
        harness.send(second, line_of(second));
        harness.send(second, kexinit_of(second));
        ASSERT_EQ(harness.flow()->protocol_data_kind, QUON_PROTOCOL_DATA_SSH);
        const quon_ssh_metadata &ssh = *harness.flow()->protocol_data.ssh;
        EXPECT_STREQ(ssh.client_signature, "SSH-2.0-OpenSSH_10.0");
        EXPECT_STREQ(ssh.server_signature, "SSH-2.0-dropbear_2022.83");
        EXPECT_NE(ssh.hassh_client[0], '\0');
        EXPECT_NE(ssh.hassh_server[0], '\0');
        EXPECT_EQ(harness.flow()->l4.tcp.ssh_stage, 2);
    }
}

TEST(Ssh, MemberHeldByAnotherProtocolIsLeftAlone) {
    FlowHarness harness(ssh_tcp);
    quon_flow *flow = harness.flow();
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_SIP;
    flow->protocol_data.sip.from = quon_duplicate_string("<sip:a@a.example>");
    open_connection(harness);
    harness.send(Side::client, kexinit(client_lists));
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_SSH);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_SIP);
    EXPECT_STREQ(flow->protocol_data.sip.from, "<sip:a@a.example>");
}

TEST(Ssh, ReleaseFreesTheKeptListsOnce) {
    FlowHarness harness(ssh_tcp);
    ASSERT_EQ(quon_set_config(harness.module(), "ssh", "metadata.ssh_data", "enable"), 0);
    open_connection(harness);
    harness.send(Side::client, kexinit(client_lists));
    harness.send(Side::server, kexinit(server_lists));
    quon_flow *flow = harness.flow();
    ASSERT_STREQ(flow->protocol_data.ssh->mac_c2s, "hmac-sha2-256");
    // Under ASan a text left behind leaks and a second free aborts.
    quon_release_flow_data(flow);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NONE);
    EXPECT_EQ(flow->protocol_data.block, nullptr); // the record went with its texts
    quon_release_flow_data(flow);
}

TEST(Ssh, FirstCommonAlgorithm) {
    const std::string long_item(130, 'a');
    const std::string cut_item(127, 'a');
    struct Case {
        const char *list;
        const char *other;
        const char *expected; // nullptr: none
    };
    const Case cases[] = {
        {"aes256-ctr,aes128-ctr", "aes128-ctr,aes256-ctr", "aes256-ctr"},
        {"chacha20-poly1305@openssh.com,aes128-ctr", "aes128-ctr", "aes128-ctr"},
        // Found anywhere in the other text, not only as a whole item.
        {"aes128", "aes128-ctr", "aes128"},
        {",,aes128-ctr", "aes128-ctr", "aes128-ctr"},
        {"3des-cbc", "aes128-ctr", nullptr},
        {"", "aes128-ctr", nullptr},
        {nullptr, "aes128-ctr", nullptr},
        {"aes128-ctr", nullptr, nullptr},
        // Items are compared cut to 127 characters.
        {long_item.c_str(), cut_item.c_str(), cut_item.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list ? c.list : "(null)");
        char *common = quon_first_common_algorithm(c.list, c.other);
        if (c.expected)
            EXPECT_STREQ(common, c.expected);
        else
            EXPECT_EQ(common, nullptr);
        quon_release_memory(common);
    }
}

std::string fingerprints(FlowHarness &harness, bool *wrote) {
    quon_serializer serializer;
    EXPECT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON), 0);
    *wrote = quon_serialize_flow_fingerprints(harness.module(), harness.flow(), &serializer);
    uint32_t length = 0;
    const std::string json = quon_serializer_buffer(&serializer, &length);
    quon_serializer_destroy(&serializer);
    return json;
}

TEST(Ssh, FlowFingerprints) {
    FlowHarness harness(ssh_tcp);
    open_connection(harness);
    bool wrote = true;
    fingerprints(harness, &wrote);
    EXPECT_FALSE(wrote) << "no client HASSH yet";

    harness.send(Side::client, kexinit(client_lists));
    const std::string json = fingerprints(harness, &wrote);
    EXPECT_TRUE(wrote);
    const quon_ssh_metadata &ssh = *harness.flow()->protocol_data.ssh;
    EXPECT_EQ(json, std::string("{\"hassh_client\":\"") + ssh.hassh_client +
                        "\",\"client_signature\":\"SSH-2.0-OpenSSH_10.0\",\"hassh_server\":\"\","
                        "\"server_signature\":\"SSH-2.0-dropbear_2022.83\"}");
}

} // namespace
