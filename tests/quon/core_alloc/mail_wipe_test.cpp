// No password of a mail or FTP login reaches released memory: a free hook
// looks for it in every block the library releases while IMAP, POP3, SMTP
// and FTP logins (the SMTP ones base64-decoded by the dissector) are read,
// and in the flow's export.

#include "quon/protocols/flow_harness.h"
#include "support/released_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view password = "Zq7-pass-53";
std::atomic<int> blocks_with_password{0};

void count_password(std::string_view block) {
    if (block.find(password) != std::string_view::npos)
        blocks_with_password++;
}

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

struct Login {
    const char *name;
    uint16_t port;
    std::vector<std::pair<Side, std::string>> packets;
};

TEST(MailWipe, PasswordsNeverReachReleasedMemory) {
    zolt_test::watch_released_blocks(count_password);
    const std::string smtp_start =
        "220 mx.example.org ESMTP\r\n";
    const Login logins[] = {
        {"imap", 143,
         {{Side::client, "a1 CAPABILITY\r\n"},
          {Side::server, "* OK ready\r\n"},
          {Side::client, "a2 LOGIN alice Zq7-pass-53\r\n"}}},
        {"pop", 110,
         {{Side::server, "+OK ready\r\n"},
          {Side::client, "USER alice\r\n"},
          {Side::server, "+OK\r\n"},
          {Side::client, "PASS Zq7-pass-53\r\n"}}},
        // "authzid NUL alice NUL Zq7-pass-53" and its form without authzid.
        {"smtp plain", 25,
         {{Side::server, smtp_start},
          {Side::client, "EHLO c\r\n"},
          {Side::server, "250 AUTH PLAIN\r\n"},
          {Side::client, "AUTH PLAIN YWRtaW4AYWxpY2UAWnE3LXBhc3MtNTM=\r\n"}}},
        {"smtp plain without authzid", 25,
         {{Side::server, smtp_start},
          {Side::client, "EHLO c\r\n"},
          {Side::server, "250 AUTH PLAIN\r\n"},
          {Side::client, "AUTH PLAIN AGFsaWNlAFpxNy1wYXNzLTUz\r\n"}}},
        {"smtp login", 25,
         {{Side::server, smtp_start},
          {Side::client, "EHLO c\r\n"},
          {Side::server, "250 AUTH LOGIN\r\n"},
          {Side::client, "AUTH LOGIN\r\n"},
          {Side::server, "334 VXNlcm5hbWU6\r\n"},
          {Side::client, "YWxpY2U=\r\n"},
          {Side::server, "334 UGFzc3dvcmQ6\r\n"},
          {Side::client, "WnE3LXBhc3MtNTM=\r\n"}}},
        {"ftp", 21,
         {{Side::server, "220 ready\r\n"},
          {Side::client, "USER alice\r\n"},
          {Side::server, "331 Password required\r\n"},
          {Side::client, "PASS Zq7-pass-53\r\n"},
          {Side::server, "230 Logged in\r\n"}}},
    };
    for (const Login &login : logins) {
        blocks_with_password = 0;
        {
            FlowHarness h(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, login.port});
            h.handshake(1000);
            quon_classification result{};
            for (const auto &[side, payload] : login.packets)
                result = h.send(side, payload);
            EXPECT_STREQ(h.flow()->l4.tcp.mail_credentials.user, "alice") << login.name;
            EXPECT_EQ(h.flow()->l4.tcp.mail_credentials.password_seen, 1) << login.name;
            quon_serializer serializer;
            ASSERT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON), 0);
            quon_serialize_classification(h.module(), h.flow(), &serializer, result);
            uint32_t length = 0;
            const std::string json = quon_serializer_buffer(&serializer, &length);
            EXPECT_NE(json.find("\"user\":\"alice\""), std::string::npos) << json;
            EXPECT_EQ(json.find(password), std::string::npos) << json;
            quon_serializer_destroy(&serializer);
        }
        EXPECT_EQ(blocks_with_password.load(), 0) << login.name;
    }
}

} // namespace
