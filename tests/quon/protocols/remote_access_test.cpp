// What the crafted rows (rows/remote_access.txt) cannot show: RDP's hand-over
// of the TLS handshake to the TLS dissector, the limits of that hand-over,
// and the Telnet login's state across the packets of a flow.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"
#include "tls_flow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zolt_test::Bytes;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;
using zolt_test::TlsFlow;

// An X.224 connection request with a negotiation block asking for
// `protocols` (bit 0: TLS), and the server's confirm.
Bytes connection_request(uint8_t protocols) {
    return {0x03, 0x00, 0x00, 0x13, 0x0e, 0xe0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x08, 0x00,
            protocols, 0, 0, 0};
}
Bytes connection_confirm(uint8_t protocol) {
    return {0x03, 0x00, 0x00, 0x13, 0x0e, 0xd0, 0, 0, 0x12, 0x34, 0, 0x02, 0x00, 0x08, 0x00,
            protocol, 0, 0, 0};
}

TEST(RdpTls, HandshakeRecordsReachTheTlsDissector) {
    TlsFlow t(3389);
    t.set("tls", "max_num_blocks_to_analyze", "8");
    t.handshake(1000);
    t.send(Side::client, connection_request(0x03));
    EXPECT_EQ(t.flow()->app_protocol, QUON_PROTO_RDP);
    EXPECT_NE(t.flow()->tls_flags & quon_tls_rdp_session, 0) << "names must not re-classify";
    t.send(Side::server, connection_confirm(0x01));
    EXPECT_TRUE(t.blocks().empty()) << "the confirm is no TLS record";
    t.send(Side::client, zolt_test::client_hello_record());
    t.send(Side::server,
           zolt_test::concat({zolt_test::server_hello_record(), zolt_test::change_cipher_spec()}));
    const auto blocks = t.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].code, quon_tls_block_index(22, 1)) << "ClientHello";
    EXPECT_EQ(blocks[1].code, quon_tls_block_index(22, 2)) << "ServerHello";
    EXPECT_EQ(blocks[2].code, quon_tls_block_index(20, 0)) << "ChangeCipherSpec";
    // The TLS dissector keeps the application and puts TLS under it.
    EXPECT_EQ(t.flow()->app_protocol, QUON_PROTO_RDP);
    EXPECT_EQ(t.flow()->master_protocol, QUON_PROTO_TLS);
}

TEST(RdpTls, WithoutTheTlsBitNothingIsHandedOver) {
    TlsFlow t(3389);
    t.set("tls", "max_num_blocks_to_analyze", "8");
    t.handshake(1000);
    t.send(Side::client, connection_request(0x00));
    EXPECT_EQ(t.flow()->app_protocol, 0) << "a request alone on a young flow waits";
    t.send(Side::server, connection_confirm(0x00));
    EXPECT_EQ(t.flow()->app_protocol, QUON_PROTO_RDP);
    t.send(Side::client, zolt_test::client_hello_record());
    EXPECT_TRUE(t.blocks().empty());
    EXPECT_EQ(t.flow()->master_protocol, 0);
    EXPECT_EQ(t.flow()->tls_flags & quon_tls_rdp_session, 0);
}

TEST(RdpTls, HandOverEndsWithItsBudget) {
    TlsFlow t(3389);
    t.set("tls", "max_num_blocks_to_analyze", "8");
    t.handshake(1000);
    t.send(Side::client, connection_request(0x01));
    // Five packets that are no TLS handshake use up the budget.
    for (int i = 0; i < 5; i++)
        t.send(i % 2 ? Side::server : Side::client, Bytes{0x03, 0x00, 0x00, 0x05, 0x00});
    EXPECT_EQ(t.flow()->extra_dissection, nullptr);
    t.send(Side::client, zolt_test::client_hello_record());
    EXPECT_TRUE(t.blocks().empty());
}

// The Telnet login as a server and a client type it, one key a packet with
// an ACK after each: the record at each stage.
class TelnetLogin : public testing::Test {
protected:
    TelnetLogin() : h(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 40000, 23}) {
        // A login typed one key a packet runs past the default limit of
        // 32 packets a flow.
        EXPECT_EQ(quon_set_config(h.module(), nullptr, "packets_limit_per_flow", "255"), 0);
        h.handshake(1000, zolt_test::linux_syn_options);
    }
    void type(const std::string &keys, bool echo) {
        for (char key : keys) {
            h.send(Side::client, std::string(1, key));
            if (echo)
                h.send(Side::server, std::string(1, key));
            h.send(Side::server, "");
        }
    }
    const quon_telnet_metadata &telnet() { return h.flow()->protocol_data.telnet; }

    FlowHarness h;
};

TEST_F(TelnetLogin, LongLoginKeepsTheUserAndOnlyCountsThePassword) {
    h.send(Side::server, "\xff\xfd\x18\xff\xfd\x20");
    ASSERT_EQ(h.flow()->app_protocol, QUON_PROTO_TELNET);
    ASSERT_EQ(h.flow()->protocol_data_kind, QUON_PROTOCOL_DATA_TELNET);
    h.send(Side::server, "\r\nDebian GNU/Linux 12\r\n\r\nzoltserver login: ");
    EXPECT_NE(telnet().flags & quon_telnet_login_prompt, 0);
    // 16 keys with echo and ACKs, 16 more without echo: 85 packets after
    // the negotiation before the password line ends, 53 of them with
    // payload. The ACKs alone do not use up the budget of 64.
    type("a-long-username1", true);
    h.send(Side::client, std::string("\r\0", 2));
    EXPECT_STREQ(telnet().username, "a-long-username1");
    EXPECT_NE(telnet().flags & quon_telnet_username_done, 0);
    h.send(Side::server, "\r\n");
    h.send(Side::server, "Password: ");
    type("Pa55-w0rd-16char", false);
    EXPECT_EQ(telnet().count, 16);
    EXPECT_EQ(telnet().password_seen, 0);
    h.send(Side::client, std::string("\r\0", 2));
    EXPECT_EQ(telnet().password_seen, 1);
    EXPECT_EQ(h.flow()->extra_dissection, nullptr) << "the login is complete";
    EXPECT_EQ(zolt_test::risk_note(h.flow(), QUON_CLEAR_TEXT_CREDENTIALS),
              "Found Telnet username (a-long-username1);Found password");
    // No byte of the password is anywhere in the record.
    const auto *record = reinterpret_cast<const char *>(h.flow());
    const std::string bytes(record, quon_flow_size());
    EXPECT_EQ(bytes.find("Pa55"), std::string::npos);
}

TEST_F(TelnetLogin, UnionHeldByAnotherProtocolKeepsItsData) {
    h.flow()->protocol_data_kind = QUON_PROTOCOL_DATA_DNS;
    h.send(Side::server, "\xff\xfd\x18");
    EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_TELNET);
    EXPECT_EQ(h.flow()->extra_dissection, nullptr) << "no login is followed";
    EXPECT_EQ(h.flow()->protocol_data_kind, QUON_PROTOCOL_DATA_DNS);
}

} // namespace
