// FTP beyond the control rows (rows/ftp.txt) and the captures
// (ftp_captures/): the data connection's signatures, which tshark cannot
// judge without the control connection, each at its length and one byte
// short of it; and the hand-over of an FTPS flow to TLS.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

// A data connection between two ports that name no protocol.
FlowEndpoints data_ports() { return {6, "192.0.2.1", "192.0.2.2", 40000, 40001}; }

// The first payload of a data connection, sent by the server after the
// handshake: FTP_DATA, or the FTP data dissector gave up.
bool is_ftp_data(const std::string &payload, FlowEndpoints endpoints = data_ports(),
                 bool handshake = true) {
    FlowHarness harness(endpoints);
    if (handshake)
        harness.handshake(1000);
    harness.send(Side::server, payload);
    const bool classified = harness.flow()->app_protocol == QUON_PROTO_FTP_DATA;
    EXPECT_EQ(classified, !harness.excluded(QUON_PROTO_FTP_DATA)) << payload;
    if (classified) {
        EXPECT_EQ(harness.flow()->master_protocol, 0);
        EXPECT_EQ(harness.flow()->confidence, static_cast<uint32_t>(QUON_CONFIDENCE_DPI));
    }
    return classified;
}

std::string padded(std::string start, size_t length) {
    start.resize(length, 'z');
    return start;
}

// Marks that count only at the start of a payload of 256 bytes or more.
const std::vector<std::string> long_signatures = {
    "RIFF", "OggS", "Rar!", "GIF8", "%PDF", "<htm", "<!DO", "fLaC",
    "WzPa", "TAPE", "!<ar", "SPFI", "ABIF", ".tem", ".ite", ".lef",
};

// Marks that count at any length.
const std::vector<std::string> short_signatures = {
    std::string("\x00\x00\x01\xba", 4),
    "\x0a<!D",
    "\x1a\x45\xdf\xa3",
    "\x1f\x8b\x08",
    "7z\xbc\xaf",
    "<?ph",
    "ID3\x03",
    "PK\x03\x04",
    "\x89PNG",
    "\xff\xd8",
    "\xff\xfb\x90\xc0",
    "<%@ ",
    "<!--",
    "<Cf",
    "<cf",
    "BZh9",
    "FLV\x01",
    "\xd0\xcf\x11\xe0",
    "\xed\xab\xee\xdb",
};

TEST(FtpData, LongSignaturesNeedAPayloadOf256Bytes) {
    for (const std::string &signature : long_signatures) {
        EXPECT_TRUE(is_ftp_data(padded(signature, 256))) << signature;
        EXPECT_FALSE(is_ftp_data(padded(signature, 255))) << signature;
        EXPECT_FALSE(is_ftp_data(padded(signature.substr(0, 3), 256))) << signature;
    }
}

TEST(FtpData, ShortSignaturesAtAnyLength) {
    for (const std::string &signature : short_signatures) {
        EXPECT_TRUE(is_ftp_data(signature)) << testing::PrintToString(signature);
        EXPECT_TRUE(is_ftp_data(padded(signature, 100))) << testing::PrintToString(signature);
        EXPECT_FALSE(is_ftp_data(signature.substr(0, signature.size() - 1)))
            << testing::PrintToString(signature);
    }
}

TEST(FtpData, OtherRules) {
    struct Case {
        const char *name;
        std::string payload;
        bool ftp_data;
    };
    const std::string png_header("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
    const Case cases[] = {
        {"100-byte PNG", padded(png_header, 100), true},
        {"100-byte RIFF", padded("RIFF", 100), false},
        {"XML document", "<?xml version=\"1.0\"?><list/>", true},
        {"XML of a Jabber stream", "<?xml version='1.0'?><stream:stream xmlns='jabber:client'>",
         false},
        {"Jabber iq stanza", "<iq type='get' id='1'/>", true},
        {"<?xm alone", "<?xm", true},
        {"file listing line", "-rw-r--r--    1 0 0 512 Dec 17 14:00 x.png\r\n", true},
        {"directory listing line", "drwxr-xr-x    2 0 0 4096 Dec 17 14:00 pub\r\n", true},
        {"listing line of 11 bytes", "-rwxrwxrwx ", true},
        {"listing line of 10 bytes", "-rwxrwxrwx", false},
        {"symbolic link line", "lrwxrwxrwx    1 0 0 7 Dec 17 14:00 l -> x\r\n", false},
        {"bad permission letter", "-rw-r-Sr--    1 0 0 512 Dec 17 14:00 x\r\n", false},
        {"plain text", "hello, world\r\n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_ftp_data(c.payload), c.ftp_data) << c.name;
}

TEST(FtpData, PortTwentyAndTheHandshake) {
    const std::string text = "plain notes, no file signature\n";
    EXPECT_TRUE(is_ftp_data(text, {6, "192.0.2.2", "192.0.2.1", 20, 40000}));
    EXPECT_TRUE(is_ftp_data(text, {6, "2001:db8::1", "2001:db8::2", 40000, 20}));
    EXPECT_FALSE(is_ftp_data(text));
    // Without the handshake not even a PNG counts: mid-stream bytes of a
    // file prove nothing.
    EXPECT_FALSE(is_ftp_data("\x89PNG\r\n\x1a\n", data_ports(), false));
}

FlowEndpoints control_port() { return {6, "192.0.2.1", "192.0.2.2", 40000, 21}; }

// AUTH TLS answered by 234 hands the flow to TLS, whose dissector reads the
// records that follow.
TEST(FtpControl, AuthTlsHandsTheFlowToTls) {
    for (const bool tls : {true, false}) {
        FlowHarness harness(control_port());
        ASSERT_EQ(quon_set_config(harness.module(), "ftp", "tls_dissection",
                                  tls ? "enable" : "disable"),
                  0);
        harness.handshake(1000);
        harness.send(Side::server, "220 ready\r\n");
        harness.send(Side::client, "AUTH TLS\r\n");
        harness.send(Side::server, "234 Proceed with negotiation.\r\n");
        const quon_flow *flow = harness.flow();
        EXPECT_EQ(flow->app_protocol, tls ? QUON_PROTO_FTPS : 0) << tls;
        EXPECT_EQ(flow->extra_dissection == quon_search_tls_again, tls) << tls;
        if (!tls)
            continue;
        const std::string change_cipher_spec("\x14\x03\x03\x00\x01\x01", 6);
        harness.send(Side::client, change_cipher_spec);
        harness.send(Side::server, change_cipher_spec);
        EXPECT_EQ(flow->app_protocol, QUON_PROTO_FTPS);
        EXPECT_EQ(flow->tls_records_seen[0] + flow->tls_records_seen[1], 2);
    }
}

// Only a reply that opens with a code from 100 to 599 decides, even when the
// login record already says a password went by (the mail dissectors fill
// the same record). A POP3 exchange on ports that guess nothing: PASS, then
// the server's line.
TEST(FtpControl, OnlyANumericReplyClassifies) {
    struct Case {
        const char *reply;
        bool ftp;
    } const cases[] = {
        {"230 Logged in\r\n", true}, {"599 x\r\n", true},  {"+OK\r\n", false},
        {"+ \r\n", false},           {"099 x\r\n", false}, {"600 x\r\n", false},
        {"23", false},
    };
    for (const Case &c : cases) {
        FlowHarness harness(data_ports());
        harness.handshake(1000);
        harness.send(Side::client, "PASS s3cret\r\n");
        harness.send(Side::server, c.reply);
        EXPECT_EQ(harness.flow()->app_protocol == QUON_PROTO_FTP_CONTROL, c.ftp) << c.reply;
        EXPECT_EQ(harness.flow()->l4.tcp.ftp_direction & quon_ftp_command_mask,
                  quon_ftp_command_none)
            << c.reply;
    }
}

// Only the direction bits of the shared byte are FTP's.
TEST(FtpControl, DirectionBitsLeaveTheLowBitsAlone) {
    FlowHarness harness(control_port());
    harness.handshake(1000);
    harness.flow()->l4.tcp.ftp_direction = 0x2a;
    harness.send(Side::client, "NOOP\r\n");
    const uint8_t pending = harness.flow()->l4.tcp.ftp_direction;
    EXPECT_EQ(pending & 0x3f, 0x2a);
    EXPECT_NE(pending & quon_ftp_command_mask, 0);
    harness.send(Side::server, "200 NOOP ok\r\n");
    EXPECT_EQ(harness.flow()->l4.tcp.ftp_direction, 0x2a);
}

} // namespace
