#include "tap/common/log.h"
#include "tap/common/options.h"
#include "tap/common/send.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(JoinEqualRuns, RunsOfEqualSizesEndingWithOneShorter) {
    struct Case {
        std::vector<size_t> sizes;
        size_t limit;
        std::vector<std::vector<size_t>> expected; // the sizes each send carries
    };
    const Case cases[] = {
        {{100, 100, 100}, 1500, {{100, 100, 100}}},
        {{100, 100, 60, 100}, 1500, {{100, 100, 60}, {100}}},
        {{60, 100, 100}, 1500, {{60}, {100, 100}}},   // a longer one starts anew
        {{100, 100, 100}, 99, {{100}, {100}, {100}}}, // over the MTU: single sends
        {{100, 100, 100}, 0, {{100}, {100}, {100}}},  // no segmentation
        {std::vector<size_t>(70, 10),
         1500, // at most 64 a send
         {std::vector<size_t>(64, 10), std::vector<size_t>(6, 10)}},
        {std::vector<size_t>(3, 25000), 65000, {{25000, 25000}, {25000}}}, // byte cap
    };
    for (const Case &c : cases) {
        const unsigned count = static_cast<unsigned>(c.sizes.size());
        std::vector<uint8_t> bytes(100000);
        std::vector<iovec> parts(count);
        std::vector<mmsghdr> messages(count);
        for (unsigned i = 0; i < count; ++i) {
            parts[i] = {bytes.data(), c.sizes[i]};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        std::vector<mmsghdr> sends(count);
        std::vector<uint8_t> controls(count * SEGMENT_CONTROL_SIZE + 16);
        auto *aligned = reinterpret_cast<uint8_t(*)[SEGMENT_CONTROL_SIZE]>(
            (reinterpret_cast<uintptr_t>(controls.data()) + 7) & ~uintptr_t{7});
        const unsigned joined =
            join_equal_runs(messages.data(), count, c.limit, sends.data(), aligned);
        ASSERT_EQ(joined, c.expected.size()) << "sizes " << c.sizes.size() << " limit " << c.limit;
        size_t at = 0;
        for (unsigned s = 0; s < joined; ++s) {
            const auto &want = c.expected[s];
            ASSERT_EQ(sends[s].msg_hdr.msg_iovlen, want.size());
            EXPECT_EQ(sends[s].msg_hdr.msg_iov, &parts[at]);
            if (want.size() > 1) {
                const cmsghdr *control = CMSG_FIRSTHDR(&sends[s].msg_hdr);
                ASSERT_NE(control, nullptr);
                EXPECT_EQ(control->cmsg_level, SOL_UDP);
                EXPECT_EQ(control->cmsg_type, UDP_SEGMENT);
                uint16_t segment = 0;
                std::memcpy(&segment, CMSG_DATA(control), sizeof(segment));
                EXPECT_EQ(segment, want[0]);
            } else {
                EXPECT_EQ(sends[s].msg_hdr.msg_controllen, 0u);
            }
            at += want.size();
        }
    }
}

// A connected socket to a port nobody listens on: the ICMP error of one
// send fails the next, which is tried again and goes; one warning, then
// counts, and nothing is lost.
TEST(SendMessages, RefusedPortIsRetriedNotLost) {
    const int quiet = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(quiet, reinterpret_cast<sockaddr *>(&address), &length), 0);
    close(quiet); // the port is now closed

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    uint8_t payload[32] = {};
    iovec part{payload, sizeof(payload)};
    send_error_report report{"TEST "};
    ::testing::internal::CaptureStdout();
    unsigned sent = 0;
    for (int i = 0; i < 20; ++i) {
        mmsghdr message{};
        message.msg_hdr.msg_iov = &part;
        message.msg_hdr.msg_iovlen = 1;
        sent += send_messages(fd, &message, 1, &report);
    }
    report_send_failures(&report, true);
    const std::string out = ::testing::internal::GetCapturedStdout();
    close(fd);
    EXPECT_EQ(sent, 20u);
    EXPECT_EQ(report.total_lost, 0u);
    EXPECT_GE(report.total_failures, 1u);
    size_t lines = 0;
    for (size_t at = out.find("TEST Send error"); at != std::string::npos;
         at = out.find("TEST Send error", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << "the first failure, then one summary: " << out;
    EXPECT_NE(out.find("WARNING: TEST Send error [sent -1 instead of 32] 111/Connection refused"),
              std::string::npos)
        << out;
}

TEST(WipeSecretValues, FixedTextWhateverTheKeyAndItsPlace) {
    struct Case {
        std::vector<std::string> arguments;
        int secret_argument;  // index of the argument holding the secret
        size_t secret_offset; // where in it the value starts
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"prog", "-k", "a-long-secret", "-p", "1"}, 2, 0, {"prog", "-k", "*", "-p", "1"}},
        {{"prog", "-ksecret", "-p", "1"}, 1, 2, {"prog", "-k*", "-p", "1"}},
        {{"prog", "--key=s", "-v"}, 1, 6, {"prog", "--key=*", "-v"}},
        {{"prog", "-k", "", "-v"}, 2, 0, {"prog", "-k", "", "-v"}},
    };
    for (const Case &c : cases) {
        std::string area;
        for (const std::string &a : c.arguments)
            area += a + '\0';
        std::vector<char> memory(area.begin(), area.end());
        std::vector<char *> argv;
        size_t offset = 0;
        for (const std::string &a : c.arguments) {
            argv.push_back(memory.data() + offset);
            offset += a.size() + 1;
        }
        char *secret = argv[static_cast<size_t>(c.secret_argument)] + c.secret_offset;
        // getopt may have moved the pointers: swap the last two.
        std::swap(argv[argv.size() - 1], argv[argv.size() - 2]);
        wipe_secret_values(static_cast<int>(argv.size()), argv.data(), &secret, 1);
        std::string expected;
        for (const std::string &a : c.expected)
            expected += a + '\0';
        expected.resize(memory.size(), '\0');
        EXPECT_EQ(std::string(memory.begin(), memory.end()), expected) << c.arguments[1];
        // The pointers follow their arguments.
        EXPECT_STREQ(argv[0], "prog");
        EXPECT_STREQ(argv[argv.size() - 2], c.expected.back().c_str());
    }
}

TEST(Verbosity, FirstVShowsDebugSecondAlsoPerFrameLines) {
    const uint8_t saved = tap_verbosity;
    tap_verbosity = 2;
    raise_verbosity();
    EXPECT_EQ(tap_verbosity, LOG_LEVEL_DEBUG);
    raise_verbosity();
    EXPECT_GE(tap_verbosity, LOG_LEVEL_TRACE);
    tap_verbosity = saved;
}

} // namespace
