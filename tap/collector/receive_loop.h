#pragma once

// The collector's work: receive batch datagrams, decrypt and check them,
// account their senders and replay every frame to the configured outputs
// (VXLAN first, then the egress interface, then the TAP device).

#include "tap/collector/remote_taps.h"
#include "tap/common/cipher.h"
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

struct frame_outputs {
    int vxlan_socket = -1;
    sockaddr_in vxlan_destination{};
    // A connected socket sends without naming the destination, which spares
    // the kernel a route lookup per frame.
    bool vxlan_connected = false;
    pcap_t *egress = nullptr;
    int tap_fd = -1;
    char tap_name[IFNAMSIZ] = {};
};

// Senders already warned at level 1 that their datagrams are discarded: a
// ring of sender keys (as in the remote-tap table), so that the hint appears
// once per sender, and a new sender is never kept from it by old ones.
inline constexpr size_t DISCARD_HINT_SLOTS = 256;
struct discard_hints {
    uint64_t senders[DISCARD_HINT_SLOTS];
    size_t next;
};

// Everything one datagram is handled with; large, so it lives outside the
// stack. cipher is empty when encryption is switched off.
struct receive_context {
    frame_outputs outputs;
    remote_tap_table *remote_taps = nullptr;
    const cipher_context *cipher = nullptr;
    uint32_t datagrams_received = 0;
    uint32_t datagrams_discarded = 0;
    discard_hints hinted{};
    uint8_t decrypted[BATCH_DATAGRAM_MAX];
    // The VXLAN messages of one datagram, sent with one call: each is the
    // header and the frame where it lies in the datagram.
    mmsghdr vxlan_messages[BATCH_MAX_RECORDS];
    iovec vxlan_parts[BATCH_MAX_RECORDS][2];
};

// Counts, decrypts (unless the context has no cipher), checks and forwards one
// received datagram of `length` bytes (the buffer may be modified).
void handle_datagram(receive_context *context, uint8_t *datagram, size_t length,
                     const sockaddr_in &sender);

// Opens the outputs and the receiving socket, then receives until the socket
// is closed. 0 when the loop ran; -1 when the egress interface, the root check,
// the receiving socket or its binding, or the PID file fails; -2 when the
// TUN/TAP driver cannot be opened; -3 when the TAP device cannot be attached.
int run_receive_loop(long port);

// Closes the receiving socket once; safe inside a signal handler.
void close_receiving_socket();

} // namespace collector
