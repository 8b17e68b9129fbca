// The TZSP input: frames arrive encapsulated in UDP datagrams from a TZSP
// sender (a switch or a router mirroring traffic). The tag list in front of
// the frame is walked to its END tag; only Ethernet frames are forwarded,
// since a record carries no link type.

#include "tap/remote/tzsp.h"

#include "tap/common/log.h"
#include "tap/common/runtime.h"
#include "tap/remote/batch.h"
#include "tap/remote/hosts.h"
#include "tap/remote/remote.h"
#include "tap/remote/settings.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

tzsp_frame_position locate_tzsp_frame(std::span<const uint8_t> datagram) {
    constexpr size_t header_size = 4;
    constexpr uint8_t tag_padding = 0;
    constexpr uint8_t tag_end = 1;
    if (datagram.size() < header_size)
        return {0, "tags past the end"};
    const auto encapsulation = static_cast<uint16_t>(datagram[2] << 8 | datagram[3]);
    if (encapsulation != TZSP_ENCAPSULATION_ETHERNET)
        return {0, "not Ethernet"};
    size_t at = header_size;
    while (at < datagram.size()) {
        const uint8_t tag = datagram[at];
        if (tag == tag_end) {
            if (at + 1 == datagram.size())
                return {0, "no frame"};
            return {at + 1, nullptr};
        }
        if (tag == tag_padding) {
            ++at;
            continue;
        }
        // Type and length byte, then the value.
        if (at + 2 > datagram.size())
            break;
        at += 2 + static_cast<size_t>(datagram[at + 1]);
    }
    return {0, "tags past the end"};
}

namespace remote {

namespace {

// Room for the largest UDP payload, so that no datagram is cut on receipt.
constexpr size_t TZSP_DATAGRAM_MAX = 65536;
// Datagrams taken with one call once select has seen the socket readable.
constexpr unsigned TZSP_RECEIVE_BATCH = 32;
// Receive calls per wake at most, so that a flood cannot keep the loop from
// its stop flag.
constexpr unsigned TZSP_DRAIN_CALLS = 8;

// The receive buffers of one call.
struct tzsp_receive_buffers {
    uint8_t datagrams[TZSP_RECEIVE_BATCH][TZSP_DATAGRAM_MAX];
    sockaddr_in senders[TZSP_RECEIVE_BATCH];
    iovec parts[TZSP_RECEIVE_BATCH];
    mmsghdr messages[TZSP_RECEIVE_BATCH];

    void prepare() {
        for (unsigned i = 0; i < TZSP_RECEIVE_BATCH; ++i) {
            parts[i] = {datagrams[i], sizeof(datagrams[i])};
            senders[i] = {};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof(senders[i]);
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
    }
};
// Datagrams of this size or less are ignored and not counted.
constexpr size_t TZSP_SHORTEST_IGNORED = 5;

// Binds the TZSP port on all local addresses; -1 on failure (logged).
int open_tzsp_socket(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to create socket %d/%s", errno, strerror(errno));
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to bind port %d: %s", port, strerror(errno));
        close(fd);
        return -1;
    }
    grow_socket_buffer(fd, SO_RCVBUF);
    deepen_receive_buffer(fd);
    return fd;
}

// Counts of one run, for the closing lines.
struct tzsp_counts {
    uint32_t received = 0;
    uint32_t dropped = 0;
    uint32_t cut = 0; // frames carried shorter than they were
};

// Appends the frame of a TZSP datagram to the batch, or drops the datagram
// (counted; the first drop of a run also as a warning) when it holds none.
// true_length is the datagram's length on the wire, which is more than the
// bytes given when the receive had to cut it: a frame carried short keeps
// its true length as its original length, as a capture's snapshot length
// does, and is counted.
void forward_tzsp_frame(std::span<const uint8_t> datagram, size_t true_length,
                        const sockaddr_in &from, const timeval &now, tzsp_counts *counts,
                        batch_buffer *batch, batch_sender *sender) {
    const uint32_t number = counts->received;
    uint32_t *dropped = &counts->dropped;
    const tzsp_frame_position position = locate_tzsp_frame(datagram);
    if (position.problem != nullptr) {
        ++*dropped;
        char text[16];
        TAP_LOG(*dropped == 1 ? LOG_LEVEL_WARNING : LOG_LEVEL_DEBUG,
                "Dropped TZSP packet %u from %s: %s", number,
                ipv4_to_text(ntohl(from.sin_addr.s_addr), text, sizeof(text)), position.problem);
        return;
    }
    const std::span<const uint8_t> frame = datagram.subspan(position.offset);
    const batch_frame record{static_cast<uint32_t>(now.tv_sec),
                             static_cast<uint32_t>(now.tv_usec),
                             static_cast<uint32_t>(true_length - position.offset),
                             {},
                             frame};
    if (batch_carried_length(record) < record.original_length && ++counts->cut == 1)
        TAP_LOG(LOG_LEVEL_WARNING, "TZSP frame of %u bytes carried cut to %zu bytes",
                record.original_length, batch_carried_length(record));
    batch_append(batch, sender, record);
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
    if (!prepare_pid_file()) {
        close(fd);
        return -1;
    }
    // The port is bound: datagrams from the network are parsed without root.
    switch_user_and_daemonize(settings.daemon_mode);
    start_running();

    const std::unique_ptr<batch_sender> sender = make_batch_sender();
    auto batch = std::make_unique<batch_buffer>();
    batch_reset(batch.get());

    tzsp_counts counts;
    const auto buffers = std::make_unique<tzsp_receive_buffers>();
    while (!stop_requested) {
        const int ready = wait_for_input(fd, *batch);
        if (stop_requested)
            break;
        if (ready == 0) {
            batch_send_if_pending(batch.get(), sender.get());
            continue;
        }

        // The clocks are read once per wake: every frame of the wake gets
        // the same capture time.
        timeval now{};
        gettimeofday(&now, nullptr);
        const uint64_t wake_usec = monotonic_usec();
        // Drains what is queued. Never blocks: the kernel may drop a
        // datagram after select saw it (a bad checksum, for one), and the
        // loop must keep its timing.
        for (unsigned call = 0; call < TZSP_DRAIN_CALLS && !stop_requested; ++call) {
            buffers->prepare();
            // MSG_TRUNC: a datagram longer than its buffer reports its true
            // length.
            const int count = recvmmsg(fd, buffers->messages, TZSP_RECEIVE_BATCH,
                                       MSG_DONTWAIT | MSG_TRUNC, nullptr);
            if (count <= 0)
                break;
            for (int i = 0; i < count; ++i) {
                const size_t true_length = buffers->messages[i].msg_len;
                const size_t length = std::min(true_length, TZSP_DATAGRAM_MAX);
                if (length <= TZSP_SHORTEST_IGNORED)
                    continue;
                ++counts.received;
                TAP_LOG(LOG_LEVEL_TRACE, "Collected packet %u with len = %u", counts.received,
                        static_cast<unsigned>(true_length));
                const sockaddr_in &from = buffers->senders[i];
                // The sender decides, not the addresses inside the frame.
                if (!hosts_table_loaded() || hosts_sender_pass(from.sin_addr.s_addr))
                    forward_tzsp_frame({buffers->datagrams[i], length}, true_length, from, now,
                                       &counts, batch.get(), sender.get());
                batch_send_if_due(batch.get(), sender.get(), wake_usec);
            }
            if (static_cast<unsigned>(count) < TZSP_RECEIVE_BATCH)
                break;
        }
        batch_send_if_due(batch.get(), sender.get(), wake_usec);
        // The batches finished in this wake leave with one call.
        send_queued_batches(sender.get());
    }
    // What is pending still goes out at a stop.
    batch_send_if_pending(batch.get(), sender.get());
    report_send_failures(&sender->errors, true);

    TAP_LOG(LOG_LEVEL_NORMAL, "Collected %u pkts", counts.received);
    if (counts.dropped != 0)
        TAP_LOG(LOG_LEVEL_NORMAL, "Dropped %u TZSP pkts [not Ethernet or malformed]",
                counts.dropped);
    if (counts.cut != 0)
        TAP_LOG(LOG_LEVEL_NORMAL, "Cut %u TZSP frames longer than %zu bytes", counts.cut,
                RECORD_FRAME_MAX);
    close(fd);
    return 0;
}

} // namespace remote
