// The mail dissectors on the captures of mail_captures/ (curl, swaks and
// Python's imaplib and poplib against dovecot and aiosmtpd; re-made by
// make_captures.sh there), read straight from the flow record: what the
// export does not show. Each capture holds one connection. After STARTTLS
// or STLS the flow is IMAPS, POPS or SMTPS and the TLS dissector reads its
// records; once the TLS hello and certificate readers have read them, the
// flow carries the server name the clients asked for and the certificate's
// names. The comparison with tshark is mail_probe_test.py's.
//
// MAIL_CAPTURE_DIR points the tests at freshly made captures.

#include "support/engine_handles.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include "quon/core/flow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char *server_name = "mail.example.test";

std::string capture_path(const std::string &name) {
    const char *folder = std::getenv("MAIL_CAPTURE_DIR");
    if (folder && *folder)
        return std::string(folder) + "/" + name + ".pcap";
    return zolt_test::source_dir() + "/quon/protocols/mail_captures/" + name + ".pcap";
}

struct CaptureCase {
    const char *name;
    uint16_t protocol;
    const char *user;   // "" none
    bool password_seen;
    bool upgraded;      // STARTTLS or STLS
};

const CaptureCase capture_cases[] = {
    {"imap_login", QUON_PROTO_IMAP, "alice", true, false},
    // AUTHENTICATE PLAIN is a login in clear text; its response names the user.
    {"imap_plain", QUON_PROTO_IMAP, "alice", true, false},
    {"imap_starttls", QUON_PROTO_IMAPS, "", false, true},
    {"pop_user", QUON_PROTO_POP3, "alice", true, false},
    {"pop_plain", QUON_PROTO_POP3, "", false, false},
    {"pop_stls", QUON_PROTO_POPS, "", false, true},
    // curl sends AUTH PLAIN's response on a line of its own after the 334;
    // swaks puts it on the AUTH line.
    {"smtp_plain", QUON_PROTO_SMTP, "alice", true, false},
    {"smtp_login", QUON_PROTO_SMTP, "alice", true, false},
    {"smtp_starttls", QUON_PROTO_SMTPS, "", false, true},
    {"swaks_plain", QUON_PROTO_SMTP, "alice", true, false},
    {"swaks_login", QUON_PROTO_SMTP, "alice", true, false},
    {"swaks_tls", QUON_PROTO_SMTPS, "", false, true},
};

class MailCapture : public testing::TestWithParam<CaptureCase> {};

TEST_P(MailCapture, FlowRecord) {
    const CaptureCase &c = GetParam();
    zolt_test::ModulePtr module = zolt_test::finalized_module();
    zolt_test::FlowPtr flow = zolt_test::new_flow();
    const auto packets = zolt_test::read_ip_packets(capture_path(c.name));
    ASSERT_FALSE(packets.empty()) << capture_path(c.name);
    for (const auto &packet : packets)
        quon_classify_packet(module.get(), flow.get(), packet.bytes.data(),
                             static_cast<uint16_t>(packet.bytes.size()), packet.time_ms, nullptr);
    quon_flow &f = *flow;
    EXPECT_EQ(f.app_protocol, c.protocol);
    EXPECT_EQ(f.master_protocol, 0);
    EXPECT_EQ(f.confidence, static_cast<uint32_t>(QUON_CONFIDENCE_DPI));
    EXPECT_STREQ(f.l4.tcp.mail_credentials.user, c.user);
    EXPECT_EQ(f.l4.tcp.mail_credentials.password_seen != 0, c.password_seen);
    EXPECT_EQ(quon_has_risk(&f, QUON_CLEAR_TEXT_CREDENTIALS), c.user[0] != '\0');
    if (!c.upgraded)
        return;
    // The TLS dissector read both hellos.
    ASSERT_EQ(f.protocol_data_kind, QUON_PROTOCOL_DATA_TLS);
    const quon_tls_metadata &tls = *f.protocol_data.tls;
    EXPECT_TRUE(tls.hello_flags & quon_tls_client_hello_seen);
    EXPECT_TRUE(tls.hello_flags & quon_tls_server_hello_seen);
    // Once the hello reader fills the flow (its JA4 shows it), the server
    // name is the one the client asked for.
    if (tls.ja4[0] != '\0') {
        ASSERT_NE(f.host_name, nullptr);
        EXPECT_STREQ(f.host_name, server_name);
    }
    if (tls.hello_flags & quon_tls_certificate_hashed) {
        ASSERT_NE(tls.server_names, nullptr);
        EXPECT_NE(std::strstr(tls.server_names, server_name), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, MailCapture, testing::ValuesIn(capture_cases),
                         [](const testing::TestParamInfo<CaptureCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

} // namespace
