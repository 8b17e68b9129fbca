// The mail dissectors (IMAP, POP3, SMTP) beyond their crafted rows
// (rows/mail.txt) and captures (mail_captures/): the hand-over to TLS after
// an upgrade and its knobs, the state the rows cannot see (the POP3 reply
// count, the TLS-family answer of an upgrading flow), the extra-dissection
// callbacks after classification, and the export of the login.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

constexpr const char *password = "Zq7-pass-53";

FlowEndpoints mail_port(uint16_t port) { return {6, "192.0.2.1", "192.0.2.2", 40000, port}; }

struct Packet {
    Side side;
    std::string payload;
};

void play(FlowHarness &harness, const std::vector<Packet> &packets) {
    harness.handshake(1000);
    for (const Packet &packet : packets)
        harness.send(packet.side, packet.payload);
}

std::string export_json(FlowHarness &harness) {
    const quon_classification result = harness.send(Side::client, "");
    quon_serializer serializer;
    EXPECT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON), 0);
    EXPECT_EQ(quon_serialize_classification(harness.module(), harness.flow(), &serializer, result),
              0);
    uint32_t length = 0;
    std::string json = quon_serializer_buffer(&serializer, &length);
    quon_serializer_destroy(&serializer);
    return json;
}

const std::vector<Packet> imap_starttls = {
    {Side::server, "* OK IMAP4rev1 ready\r\n"},
    {Side::client, "a1 STARTTLS\r\n"},
    {Side::server, "a1 OK Begin TLS negotiation now\r\n"},
};
const std::vector<Packet> pop_stls = {
    {Side::server, "+OK ready\r\n"},
    {Side::client, "STLS\r\n"},
    {Side::server, "+OK Begin TLS negotiation\r\n"},
};
const std::vector<Packet> smtp_starttls = {
    {Side::server, "220 mx.example.org ESMTP ready\r\n"},
    {Side::client, "EHLO client.example.org\r\n"},
    {Side::server, "250-mx.example.org\r\n250 STARTTLS\r\n"},
    {Side::client, "STARTTLS\r\n"},
    {Side::server, "220 2.0.0 Ready to start TLS\r\n"},
};

// After the upgrade the TLS dissector follows the flow, unless the
// protocol's tls_dissection knob is off; the TLS form is set either way
// (SMTP's only when the knob lets it follow the flow).
TEST(Mail, UpgradeHandsTheFlowToTls) {
    struct Case {
        const char *name;
        const char *scope;
        uint16_t port;
        const std::vector<Packet> *packets;
        uint16_t upgraded;
        uint16_t without_tls;
    };
    const Case cases[] = {
        {"imap", "imap", 143, &imap_starttls, QUON_PROTO_IMAPS, QUON_PROTO_IMAPS},
        {"pop", "pop", 110, &pop_stls, QUON_PROTO_POPS, QUON_PROTO_POPS},
        {"smtp", "smtp", 25, &smtp_starttls, QUON_PROTO_SMTPS, QUON_PROTO_SMTP},
    };
    for (const Case &c : cases) {
        for (const bool tls : {true, false}) {
            FlowHarness harness(mail_port(c.port));
            ASSERT_EQ(quon_set_config(harness.module(), c.scope, "tls_dissection",
                                      tls ? "enable" : "disable"),
                      0);
            play(harness, *c.packets);
            const quon_flow *flow = harness.flow();
            EXPECT_EQ(flow->app_protocol, tls ? c.upgraded : c.without_tls) << c.name << tls;
            EXPECT_EQ(flow->master_protocol, 0) << c.name;
            EXPECT_EQ(flow->extra_dissection == quon_search_tls_again, tls) << c.name << tls;
        }
    }
}

// A greeting host that names a service classifies the flow at once; after
// STARTTLS the service stays, over SMTPS, and TLS is told that the flow is
// already sub-classified.
TEST(Mail, ServiceNamedByTheGreetingSurvivesTheUpgrade) {
    FlowHarness harness(mail_port(25));
    char rule[] = "host:\"mx.example.org\"@ExampleMail";
    quon_apply_protocol_rule(harness.module(), rule);
    play(harness, {{Side::server, "220 mx.example.org ESMTP ready\r\n"}});
    const quon_flow *flow = harness.flow();
    const uint16_t service = flow->app_protocol;
    ASSERT_NE(service, 0);
    EXPECT_STREQ(quon_protocol_name(harness.module(), service), "ExampleMail");
    EXPECT_EQ(flow->master_protocol, QUON_PROTO_SMTP);
    EXPECT_EQ(flow->extra_dissection, quon_search_smtp_again);
    harness.send(Side::client, "EHLO client.example.org\r\n");
    harness.send(Side::server, "250 STARTTLS\r\n");
    harness.send(Side::client, "STARTTLS\r\n");
    harness.send(Side::server, "220 2.0.0 Ready to start TLS\r\n");
    EXPECT_EQ(flow->app_protocol, service);
    EXPECT_EQ(flow->master_protocol, QUON_PROTO_SMTPS);
    ASSERT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_TLS);
    EXPECT_TRUE(flow->protocol_data.tls->hello_flags & quon_tls_subclassified);
    EXPECT_EQ(flow->extra_dissection, quon_search_tls_again);
}

// The TLS records that follow the upgrade reach the TLS dissector: a
// ChangeCipherSpec of each side is counted as TLS records seen.
TEST(Mail, RecordsAfterTheUpgradeReachTls) {
    FlowHarness harness(mail_port(143));
    play(harness, imap_starttls);
    const std::string change_cipher_spec("\x14\x03\x03\x00\x01\x01", 6);
    harness.send(Side::client, change_cipher_spec);
    harness.send(Side::server, change_cipher_spec);
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_IMAPS);
    EXPECT_EQ(harness.flow()->tls_records_seen[0] + harness.flow()->tls_records_seen[1], 2);
}

// An unclassified flow that asked for STARTTLS or STLS is of the IMAPS
// family whatever its ports.
TEST(Mail, TlsFamilyOfAFlowThatAskedForStarttls) {
    FlowHarness harness(mail_port(40001));
    harness.handshake(1000);
    harness.send(Side::client, "a1 STARTTLS\r\n");
    ASSERT_EQ(harness.flow()->app_protocol, 0);
    EXPECT_EQ(quon_tls_family_protocol(harness.module(), harness.flow()), QUON_PROTO_IMAPS);
}

TEST(Mail, FourPopRepliesWrapTheCount) {
    FlowHarness harness(mail_port(110));
    play(harness, {{Side::server, "+OK ready\r\n"},
                   {Side::server, "+OK\r\n"},
                   {Side::server, "+OK\r\n"}});
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_POP3);
    EXPECT_EQ(harness.flow()->l4.tcp.pop_reply_count, 3);
    // Without a password the flow stays watched, and the fourth reply
    // wraps the count.
    ASSERT_EQ(harness.flow()->extra_dissection, quon_search_pop_again);
    harness.send(Side::server, "+OK\r\n");
    EXPECT_EQ(harness.flow()->l4.tcp.pop_reply_count, 0);
}

// After classification the callbacks read the login and stop once the
// password went by.
TEST(Mail, LoginAfterClassification) {
    FlowHarness pop(mail_port(110));
    play(pop, {{Side::server, "+OK ready\r\n"},
               {Side::client, "CAPA\r\n"},
               {Side::server, "+OK\r\n"},
               {Side::server, "+OK\r\n"},
               {Side::client, "USER alice\r\n"},
               {Side::client, std::string("PASS ") + password + "\r\n"}});
    EXPECT_EQ(pop.flow()->app_protocol, QUON_PROTO_POP3);
    EXPECT_STREQ(pop.flow()->l4.tcp.mail_credentials.user, "alice");
    EXPECT_EQ(pop.flow()->l4.tcp.mail_credentials.password_seen, 1);
    EXPECT_EQ(pop.flow()->extra_dissection, nullptr);

    FlowHarness smtp(mail_port(25));
    play(smtp, {{Side::server, "220 mx.example.org ESMTP ready\r\n"},
                {Side::client, "EHLO client.example.org\r\n"},
                {Side::server, "250 AUTH LOGIN\r\n"},
                {Side::client, "AUTH LOGIN\r\n"},
                {Side::server, "334 VXNlcm5hbWU6\r\n"},
                {Side::client, "YWxpY2U=\r\n"},
                {Side::server, "334 UGFzc3dvcmQ6\r\n"}});
    EXPECT_EQ(smtp.flow()->app_protocol, QUON_PROTO_SMTP);
    EXPECT_STREQ(smtp.flow()->l4.tcp.mail_credentials.user, "alice");
    EXPECT_STREQ(smtp.flow()->host_name, "mx.example.org");
    ASSERT_EQ(smtp.flow()->extra_dissection, quon_search_smtp_again);
    smtp.send(Side::client, "WnE3LXBhc3MtNTM=\r\n");
    EXPECT_EQ(smtp.flow()->l4.tcp.mail_credentials.password_seen, 1);
    EXPECT_EQ(smtp.flow()->extra_dissection, nullptr);
    EXPECT_EQ(zolt_test::risk_note(smtp.flow(), QUON_CLEAR_TEXT_CREDENTIALS),
              "Found SMTP username (alice);Found password");
}

// A further AUTH LOGIN line after the user and the password ends SMTP on
// the flow and drops the host name the greeting gave.
TEST(Mail, ThirdLoginLineGivesUp) {
    FlowHarness smtp(mail_port(25));
    play(smtp, {{Side::server, "220 mx.example.org ESMTP ready\r\n"},
                {Side::client, "AUTH LOGIN\r\n"},
                {Side::client, "YWxpY2U=\r\n"},
                {Side::client, "WnE3LXBhc3MtNTM=\r\n"}});
    ASSERT_EQ(smtp.flow()->app_protocol, 0);
    ASSERT_STREQ(smtp.flow()->host_name, "mx.example.org");
    EXPECT_FALSE(smtp.excluded(QUON_PROTO_SMTP));
    smtp.send(Side::client, "bm9vcA==\r\n");
    EXPECT_EQ(smtp.flow()->host_name, nullptr);
    EXPECT_TRUE(smtp.excluded(QUON_PROTO_SMTP));
}

// The login's block: the user and whether authentication failed, never
// the password.
TEST(Mail, ExportBlock) {
    FlowHarness harness(mail_port(143));
    play(harness, {{Side::client, "a1 CAPABILITY\r\n"},
                   {Side::server, "* OK ready\r\n"},
                   {Side::client, std::string("a2 LOGIN alice ") + password + "\r\n"}});
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_IMAP);
    const std::string json = export_json(harness);
    EXPECT_NE(json.find(R"("imap": {"user":"alice","auth_failed":0})"), std::string::npos) << json;
    EXPECT_EQ(json.find(password), std::string::npos) << json;

    harness.flow()->l4.tcp.mail_credentials.flags |= quon_mail_auth_failed;
    EXPECT_NE(export_json(harness).find(R"("auth_failed":1)"), std::string::npos);
}

// A flow of another transport has no login record: its block names nobody
// whatever the transport area holds.
TEST(Mail, ExportOfAFlowWithoutTcp) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 110});
    harness.send(Side::client, "x");
    quon_flow *flow = harness.flow();
    std::memset(flow->l4.reserved, 'A', sizeof flow->l4.reserved);
    flow->l4.udp = {};
    quon_serializer serializer;
    ASSERT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON), 0);
    EXPECT_EQ(quon_mail_json(&serializer, "pop", flow), 0);
    uint32_t length = 0;
    const std::string json = quon_serializer_buffer(&serializer, &length);
    quon_serializer_destroy(&serializer);
    EXPECT_NE(json.find(R"("pop": {"user":"","auth_failed":0})"), std::string::npos) << json;
}

} // namespace
