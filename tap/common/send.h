#pragma once

// Sending datagrams in batches (sendmmsg), with the errors of a connected
// socket handled.
//
// A connected UDP socket learns of the ICMP errors its datagrams cause (port
// unreachable while nothing listens at the other end) and reports the last
// one on its next send, which then fails without sending anything. Such a
// failure is no lost datagram: the message is sent again once. Failures are
// counted; the first is logged at once, the later ones in one summary line
// per interval, never one line per datagram.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

inline constexpr int64_t SEND_REPORT_INTERVAL_USEC = 10 * 1000000;

struct send_error_report {
    const char *prefix = "";     // put before "Send error", e.g. "VXLAN "
    uint64_t failures = 0;       // failed calls since the last line
    uint64_t lost = 0;           // messages given up since the last line
    uint64_t total_failures = 0; // since start
    uint64_t total_lost = 0;
    int last_error = 0;
    bool reported_once = false; // the first failure has had its line
    int64_t last_line_usec = 0; // monotonic time of the last line
};

// Sends messages[0..count) in order on the socket. A message whose send
// fails is tried once more and then given up (counted in report->lost).
// Returns the number of messages sent.
unsigned send_messages(int socket_fd, mmsghdr *messages, unsigned count, send_error_report *report);

// Writes the summary line of the failures counted since the last line, when
// there are any and the interval has passed (or always, with `final`).
void report_send_failures(send_error_report *report, bool final);

// Microseconds on the monotonic clock.
int64_t monotonic_usec();

// Segmented sends: a run of equal-sized datagrams (the last may be shorter)
// leaves as one send that the kernel cuts into the datagrams (UDP
// segmentation offload), which spares the stack a pass per datagram.
inline constexpr unsigned SEGMENTS_PER_SEND_MAX = 64;
inline constexpr size_t SEGMENTED_SEND_BYTES_MAX = 60000;
inline constexpr size_t SEGMENT_CONTROL_SIZE = CMSG_SPACE(sizeof(uint16_t));

// The largest datagram a connected UDP socket may send in segmented sends:
// the route's MTU less the IPv4 and UDP headers; 0 when the kernel offers
// no segmentation or the socket is not connected.
size_t udp_segment_limit(int socket_fd);

// Joins runs of messages[0..count) into sends[]: equal sizes up to
// segment_limit, at most SEGMENTS_PER_SEND_MAX datagrams and
// SEGMENTED_SEND_BYTES_MAX bytes a run, and only where a message's parts
// follow the previous message's in one iovec array. controls[i] holds the
// segment size of sends[i]. Returns the number of sends.
unsigned join_equal_runs(const mmsghdr *messages, unsigned count, size_t segment_limit,
                         mmsghdr *sends, uint8_t (*controls)[SEGMENT_CONTROL_SIZE]);

// Sends messages[0..count) as send_messages does, runs joined into
// segmented sends when segment_limit is not 0. A segmented send refused in
// the end sets *segment_limit to 0: single sends from then on. Returns the
// number of datagrams that went out.
unsigned send_joined(int socket_fd, mmsghdr *messages, unsigned count, size_t *segment_limit,
                     mmsghdr *sends, uint8_t (*controls)[SEGMENT_CONTROL_SIZE],
                     send_error_report *report);
