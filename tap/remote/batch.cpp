#include "tap/remote/batch.h"

#include "tap/common/log.h"
#include "tap/common/runtime.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/socket.h>

void batch_reset(batch_buffer *batch) {
    const uint64_t header = BATCH_HEADER_INIT;
    for (size_t i = 0; i < BATCH_HEADER_SIZE; ++i)
        batch->datagram[i] = static_cast<uint8_t>(header >> (8 * i));
    batch->used = 0;
    batch->room = BATCH_RECORD_ROOM;
    batch->first_record_usec = 0;
}

uint8_t batch_record_count(const batch_buffer *batch) {
    return batch->datagram[BATCH_COUNT_OFFSET];
}

size_t batch_carried_length(const batch_frame &frame) {
    return std::min(frame.link_header.size() + frame.bytes.size(), RECORD_FRAME_MAX);
}

void send_queued_batches(batch_sender *sender) {
    if (sender->queued == 0)
        return;
    const unsigned count = sender->queued;
    sender->queued = 0;
    for (unsigned i = 0; i < count; ++i) {
        mmsghdr &message = sender->queue_messages[i];
        message.msg_hdr = {};
        if (!sender->connected) {
            message.msg_hdr.msg_name = &sender->collector;
            message.msg_hdr.msg_namelen = sizeof(sender->collector);
        }
        message.msg_hdr.msg_iov = &sender->queue_parts[i];
        message.msg_hdr.msg_iovlen = 1;
        message.msg_len = 0;
    }
    const unsigned sent =
        send_joined(sender->socket_fd, sender->queue_messages, count, &sender->segment_limit,
                    sender->queue_sends, sender->queue_controls, &sender->errors);
    sender->datagrams_sent += sent;
    TAP_LOG(LOG_LEVEL_TRACE, "Sent %u of %u datagrams [total: %u]", sent, count,
            sender->datagrams_sent);
}

void send_batch(batch_sender *sender, const uint8_t *datagram, uint32_t length) {
    const unsigned slot = sender->queued;
    uint8_t *out = sender->queue[slot];
    ctr_counter_block counter{length, length};
    if (sender->encrypt) {
        if (sender->cipher == nullptr ||
            ctr_crypt(out, datagram, length, &counter, sender->cipher) != 0) {
            TAP_LOG(LOG_LEVEL_WARNING, "Encryption error");
            return;
        }
    } else {
        std::memcpy(out, datagram, length);
    }
    sender->queue_parts[slot] = {out, length};
    ++sender->queued;
    const unsigned limit = std::clamp(sender->queue_limit, 1u, SEND_QUEUE_SLOTS);
    if (sender->queued >= limit)
        send_queued_batches(sender);
}

void batch_flush(batch_buffer *batch, batch_sender *sender) {
    const uint32_t length = batch->used + static_cast<uint32_t>(BATCH_HEADER_SIZE);
    TAP_LOG(LOG_LEVEL_TRACE, "Sending %u pkts [len: %u]", batch_record_count(batch), length);
    send_batch(sender, batch->datagram, length);
    batch_reset(batch);
}

void batch_send_if_pending(batch_buffer *batch, batch_sender *sender) {
    if (batch_record_count(batch) != 0)
        batch_flush(batch, sender);
    send_queued_batches(sender);
}

int64_t batch_wait_usec(const batch_buffer *batch, int64_t now) {
    if (batch_record_count(batch) == 0)
        return QUIET_INTERVAL_USEC;
    const int64_t left = batch->first_record_usec + QUIET_INTERVAL_USEC - now;
    return std::clamp<int64_t>(left, 0, QUIET_INTERVAL_USEC);
}

void batch_send_if_due(batch_buffer *batch, batch_sender *sender, int64_t now) {
    if (batch_record_count(batch) != 0 && batch_wait_usec(batch, now) == 0) {
        batch_flush(batch, sender);
        send_queued_batches(sender);
    }
}

void batch_append(batch_buffer *batch, batch_sender *sender, const batch_frame &frame) {
    const size_t carried = batch_carried_length(frame);
    const size_t record_size = RECORD_HEADER_SIZE + carried;

    // Cut before appending, never after; and never let a datagram outgrow
    // what one UDP datagram can carry.
    if (batch->room < record_size || batch->used > BATCH_CUT_THRESHOLD ||
        BATCH_HEADER_SIZE + batch->used + record_size > UDP_PAYLOAD_MAX)
        batch_flush(batch, sender);

    packet_record_header header{
        frame.seconds, frame.microseconds, static_cast<uint16_t>(carried),
        // An original length beyond 16 bits is recorded as the largest value.
        static_cast<uint16_t>(std::min<uint32_t>(frame.original_length, UINT16_MAX))};
    header_to_wire(&header);

    uint8_t *out = batch->datagram + BATCH_HEADER_SIZE + batch->used;
    std::memcpy(out, &header, RECORD_HEADER_SIZE);
    out += RECORD_HEADER_SIZE;
    const size_t link_bytes = std::min(frame.link_header.size(), carried);
    if (link_bytes > 0)
        std::memcpy(out, frame.link_header.data(), link_bytes);
    if (carried > link_bytes)
        std::memcpy(out + link_bytes, frame.bytes.data(), carried - link_bytes);

    if (batch_record_count(batch) == 0)
        batch->first_record_usec = monotonic_usec();
    batch->used += static_cast<uint32_t>(record_size);
    batch->room -= static_cast<uint32_t>(record_size);
    ++batch->datagram[BATCH_COUNT_OFFSET];
}
