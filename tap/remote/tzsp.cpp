// The TZSP input: frames arrive encapsulated in UDP datagrams from a TZSP
// sender (a switch or a router mirroring traffic). Only the shortest TZSP
// header is expected: version, type, encapsulated protocol and the end tag,
// five bytes that are dropped unread; the rest of the datagram is the frame.

#include "tap/common/log.h"
#include "tap/common/runtime.h"
#include "tap/remote/batch.h"
#include "tap/remote/hosts.h"
#include "tap/remote/remote.h"
#include "tap/remote/settings.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace remote {

namespace {

constexpr size_t TZSP_DATAGRAM_MAX = 9000;
constexpr size_t TZSP_HEADER_SIZE = 5;

// Binds the TZSP port on all local addresses; -1 on failure (logged).
int open_tzsp_socket(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to create socket %d/%s", errno, strerror(errno));
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to bind port %d", port);
        close(fd);
        return -1;
    }
    grow_socket_buffer(fd, SO_RCVBUF);
    return fd;
}

} // namespace

int run_tzsp_loop() {
    const int fd = open_tzsp_socket(settings.tzsp_port);
    if (fd < 0)
        return -1;
    if (settings.collector_socket < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Socket error");
        close(fd);
        return -1;
    }
    start_running();

    const std::unique_ptr<batch_sender> sender = make_batch_sender();
    auto batch = std::make_unique<batch_buffer>();
    batch_reset(batch.get());

    uint32_t received = 0;
    uint8_t datagram[TZSP_DATAGRAM_MAX];
    while (!stop_requested) {
        const int ready = wait_for_input(fd);
        if (stop_requested)
            break;
        if (ready == 0) {
            batch_send_if_pending(batch.get(), sender.get());
            continue;
        }

        sockaddr_in from{};
        socklen_t from_length = sizeof(from);
        const ssize_t length = recvfrom(fd, datagram, sizeof(datagram), 0,
                                        reinterpret_cast<sockaddr *>(&from), &from_length);
        if (length <= static_cast<ssize_t>(TZSP_HEADER_SIZE))
            continue; // errors, empty and too short datagrams

        ++received;
        TAP_LOG(LOG_LEVEL_DEBUG, "Collected packet %u with len = %u", received,
                static_cast<unsigned>(length));

        // The sender decides, not the addresses inside the frame.
        if (hosts_table_loaded() && !hosts_sender_pass(from.sin_addr.s_addr))
            continue;

        timeval now{};
        gettimeofday(&now, nullptr);
        const size_t frame_length = static_cast<size_t>(length) - TZSP_HEADER_SIZE;
        const batch_frame frame{static_cast<uint32_t>(now.tv_sec),
                                static_cast<uint32_t>(now.tv_usec),
                                static_cast<uint32_t>(frame_length),
                                {},
                                {datagram + TZSP_HEADER_SIZE, frame_length}};
        batch_append(batch.get(), sender.get(), frame);
    }

    TAP_LOG(LOG_LEVEL_NORMAL, "Collected %u pkts", received);
    close(fd);
    return 0;
}

} // namespace remote
