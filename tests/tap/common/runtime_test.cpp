#include "tap/common/log.h"
#include "tap/common/runtime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

TEST(TrimConfigToken, Table) {
    struct Case {
        const char *input;
        const char *expected;
    };
    const Case cases[] = {
        {"\"'a b'\"", "a b"},
        {" '' ", ""},
        {"plain", "plain"},
        {"  'key' ", "key"},
        {"a\"b", "a\"b"}, // quotes inside stay
        {"\t--key=x\r\n", "--key=x"},
        {"", ""},
        {"'", ""},
    };
    for (const Case &c : cases) {
        std::string buffer = c.input;
        EXPECT_STREQ(trim_config_token(buffer.data()), c.expected) << '[' << c.input << ']';
    }
}

TEST(RecordHeader, WireOrderIsBigEndianAndRoundTrips) {
    packet_record_header header{0x01020304, 0x0A0B0C0D, 0x1112, 0x2122};
    header_to_wire(&header);
    uint8_t bytes[12];
    std::memcpy(bytes, &header, sizeof(bytes));
    const uint8_t expected[12] = {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x12, 0x21, 0x22};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);
    header_from_wire(&header);
    EXPECT_EQ(header.seconds, 0x01020304u);
    EXPECT_EQ(header.microseconds, 0x0A0B0C0Du);
    EXPECT_EQ(header.captured_length, 0x1112);
    EXPECT_EQ(header.original_length, 0x2122);
}

TEST(Ipv4ToText, WritesAtTheEndOfTheBuffer) {
    struct Case {
        uint32_t host_order;
        const char *expected;
    };
    const Case cases[] = {
        {0, "0.0.0.0"},
        {0xC0A80001, "192.168.0.1"},
        {0xFFFFFFFF, "255.255.255.255"},
        {0x0A00FE09, "10.0.254.9"},
    };
    for (const Case &c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof(buffer));
        const char *text = ipv4_to_text(c.host_order, buffer, sizeof(buffer));
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(text + std::strlen(text), buffer + sizeof(buffer) - 1);
    }
}

TEST(GrowSocketBuffer, RaisesToTheLargestMultipleBelowTwoMebibytes) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    int initial = 0;
    socklen_t length = sizeof(initial);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &initial, &length), 0);

    const uint8_t saved = tap_verbosity;
    tap_verbosity = TAP_VERBOSE;
    ::testing::internal::CaptureStdout();
    grow_socket_buffer(fd, SO_RCVBUF);
    const std::string out = ::testing::internal::GetCapturedStdout();
    tap_verbosity = saved;
    close(fd);

    EXPECT_NE(out.find("Default socket receive buffer size is " + std::to_string(initial)),
              std::string::npos);
    // Every multiple of the default up to 2 MiB is set, in order, unless the
    // system refused one (then the refusal is the last line).
    size_t position = 0;
    for (int64_t i = 2; static_cast<int64_t>(initial) * i <= 2 * 1024 * 1024; ++i) {
        const std::string step = "Receive socket buffer size set " + std::to_string(initial * i);
        const size_t found = out.find(step, position);
        if (found == std::string::npos) {
            EXPECT_NE(out.find("Unable to set socket receive buffer size"), std::string::npos);
            break;
        }
        position = found;
    }
    EXPECT_EQ(out.find("socket buffer size set " + std::to_string(initial * ((2 * 1024 * 1024) / initial + 1))),
              std::string::npos);
}

TEST(SwitchUser, ChildTakesTheServiceIdentity) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change identity";
    const struct passwd *account = getpwnam("zolt");
    if (account == nullptr)
        account = getpwnam("nobody");
    if (account == nullptr)
        GTEST_SKIP() << "neither a zolt nor a nobody account on this machine";
    const uid_t expected_uid = account->pw_uid;
    const gid_t expected_gid = account->pw_gid;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        switch_user_and_daemonize(false);
        const bool ok = getuid() == expected_uid && geteuid() == expected_uid &&
                        getgid() == expected_gid && umask(0) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SwitchUser, DaemonModeParentExitsAndChildDetaches) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change identity";
    if (getpwnam("zolt") == nullptr && getpwnam("nobody") == nullptr)
        GTEST_SKIP() << "neither a zolt nor a nobody account on this machine";

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        switch_user_and_daemonize(true);
        // Only the daemon gets here: report its session, its directory and
        // what its standard descriptors now lead to.
        char cwd[8] = {};
        bool ok = getsid(0) == getpid() && getcwd(cwd, sizeof(cwd)) != nullptr &&
                  std::strcmp(cwd, "/") == 0;
        for (const char *link : {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}) {
            char target[32] = {};
            ok = ok && readlink(link, target, sizeof(target) - 1) > 0 &&
                 std::strcmp(target, "/dev/null") == 0;
        }
        const char verdict = ok ? 'y' : 'n';
        (void)!write(pipe_fds[1], &verdict, 1);
        _exit(0);
    }
    close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the parent exits with 0";
    char verdict = 0;
    ASSERT_EQ(read(pipe_fds[0], &verdict, 1), 1);
    close(pipe_fds[0]);
    EXPECT_EQ(verdict, 'y');
}

TEST(PortOption, OnlyDecimalPortsFrom1To65535) {
    const struct {
        const char *text;
        int port; // 0: refused
    } rows[] = {{"1", 1},         {"4789", 4789}, {"65535", 65535}, {"0", 0},     {"65536", 0},
                {"99999", 0},     {"", 0},        {"abc", 0},       {"12ab", 0},  {"-1", 0},
                {"+80", 0},       {" 80", 0},     {"0x50", 0},      {"4294967377", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        uint16_t port = 7;
        ::testing::internal::CaptureStdout();
        const bool accepted = read_port_option('p', row.text, &port);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(accepted, row.port != 0);
        if (accepted) {
            EXPECT_EQ(port, row.port);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(port, 7) << "a refused text leaves the port alone";
            EXPECT_NE(out.find(std::string("ERROR: Invalid port '") + row.text +
                               "' given to -p (1-65535)"),
                      std::string::npos)
                << out;
        }
    }
}

} // namespace
