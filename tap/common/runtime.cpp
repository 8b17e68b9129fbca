#include "tap/common/runtime.h"

#include "tap/common/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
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

void detach_process(bool change_directory) {
    if (change_directory && chdir("/") != 0)
        TAP_LOG(LOG_LEVEL_ERROR, "Error while moving to / directory");
    setsid();
    // From here on log lines go nowhere: nothing opened later may take over
    // descriptors 0 and 1 and receive them.
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    umask(0);
}

void switch_user_and_daemonize(bool daemon_mode) {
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

void write_pid_file(const char *path) {
    FILE *file = std::fopen(path, "w");
    if (file == nullptr) {
        TAP_LOG(LOG_LEVEL_WARNING, "Unable to create PID file %s", path);
        return;
    }
    std::fprintf(file, "%lu\n", static_cast<unsigned long>(getpid()));
    std::fclose(file);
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
