#include "tap/common/runtime.h"

#include "tap/common/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_trimmed_char(char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\'':
    case '"':
        return true;
    default:
        return false;
    }
}

constexpr int SOCKET_BUFFER_LIMIT = 2 * 1024 * 1024;

// From here on log lines go nowhere. /dev/null, rather than closed
// descriptors, so that a shell pipe on the starting process's output or
// error ends when that process exits, and nothing opened later can land on
// these numbers and receive what is written to them.
void put_null_on_standard_descriptors() {
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        return;
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fd != null_fd)
            dup2(null_fd, fd);
    if (null_fd > STDERR_FILENO)
        close(null_fd);
}

// The PID file's descriptor until the working process has written its id,
// and the write end of the keeper's pipe, open in the working process to
// its end.
int pid_file_fd = -1;
int keeper_pipe_fd = -1;

// The argument area of the command line, [start, end).
char *command_line_start = nullptr;
char *command_line_end = nullptr;

// Names the keeper: its thread name (ps -o comm, pidof's fallback) and its
// command line ("zolt-pid-keeper <path>", cut to the area it has).
void name_keeper(const char *path) {
    prctl(PR_SET_NAME, PID_FILE_KEEPER_NAME, 0, 0, 0);
    if (command_line_start == nullptr)
        return;
    const auto size = static_cast<size_t>(command_line_end - command_line_start);
    std::memset(command_line_start, 0, size);
    std::snprintf(command_line_start, size, "%s %s", PID_FILE_KEEPER_NAME, path);
    // Two arguments, as ps splits them.
    if (char *space = std::strchr(command_line_start, ' '); space != nullptr)
        *space = '\0';
}

// The keeper: a child left behind with the starting user's rights. It waits
// until every copy of the pipe's write end is closed, that is until the
// program has ended however it ended, then removes the PID file unless
// another process has written its own id there meanwhile.
[[noreturn]] void keep_pid_file(int read_fd, const char *path) {
    setsid();
    put_null_on_standard_descriptors();
    // Sockets, capture handles and TAP devices of the program stay its own.
    if (read_fd > STDERR_FILENO + 1)
        close_range(STDERR_FILENO + 1, static_cast<unsigned>(read_fd) - 1, 0);
    close_range(static_cast<unsigned>(read_fd) + 1, ~0U, 0);
    // A stop meant for the program (kill $(pidof ...), a terminal's hang-up
    // or Ctrl-C) must not take the keeper with it: it ends by itself once
    // the program has ended.
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGUSR1, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    name_keeper(path);

    char written[32] = {};
    size_t have = 0;
    for (;;) {
        const ssize_t got = read(read_fd, written + have, sizeof(written) - 1 - have);
        if (got > 0)
            have += static_cast<size_t>(got);
        else if (got == 0 || errno != EINTR)
            break;
        if (have == sizeof(written) - 1)
            have = 0; // never more than one id: something else wrote, start over
    }
    written[have] = '\0';

    char found[32] = {};
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        const ssize_t got = read(fd, found, sizeof(found) - 1);
        close(fd);
        // An empty file: the program ended before it wrote its id.
        if (got >= 0 && std::strcmp(found, written) == 0)
            unlink(path);
    }
    _exit(0);
}

void drop_privileges() {
    TAP_LOG(LOG_LEVEL_DEBUG, "Dropping privileges...");

    const struct passwd *account = getpwnam("zolt");
    if (account == nullptr)
        account = getpwnam("nobody");
    if (account == nullptr) {
        TAP_LOG(LOG_LEVEL_WARNING, "Unknown user '%s': not dropping privileges", "nobody");
        return;
    }

    if (initgroups(account->pw_name, account->pw_gid) != 0 || setgid(account->pw_gid) != 0 ||
        setuid(account->pw_uid) != 0)
        TAP_LOG(LOG_LEVEL_WARNING, "Unable to drop privileges [%s]", strerror(errno));
    else
        TAP_LOG(LOG_LEVEL_DEBUG, "User changed to %s", account->pw_name);
}

} // namespace

char *trim_config_token(char *text) {
    while (*text != '\0' && is_trimmed_char(*text))
        ++text;
    if (*text == '\0')
        return text;
    char *last = text + std::strlen(text) - 1;
    while (last > text && is_trimmed_char(*last))
        --last;
    last[1] = '\0';
    return text;
}

void header_to_wire(packet_record_header *header) {
    header->seconds = htonl(header->seconds);
    header->microseconds = htonl(header->microseconds);
    header->captured_length = htons(header->captured_length);
    header->original_length = htons(header->original_length);
}

void header_from_wire(packet_record_header *header) {
    header->seconds = ntohl(header->seconds);
    header->microseconds = ntohl(header->microseconds);
    header->captured_length = ntohs(header->captured_length);
    header->original_length = ntohs(header->original_length);
}

void grow_socket_buffer(int socket_fd, int buffer_option) {
    const bool receive = buffer_option == SO_RCVBUF;
    int default_size = 0;
    socklen_t length = sizeof(default_size);
    if (getsockopt(socket_fd, SOL_SOCKET, buffer_option, &default_size, &length) < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to read socket receiver buffer size [%s]",
                strerror(errno));
        return;
    }
    TAP_LOG(LOG_LEVEL_DEBUG, "Default socket %s buffer size is %d", receive ? "receive" : "send",
            default_size);

    for (int64_t i = 2;; ++i) {
        const int64_t size = static_cast<int64_t>(default_size) * i;
        if (size > SOCKET_BUFFER_LIMIT || default_size <= 0)
            return;
        const int value = static_cast<int>(size);
        if (setsockopt(socket_fd, SOL_SOCKET, buffer_option, &value, sizeof(value)) < 0) {
            TAP_LOG(LOG_LEVEL_DEBUG, "Unable to set socket %s buffer size [%s]",
                    receive ? "receive" : "send", strerror(errno));
            return;
        }
        TAP_LOG(LOG_LEVEL_DEBUG, "%s socket buffer size set %d", receive ? "Receive" : "Send",
                value);
    }
}

void deepen_receive_buffer(int socket_fd) {
    if (geteuid() != 0)
        return;
    const int size = RECEIVE_BUFFER_DEPTH;
    if (setsockopt(socket_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) < 0)
        TAP_LOG(LOG_LEVEL_DEBUG, "Unable to set socket receive buffer size [%s]", strerror(errno));
    else
        TAP_LOG(LOG_LEVEL_DEBUG, "Receive socket buffer size set %d", size);
}

void detach_process(bool change_directory) {
    if (change_directory && chdir("/") != 0)
        TAP_LOG(LOG_LEVEL_ERROR, "Error while moving to / directory");
    setsid();
    put_null_on_standard_descriptors();
    umask(0);
}

void switch_user_and_daemonize(bool daemon_mode) {
    if (geteuid() != 0) {
        // Started as an ordinary user: there is nothing to drop.
        TAP_LOG(LOG_LEVEL_DEBUG, "Not running as root: privileges stay as they are");
    } else {
        drop_privileges();
    }
    umask(0);

    if (!daemon_mode)
        return;

    signal(SIGHUP, SIG_IGN);
    signal(SIGCHLD, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);

    const pid_t child = fork();
    if (child < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "INIT: Occurred while daemonizing (errno=%d)", errno);
        return;
    }
    if (child > 0) {
        TAP_LOG(LOG_LEVEL_DEBUG, "INIT: Parent process is exiting (this is normal)");
        exit(0);
    }
    TAP_LOG(LOG_LEVEL_DEBUG, "INIT: Bye bye: I'm becoming a daemon...");
    detach_process(true);
}

void remember_command_line(int argc, char **argv) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr)
        return;
    char *start = argv[0];
    char *end = argv[0];
    for (int i = 0; i < argc; ++i) {
        if (argv[i] < start)
            start = argv[i];
        char *after = argv[i] + std::strlen(argv[i]) + 1;
        if (after > end)
            end = after;
    }
    command_line_start = start;
    command_line_end = end;
}

bool create_pid_file(const char *path) {
    // No symbolic link is followed, and the mode is set whatever the mask
    // or an earlier file of that name had.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 || fchmod(fd, 0644) != 0) {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to create PID file %s: %s", path, strerror(error));
        return false;
    }
    pid_file_fd = fd;

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        TAP_LOG(LOG_LEVEL_WARNING, "PID file %s will not be removed at the end [%s]", path,
                strerror(errno));
        return true;
    }
    const pid_t keeper = fork();
    if (keeper == 0) {
        close(ends[1]);
        keep_pid_file(ends[0], path);
    }
    close(ends[0]);
    if (keeper < 0) {
        TAP_LOG(LOG_LEVEL_WARNING, "PID file %s will not be removed at the end [%s]", path,
                strerror(errno));
        close(ends[1]);
        return true;
    }
    keeper_pipe_fd = ends[1];
    return true;
}

void write_pid_file() {
    if (pid_file_fd < 0)
        return;
    char text[32];
    const int length =
        std::snprintf(text, sizeof(text), "%lu\n", static_cast<unsigned long>(getpid()));
    if (write(pid_file_fd, text, static_cast<size_t>(length)) != length)
        TAP_LOG(LOG_LEVEL_WARNING, "Unable to write PID file [%s]", strerror(errno));
    close(pid_file_fd);
    pid_file_fd = -1;
    // The keeper learns which id to expect; the pipe stays open until the end.
    if (keeper_pipe_fd >= 0 && write(keeper_pipe_fd, text, static_cast<size_t>(length)) != length) {
        close(keeper_pipe_fd);
        keeper_pipe_fd = -1;
    }
}

bool read_port_option(int letter, const char *text, uint16_t *port) {
    bool valid = text != nullptr && *text != '\0';
    unsigned long value = 0;
    for (const char *c = text; valid && *c != '\0'; ++c) {
        // Bounded before each step, so the value cannot grow without limit.
        valid = *c >= '0' && *c <= '9' && value <= UINT16_MAX;
        value = value * 10 + static_cast<unsigned long>(*c - '0');
    }
    if (!valid || value < 1 || value > UINT16_MAX) {
        TAP_LOG(LOG_LEVEL_ERROR, "Invalid port '%s' given to -%c (1-65535)",
                text != nullptr ? text : "", letter);
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

char *ipv4_to_text(uint32_t address, char *buffer, uint16_t buffer_size) {
    char *cursor = buffer + buffer_size - 1;
    *cursor = '\0';
    for (int octet_index = 0; octet_index < 4; ++octet_index) {
        unsigned octet = address & 0xFFu;
        do {
            *--cursor = static_cast<char>('0' + octet % 10);
            octet /= 10;
        } while (octet > 0);
        if (octet_index < 3)
            *--cursor = '.';
        address >>= 8;
    }
    return cursor;
}
