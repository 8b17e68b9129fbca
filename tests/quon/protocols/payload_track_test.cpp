// The payload-tracking knob (flow.track_payload) on logins captured from
// real clients: the copy of the first payload bytes keeps what was said,
// but never the password, as the mail, FTP and Telnet records do not keep
// it either. The captures and their passwords are those of the
// make_captures.sh scripts beside them.

#include "support/engine_handles.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include "quon/core/flow.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct TrackCase {
    const char *capture; // under tests/quon/protocols
    const char *password;
    const char *kept; // ordinary text that stays in the copy
    bool hidden = true; // the password reached the copy and was hidden
};

const TrackCase track_cases[] = {
    {"ftp_captures/ftp_listing.pcap", "Zq7-pass-53", "USER "},
    {"ftp_captures/ftp_wrong_pass.pcap", "PASS ", "USER "},
    {"mail_captures/pop_user.pcap", "Zq7-pass-53", "USER alice"},
    {"mail_captures/imap_login.pcap", "Zq7-pass-53", "* OK"},
    // AUTH PLAIN and AUTH LOGIN send the password in base64: the password
    // line (or the AUTH line carrying it) is hidden whole.
    {"mail_captures/swaks_plain.pcap", "AUTH PLAIN ", "EHLO"},
    {"mail_captures/swaks_login.pcap", "WnE3LXBhc3MtNTM", "AUTH LOGIN"},
    // Typed one key a packet after the "Password:" prompt, after the
    // engine has stopped following the flow.
    {"remote_access_captures/telnet.pcap", "s3cret-Pa55", "login:", false},
};

class PayloadTrack : public testing::TestWithParam<TrackCase> {};

TEST_P(PayloadTrack, HoldsNoPassword) {
    const TrackCase &c = GetParam();
    zolt_test::ModulePtr module = zolt_test::finalized_module(
        [](quon_module *m) { ASSERT_EQ(quon_set_config(m, nullptr, "flow.track_payload", "1"), 0); });
    ASSERT_TRUE(module);
    zolt_test::FlowPtr flow = zolt_test::new_flow();
    const std::string path = zolt_test::source_dir() + "/quon/protocols/" + c.capture;
    const auto packets = zolt_test::read_ip_packets(path);
    ASSERT_FALSE(packets.empty()) << path;
    for (const auto &packet : packets)
        quon_classify_packet(module.get(), flow.get(), packet.bytes.data(),
                             static_cast<uint16_t>(packet.bytes.size()), packet.time_ms, nullptr);
    ASSERT_NE(flow->payload_track, nullptr);
    const std::string track(reinterpret_cast<const char *>(flow->payload_track),
                            flow->payload_track_length);
    EXPECT_EQ(track.find(c.password), std::string::npos) << track;
    EXPECT_NE(track.find(c.kept), std::string::npos) << track;
    EXPECT_EQ(track.find('*') != std::string::npos, c.hidden) << track;
}

INSTANTIATE_TEST_SUITE_P(Logins, PayloadTrack, testing::ValuesIn(track_cases),
                         [](const testing::TestParamInfo<TrackCase> &param) {
                             std::string name = param.param.capture;
                             name = name.substr(name.find('/') + 1);
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
