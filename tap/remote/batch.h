#pragma once

// Assembling and sending batch datagrams: the one piece both input loops of
// the remote (capture and TZSP) feed their frames through.

#include "tap/common/cipher.h"
#include "tap/common/send.h"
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

// Datagrams a sender can hold back to send with one call.
inline constexpr unsigned SEND_QUEUE_SLOTS = 16;

// Where and how batches go: the socket to the collector, its address and the
// cipher (none when encryption is switched off with -K).
struct batch_sender {
    int socket_fd = -1;
    sockaddr_in collector{};
    // A connected socket sends without naming the collector.
    bool connected = false;
    const cipher_context *cipher = nullptr;
    bool encrypt = true;
    uint32_t datagrams_sent = 0; // successful sends, for the closing statistics
    // Finished datagrams held back until this many wait (1: each leaves at
    // once). The loops hold up to SEND_QUEUE_SLOTS and send what is held at
    // the end of every wake with send_queued_batches().
    unsigned queue_limit = 1;
    unsigned queued = 0;
    // Queued datagrams of equal size leave as segmented sends (see
    // send_joined) when this is not 0.
    size_t segment_limit = 0;
    send_error_report errors{};
    uint8_t queue[SEND_QUEUE_SLOTS][BATCH_DATAGRAM_MAX];
    iovec queue_parts[SEND_QUEUE_SLOTS];
    mmsghdr queue_messages[SEND_QUEUE_SLOTS];
    mmsghdr queue_sends[SEND_QUEUE_SLOTS];
    alignas(cmsghdr) uint8_t queue_controls[SEND_QUEUE_SLOTS][SEGMENT_CONTROL_SIZE];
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

// How long a loop may wait for input at `now`: the quiet interval, cut short
// so that the pending batch leaves once its oldest record has waited that
// long (0 when that moment has passed). Steady light traffic, which never
// lets a wait run out, is thus never held much longer than a second.
int64_t batch_wait_usec(const batch_buffer *batch, int64_t now);

// Sends the pending batch when its oldest record has waited the quiet
// interval at `now`.
void batch_send_if_due(batch_buffer *batch, batch_sender *sender, int64_t now);

// Encrypts (unless switched off) one datagram to the collector and queues
// it; sends the queue once it holds queue_limit datagrams.
void send_batch(batch_sender *sender, const uint8_t *datagram, uint32_t length);

// Sends every queued datagram with one call (when there are any).
void send_queued_batches(batch_sender *sender);
