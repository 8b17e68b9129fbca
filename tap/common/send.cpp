#include "tap/common/send.h"

#include "tap/common/log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/udp.h>

int64_t monotonic_usec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

namespace {

size_t message_length(const mmsghdr &message) {
    size_t length = 0;
    for (size_t i = 0; i < message.msg_hdr.msg_iovlen; ++i)
        length += message.msg_hdr.msg_iov[i].iov_len;
    return length;
}

void note_failure(send_error_report *report, const mmsghdr &message, int error) {
    ++report->failures;
    ++report->total_failures;
    report->last_error = error;
    TAP_LOG(LOG_LEVEL_TRACE, "%sSend error [sent -1 instead of %zu] %d/%s", report->prefix,
            message_length(message), error, strerror(error));
    if (!report->reported_once) {
        report->reported_once = true;
        report->last_line_usec = monotonic_usec();
        TAP_LOG(LOG_LEVEL_WARNING,
                "%sSend error [sent -1 instead of %zu] %d/%s (further errors are counted and "
                "reported every %d s)",
                report->prefix, message_length(message), error, strerror(error),
                static_cast<int>(SEND_REPORT_INTERVAL_USEC / 1000000));
        report->failures = 0;
    }
}

} // namespace

unsigned send_messages(int socket_fd, mmsghdr *messages, unsigned count,
                       send_error_report *report) {
    unsigned done = 0;
    unsigned sent_total = 0;
    bool retried = false;
    while (done < count) {
        const int sent = sendmmsg(socket_fd, messages + done, count - done, 0);
        if (sent > 0) {
            done += static_cast<unsigned>(sent);
            sent_total += static_cast<unsigned>(sent);
            retried = false;
            continue;
        }
        const int error = sent < 0 ? errno : EIO;
        if (error == EINTR)
            continue;
        note_failure(report, messages[done], error);
        if (!retried) {
            // The error may be an earlier datagram's, reported now: once more.
            retried = true;
            continue;
        }
        ++report->lost;
        ++report->total_lost;
        ++done;
        retried = false;
    }
    if (report->failures != 0 || report->lost != 0)
        report_send_failures(report, false);
    return sent_total;
}

void report_send_failures(send_error_report *report, bool final) {
    if (report->failures == 0 && report->lost == 0)
        return;
    const int64_t now = monotonic_usec();
    if (!final && now - report->last_line_usec < SEND_REPORT_INTERVAL_USEC)
        return;
    TAP_LOG(LOG_LEVEL_WARNING,
            "%sSend errors since the last report: %llu [%llu not sent] last %d/%s", report->prefix,
            static_cast<unsigned long long>(report->failures),
            static_cast<unsigned long long>(report->lost), report->last_error,
            strerror(report->last_error));
    report->failures = 0;
    report->lost = 0;
    report->last_line_usec = now;
}

size_t udp_segment_limit(int socket_fd) {
    int mtu = 0;
    socklen_t mtu_length = sizeof(mtu);
    const int off = 0;
    constexpr int headers = 28; // IPv4 and UDP
    if (setsockopt(socket_fd, SOL_UDP, UDP_SEGMENT, &off, sizeof(off)) != 0 ||
        getsockopt(socket_fd, IPPROTO_IP, IP_MTU, &mtu, &mtu_length) != 0 || mtu <= headers)
        return 0;
    return static_cast<size_t>(mtu - headers);
}

unsigned join_equal_runs(const mmsghdr *messages, unsigned count, size_t segment_limit,
                         mmsghdr *sends, uint8_t (*controls)[SEGMENT_CONTROL_SIZE]) {
    unsigned joined = 0;
    unsigned at = 0;
    while (at < count) {
        const size_t size = message_length(messages[at]);
        unsigned end = at + 1;
        size_t total = size;
        if (size <= segment_limit && size > 0) {
            while (end < count && end - at < SEGMENTS_PER_SEND_MAX) {
                const msghdr &previous = messages[end - 1].msg_hdr;
                const msghdr &next_header = messages[end].msg_hdr;
                if (next_header.msg_iov != previous.msg_iov + previous.msg_iovlen ||
                    next_header.msg_name != messages[at].msg_hdr.msg_name)
                    break;
                const size_t next = message_length(messages[end]);
                if (next > size || next == 0 || total + next > SEGMENTED_SEND_BYTES_MAX)
                    break;
                total += next;
                ++end;
                if (next < size)
                    break; // only the last datagram of a run may be shorter
            }
        }
        mmsghdr &send = sends[joined];
        send = messages[at];
        send.msg_len = 0;
        if (end - at > 1) {
            size_t parts = 0;
            for (unsigned i = at; i < end; ++i)
                parts += messages[i].msg_hdr.msg_iovlen;
            send.msg_hdr.msg_iovlen = parts;
            send.msg_hdr.msg_control = controls[joined];
            send.msg_hdr.msg_controllen = SEGMENT_CONTROL_SIZE;
            cmsghdr *control = CMSG_FIRSTHDR(&send.msg_hdr);
            control->cmsg_level = SOL_UDP;
            control->cmsg_type = UDP_SEGMENT;
            control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const auto segment = static_cast<uint16_t>(size);
            std::memcpy(CMSG_DATA(control), &segment, sizeof(segment));
        }
        ++joined;
        at = end;
    }
    return joined;
}

unsigned send_joined(int socket_fd, mmsghdr *messages, unsigned count, size_t *segment_limit,
                     mmsghdr *sends, uint8_t (*controls)[SEGMENT_CONTROL_SIZE],
                     send_error_report *report) {
    if (*segment_limit == 0)
        return send_messages(socket_fd, messages, count, report);
    const unsigned joined = join_equal_runs(messages, count, *segment_limit, sends, controls);
    const uint64_t lost = report->total_lost;
    send_messages(socket_fd, sends, joined, report);
    // A segmented send the kernel refuses after all (a route whose MTU
    // shrank, a device that cannot): single sends from now on.
    if (report->total_lost != lost && joined < count) {
        *segment_limit = 0;
        TAP_LOG(LOG_LEVEL_DEBUG, "%sno more segmented sends", report->prefix);
    }
    // The kernel sets msg_len of each send that went out.
    unsigned sent = 0;
    for (unsigned i = 0; i < joined; ++i) {
        const mmsghdr &send = sends[i];
        if (send.msg_len == 0)
            continue;
        if (send.msg_hdr.msg_controllen == 0) {
            ++sent;
            continue;
        }
        uint16_t segment = 0;
        std::memcpy(&segment, CMSG_DATA(CMSG_FIRSTHDR(&send.msg_hdr)), sizeof(segment));
        sent += static_cast<unsigned>((send.msg_len + segment - 1) / segment);
    }
    return sent;
}
