#pragma once

// Assembling and sending batch datagrams: the one piece both input loops of
// the remote (capture and TZSP) feed their frames through.

#include "tap/common/cipher.h"
#include "tap/common/wire.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>

// A batch is cut before a frame is appended once its records exceed this.
inline constexpr uint32_t BATCH_CUT_THRESHOLD = 1480;
// The quiet interval of both loops: a wait for input that long without any
// sends what is pending. Also the longest a record waits in a batch.
inline constexpr int64_t QUIET_INTERVAL_USEC = 1010000;
// The most frame bytes one record can carry and still fit a UDP datagram.
inline constexpr size_t RECORD_FRAME_MAX = UDP_PAYLOAD_MAX - BATCH_HEADER_SIZE - RECORD_HEADER_SIZE;

// Where and how batches go: the socket to the collector, its address and the
// cipher (none when encryption is switched off with -K).
struct batch_sender {
    int socket_fd = -1;
    sockaddr_in collector{};
    const cipher_context *cipher = nullptr;
    bool encrypt = true;
    uint32_t datagrams_sent = 0; // successful sends, for the closing statistics
    uint8_t encrypted[BATCH_DATAGRAM_MAX];
};

// The datagram under assembly: header, then record room.
struct batch_buffer {
    uint8_t datagram[BATCH_DATAGRAM_MAX];
    uint32_t used; // bytes of records written
    uint32_t room; // bytes of record room left; used + room == BATCH_RECORD_ROOM
    int64_t first_record_usec; // when the oldest pending record was added (monotonic)
};

// A frame as a loop hands it over: its time stamp, its original length on the
// wire, an optional link header to put in front (raw-IP captures) and the
// captured bytes.
struct batch_frame {
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t original_length;
    std::span<const uint8_t> link_header;
    std::span<const uint8_t> bytes;
};

// Empties the batch: fresh header, no records.
void batch_reset(batch_buffer *batch);
uint8_t batch_record_count(const batch_buffer *batch);

// Frame bytes (link header included) that a record of this frame carries:
// everything captured, cut to what fits one datagram.
size_t batch_carried_length(const batch_frame &frame);

// Appends the frame's record; sends the pending batch first when the record
// would not fit or the records already exceed BATCH_CUT_THRESHOLD.
void batch_append(batch_buffer *batch, batch_sender *sender, const batch_frame &frame);

// Sends what the batch holds and empties it.
void batch_flush(batch_buffer *batch, batch_sender *sender);

// Quiet interval: sends the batch when it holds records.
void batch_send_if_pending(batch_buffer *batch, batch_sender *sender);

// Microseconds on the monotonic clock.
int64_t monotonic_usec();

// How long a loop may wait for input at `now`: the quiet interval, cut short
// so that the pending batch leaves once its oldest record has waited that
// long (0 when that moment has passed). Steady light traffic, which never
// lets a wait run out, is thus never held much longer than a second.
int64_t batch_wait_usec(const batch_buffer *batch, int64_t now);

// Sends the pending batch when its oldest record has waited the quiet
// interval at `now`.
void batch_send_if_due(batch_buffer *batch, batch_sender *sender, int64_t now);

// Encrypts (unless switched off) and sends one datagram to the collector.
void send_batch(batch_sender *sender, const uint8_t *datagram, uint32_t length);
