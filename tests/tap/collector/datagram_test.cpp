#include "batch_builder.h"
#include "tap/collector/receive_loop.h"
#include "tap/common/log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using collector_test::batch_spec;
using collector_test::build_batch;
using collector_test::bytes;
using collector_test::crypt_batch;
using collector_test::make_frame;

const std::string KEY = "fjord";

// A sender as the remote-tap table sees it.
sockaddr_in remote_sender() {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = inet_addr("10.0.0.5");
    out.sin_port = htons(40000);
    return out;
}

// Every datagram waiting on a non-blocking socket.
std::vector<bytes> drain(int fd) {
    std::vector<bytes> out;
    for (;;) {
        uint8_t buffer[70000];
        const ssize_t length = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (length < 0)
            return out;
        out.emplace_back(buffer, buffer + length);
    }
}

bytes vxlan_of(const bytes &frame) {
    bytes out(collector::VXLAN_HEADER_SIZE + frame.size());
    std::memcpy(out.data(), collector::VXLAN_HEADER, collector::VXLAN_HEADER_SIZE);
    if (!frame.empty())
        std::memcpy(out.data() + collector::VXLAN_HEADER_SIZE, frame.data(), frame.size());
    return out;
}

// The collector's datagram handling with real descriptors standing in for the
// outputs: a loopback UDP socket receives the VXLAN datagrams, one end of a
// datagram socket pair stands in for the TAP device.
class DatagramHandling : public ::testing::Test {
protected:
    void SetUp() override {
        context = std::make_unique<collector::receive_context>();
        table = std::make_unique<collector::remote_tap_table>();
        collector::clear_remote_tap_table(table.get());
        context->remote_taps = table.get();

        vxlan_listener = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(vxlan_listener, reinterpret_cast<sockaddr *>(&local), sizeof(local)), 0);
        socklen_t length = sizeof(local);
        getsockname(vxlan_listener, reinterpret_cast<sockaddr *>(&local), &length);
        context->outputs.vxlan_socket = socket(AF_INET, SOCK_DGRAM, 0);
        context->outputs.vxlan_destination = local;

        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
        context->outputs.tap_fd = pair[0];
        tap_reader = pair[1];
        std::strcpy(context->outputs.tap_name, "zt0");
    }

    void TearDown() override {
        close(vxlan_listener);
        close(context->outputs.vxlan_socket);
        close(context->outputs.tap_fd);
        close(tap_reader);
        cipher_key_free(cipher);
        cipher = nullptr;
    }

    // nullopt: the collector runs with -K.
    void use_key(const std::optional<std::string> &key) {
        if (key) {
            cipher_key_setup(&cipher, key->data(), static_cast<int>(key->size()));
            context->cipher = cipher;
        }
    }

    std::string handle(bytes datagram, const sockaddr_in &sender = remote_sender()) {
        ::testing::internal::CaptureStdout();
        collector::handle_datagram(context.get(), datagram.data(), datagram.size(), sender);
        return ::testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<collector::receive_context> context;
    std::unique_ptr<collector::remote_tap_table> table;
    cipher_context *cipher = nullptr;
    int vxlan_listener = -1;
    int tap_reader = -1;
};

// The level-1 line of the first discarded datagram of a sender.
const char *const HINT = "WARNING: Discarding datagrams from 10.0.0.5:40000 (no batch magic): "
                         "wrong key or -K mismatch?";

const bytes frame_a = make_frame(60, 1);
const bytes frame_b = make_frame(1500, 2);
const bytes frame_c = make_frame(42, 3);

struct datagram_case {
    const char *name;
    std::optional<std::string> collector_key; // nullopt: -K
    std::vector<bytes> datagrams;             // as they arrive on the wire
    std::vector<bytes> vxlan_frames;
    std::vector<bytes> tap_frames;
    uint32_t discarded;
    bool sender_entered;
    const char *log_contains; // nullptr: no log line at all
};

bytes encrypted(const batch_spec &spec, const std::string &key = KEY) {
    return crypt_batch(build_batch(spec), key);
}

bytes cut(bytes datagram, size_t length) {
    datagram.resize(length);
    return datagram;
}

const std::vector<datagram_case> &datagram_cases() {
    static const std::vector<datagram_case> cases = {
        {"good batch", KEY, {encrypted({{frame_a, frame_b}})}, {frame_a, frame_b},
         {frame_a, frame_b}, 0, true, "Detected new remote tap 10.0.0.5:40000 [1 remote tap(s)]"},
        {"clear batch with -K", std::nullopt, {build_batch({{frame_a}})}, {frame_a}, {frame_a}, 0,
         true, "Detected new remote tap"},
        {"another key", KEY, {encrypted({{frame_a}}, "other key")}, {}, {}, 1, false, HINT},
        {"-K collector, encrypted batch", std::nullopt, {encrypted({{frame_a}})}, {}, {}, 1, false,
         HINT},
        {"keyed collector, clear batch", KEY, {build_batch({{frame_a}})}, {}, {}, 1, false, HINT},
        {"version 0 is forwarded with a warning", KEY, {encrypted({{frame_a}, 0})}, {frame_a},
         {frame_a}, 0, true,
         "WARNING: Received outdated packet: please update your zolt_remote"},
        {"version 1 is forwarded with a warning", KEY, {encrypted({{frame_a}, 1})}, {frame_a},
         {frame_a}, 0, true,
         "WARNING: Received outdated packet: please update your zolt_remote"},
        {"version 3 is discarded", KEY, {encrypted({{frame_a}, 3})}, {}, {}, 1, false,
         "WARNING: Discarding datagrams from 10.0.0.5:40000 (unknown version 3): wrong key or -K "
         "mismatch?"},
        {"reserved field is ignored", KEY, {encrypted({{frame_a}, 2, -1, 0x1234})}, {frame_a},
         {frame_a}, 0, true, "Detected new remote tap"},
        {"count 0 enters the sender only", KEY, {encrypted({{}})}, {}, {}, 0, true,
         "Detected new remote tap"},
        {"count larger than the records present", KEY, {encrypted({{frame_a, frame_c}, 2, 3})},
         {frame_a, frame_c}, {frame_a, frame_c}, 0, true, "Detected new remote tap"},
        {"captured length past the end", KEY,
         {encrypted({{frame_a, frame_c}, 2, -1, 0, 1})}, {frame_a}, {frame_a}, 0, true,
         "Detected new remote tap"},
        {"record header cut short", KEY,
         {crypt_batch(cut(build_batch({{frame_a, frame_c}}), 8 + 12 + 60 + 11), KEY)}, {frame_a},
         {frame_a}, 0, true, "Detected new remote tap"},
        {"7-byte datagram", KEY, {crypt_batch(cut(build_batch({{}}), 7), KEY)}, {}, {}, 1, false,
         "(7 bytes, shorter than a batch header): wrong key or -K mismatch?"},
        {"empty datagram after a good one", KEY, {encrypted({{frame_a}}), bytes{}}, {frame_a},
         {frame_a}, 1, true, "Detected new remote tap"},
        {"frames of 0 and 1 bytes go to VXLAN only", KEY,
         {encrypted({{bytes{}, make_frame(1, 9), frame_c}})}, {bytes{}, make_frame(1, 9), frame_c},
         {frame_c}, 0, true, "Detected new remote tap"},
        {"largest frame", KEY, {encrypted({{make_frame(65507 - 20, 5)}})},
         {make_frame(65507 - 20, 5)}, {make_frame(65507 - 20, 5)}, 0, true, "Detected new remote tap"},
    };
    return cases;
}

TEST_F(DatagramHandling, Table) {
    for (const datagram_case &row : datagram_cases()) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        use_key(row.collector_key);

        std::string log;
        for (const bytes &datagram : row.datagrams)
            log += handle(datagram);

        std::vector<bytes> expected_vxlan;
        for (const bytes &frame : row.vxlan_frames)
            expected_vxlan.push_back(vxlan_of(frame));
        EXPECT_EQ(drain(vxlan_listener), expected_vxlan);
        EXPECT_EQ(drain(tap_reader), row.tap_frames);
        EXPECT_EQ(context->datagrams_received, row.datagrams.size());
        EXPECT_EQ(context->datagrams_discarded, row.discarded);
        EXPECT_EQ(table->active_count, row.sender_entered ? 1u : 0u);
        if (row.log_contains == nullptr)
            EXPECT_EQ(log, "");
        else
            EXPECT_NE(log.find(row.log_contains), std::string::npos) << log;
    }
}

TEST_F(DatagramHandling, TapWriteErrorIsLoggedAndTheOtherOutputsGoOn) {
    use_key(KEY);
    close(tap_reader);
    tap_reader = -1;
    const std::string log = handle(encrypted({{frame_a, frame_c}}));
    EXPECT_NE(log.find("WARNING: Unable to send 60 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("WARNING: Unable to send 42 bytes"), std::string::npos) << log;
    EXPECT_EQ(drain(vxlan_listener), (std::vector<bytes>{vxlan_of(frame_a), vxlan_of(frame_c)}));
}

// The collector connects its VXLAN socket; the frames of a datagram then
// leave together without naming the destination, in their order.
TEST_F(DatagramHandling, ConnectedVxlanSocketKeepsTheOrder) {
    use_key(KEY);
    const sockaddr_in &to = context->outputs.vxlan_destination;
    ASSERT_EQ(connect(context->outputs.vxlan_socket, reinterpret_cast<const sockaddr *>(&to),
                      sizeof(to)),
              0);
    context->outputs.vxlan_connected = true;
    handle(encrypted({{frame_a, frame_b, frame_c}}));
    EXPECT_EQ(drain(vxlan_listener),
              (std::vector<bytes>{vxlan_of(frame_a), vxlan_of(frame_b), vxlan_of(frame_c)}));
}

// A frame too long for one UDP datagram once the VXLAN header is in front is
// reported; later frames still go.
TEST_F(DatagramHandling, RefusedVxlanFrameIsLoggedAndLaterOnesGo) {
    use_key(KEY);
    const bytes huge = make_frame(65500, 4);
    const std::string log = handle(encrypted({{huge}}));
    EXPECT_NE(log.find("WARNING: VXLAN Send error [sent -1 instead of 65508] 90/"),
              std::string::npos)
        << log;
    handle(encrypted({{frame_a, frame_c}}));
    EXPECT_EQ(drain(vxlan_listener), (std::vector<bytes>{vxlan_of(frame_a), vxlan_of(frame_c)}));
}

TEST_F(DatagramHandling, EveryFrameIsLoggedAtDebugLevel) {
    use_key(KEY);
    const uint8_t saved = tap_verbosity;
    tap_verbosity = TAP_VERBOSE;
    const std::string log = handle(encrypted({{frame_a, frame_c}}));
    tap_verbosity = saved;
    EXPECT_NE(log.find("Received 60 bytes packet [pkt 0/2]"), std::string::npos) << log;
    EXPECT_NE(log.find("Received 42 bytes packet [pkt 1/2]"), std::string::npos) << log;
    EXPECT_NE(log.find("Sent 42 bytes on zt0"), std::string::npos) << log;
}

TEST_F(DatagramHandling, WrongKeyHintOncePerSenderAndEveryDiscardWithVerbose) {
    use_key(KEY);
    const bytes wrong = encrypted({{frame_a}}, "other key");
    sockaddr_in second = remote_sender();
    second.sin_port = htons(40001);
    auto count = [](const std::string &log, const std::string &text) {
        size_t found = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++found;
        return found;
    };

    std::string quiet;
    for (int i = 0; i < 3; ++i)
        quiet += handle(wrong);
    quiet += handle(wrong, second);
    EXPECT_EQ(count(quiet, "wrong key or -K mismatch?"), 2u) << quiet;
    EXPECT_EQ(count(quiet, "from 10.0.0.5:40001 (no batch magic)"), 1u) << quiet;
    EXPECT_EQ(count(quiet, "Discarded datagram"), 0u) << "debug lines only with -v: " << quiet;

    const uint8_t saved = tap_verbosity;
    tap_verbosity = TAP_VERBOSE;
    std::string verbose;
    for (int i = 0; i < 3; ++i)
        verbose += handle(wrong);
    tap_verbosity = saved;
    EXPECT_EQ(count(verbose, "Discarded datagram from 10.0.0.5:40000: no batch magic"), 3u)
        << verbose;
    EXPECT_EQ(count(verbose, "wrong key or -K mismatch?"), 0u) << "already hinted: " << verbose;
    EXPECT_EQ(context->datagrams_discarded, 7u);
    EXPECT_EQ(table->active_count, 0u);
}

} // namespace
