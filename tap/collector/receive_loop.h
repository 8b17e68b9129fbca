#pragma once

// The collector's work: receive batch datagrams, decrypt and check them,
// account their senders and replay every frame to the configured outputs
// (VXLAN first, then the egress interface, then the TAP device).

#include "tap/collector/remote_taps.h"
#include "tap/common/cipher.h"
#include "tap/common/send.h"
#include "tap/common/wire.h"

#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace collector {

inline constexpr uint16_t VXLAN_PORT = 4789;
inline constexpr size_t VXLAN_HEADER_SIZE = 8;
// Flags with the valid-identifier bit, network identifier 0, reserved 0.
inline constexpr uint8_t VXLAN_HEADER[VXLAN_HEADER_SIZE] = {0x08, 0, 0, 0, 0, 0, 0, 0};
// A datagram counts its records in one byte.
inline constexpr size_t BATCH_MAX_RECORDS = 255;
// Frames gathered for one send call to an output: the records of several
// datagrams.
inline constexpr size_t OUTPUT_QUEUE_MAX = 1024;

struct frame_outputs {
    int vxlan_socket = -1;
    sockaddr_in vxlan_destination{};
    // A connected socket sends without naming the destination, which spares
    // the kernel a route lookup per frame.
    bool vxlan_connected = false;
    // Runs of equal-sized VXLAN datagrams leave as one send that the kernel
    // cuts into datagrams (UDP segmentation offload), when the kernel can
    // and the datagrams fit the path's MTU (vxlan_segment_limit bytes of
    // UDP payload; 0 = never).
    size_t vxlan_segment_limit = 0;
    pcap_t *egress = nullptr;
    // The egress handle's packet socket: frames leave on it in batches.
    int egress_fd = -1;
    int tap_fd = -1;
    char tap_name[IFNAMSIZ] = {};
};

// Senders already warned at level 1 that their datagrams are discarded: a
// ring of sender keys (as in the remote-tap table), so that the hint appears
// once per sender, and a new sender is never kept from it by old ones.
// A flood from many senders (garbage, a scan) gets at most
// DISCARD_HINTS_PER_INTERVAL hint lines per interval; the senders beyond
// are counted and reported in one line when the interval is over.
inline constexpr size_t DISCARD_HINT_SLOTS = 256;
inline constexpr unsigned DISCARD_HINTS_PER_INTERVAL = 10;
inline constexpr int64_t DISCARD_REPORT_INTERVAL_USEC = 10 * 1000000;
struct discard_hints {
    uint64_t senders[DISCARD_HINT_SLOTS];
    size_t next;
    int64_t interval_start_usec; // monotonic; 0 before the first discard
    unsigned hints_in_interval;
    uint32_t unhinted_senders; // new senders past the interval's hints
    uint32_t discarded_in_interval;
};

// Writes the count of senders left without a hint, when there are any and
// the interval is over (or always, with `final`).
void report_unhinted_discards(discard_hints &hinted, bool final);

// Everything one datagram is handled with; large, so it lives outside the
// stack. cipher is empty when encryption is switched off.
struct receive_context {
    frame_outputs outputs;
    remote_tap_table *remote_taps = nullptr;
    const cipher_context *cipher = nullptr;
    uint32_t datagrams_received = 0;
    uint32_t datagrams_discarded = 0;
    discard_hints hinted{};
    // Held frames leave only with flush_outputs(); otherwise each datagram's
    // frames leave before handle_datagram returns.
    bool hold_output = false;
    // The VXLAN messages gathered, sent with one call: each is the header and
    // the frame where it lies in its (decrypted in place) datagram.
    unsigned vxlan_count = 0;
    mmsghdr vxlan_messages[OUTPUT_QUEUE_MAX];
    iovec vxlan_parts[OUTPUT_QUEUE_MAX][2];
    send_error_report vxlan_errors{"VXLAN "};
    // The sends of the gathered VXLAN messages with runs joined, and their
    // segment-size control messages.
    mmsghdr vxlan_sends[OUTPUT_QUEUE_MAX];
    alignas(cmsghdr) uint8_t vxlan_controls[OUTPUT_QUEUE_MAX][SEGMENT_CONTROL_SIZE];
    // The same for the egress interface: the frame alone.
    unsigned egress_count = 0;
    mmsghdr egress_messages[OUTPUT_QUEUE_MAX];
    iovec egress_parts[OUTPUT_QUEUE_MAX];
    send_error_report egress_errors{"Egress "};
};

// Counts, decrypts (unless the context has no cipher), checks and forwards one
// received datagram of `length` bytes. The datagram is decrypted in place,
// and with hold_output set its frames are sent from it by flush_outputs():
// it must stay as it is until then.
void handle_datagram(receive_context *context, uint8_t *datagram, size_t length,
                     const sockaddr_in &sender);

// Sends the gathered VXLAN and egress frames.
void flush_outputs(receive_context *context);

// Opens the outputs and the receiving socket, then receives until the socket
// is closed. 0 when the loop ran; -1 when the egress interface, the root check,
// the receiving socket or its binding, or the PID file fails; -2 when the
// TUN/TAP driver cannot be opened; -3 when the TAP device cannot be attached.
int run_receive_loop(long port);

// Closes the receiving socket once; safe inside a signal handler.
void close_receiving_socket();

} // namespace collector
