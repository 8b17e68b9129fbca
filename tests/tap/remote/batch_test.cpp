#include "tap/common/cipher.h"
#include "tap/common/runtime.h"
#include "tap/remote/batch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A collector stand-in: a UDP socket on loopback, and a sender aimed at it.
class BatchOnLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        receiver_ = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(receiver_, 0);
        const int big = 4 * 1024 * 1024;
        setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(receiver_, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        socklen_t length = sizeof(address);
        ASSERT_EQ(getsockname(receiver_, reinterpret_cast<sockaddr *>(&address), &length), 0);

        sender_ = std::make_unique<batch_sender>();
        sender_->socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sender_->socket_fd, 0);
        sender_->collector = address;
        const std::string key = "fjord";
        ASSERT_EQ(cipher_key_setup(&context_, key.data(), static_cast<int>(key.size())), 0);
        sender_->cipher = context_;
        sender_->encrypt = true;

        batch_ = std::make_unique<batch_buffer>();
        batch_reset(batch_.get());
    }

    void TearDown() override {
        close(sender_->socket_fd);
        close(receiver_);
        cipher_key_free(context_);
    }

    // The next datagram, decrypted with the counter block (L, L); nothing
    // when none arrives within a short wait.
    std::optional<Bytes> receive() {
        pollfd waiting{receiver_, POLLIN, 0};
        if (poll(&waiting, 1, 200) <= 0)
            return std::nullopt;
        Bytes datagram(70000);
        const ssize_t got = recv(receiver_, datagram.data(), datagram.size(), 0);
        if (got < 0)
            return std::nullopt;
        datagram.resize(static_cast<size_t>(got));
        if (!sender_->encrypt)
            return datagram;
        Bytes plain(datagram.size());
        ctr_counter_block counter{datagram.size(), datagram.size()};
        ctr_crypt(plain.data(), datagram.data(), datagram.size(), &counter, context_);
        return plain;
    }

    void append(size_t frame_length, uint8_t fill = 0xAB, uint32_t original = 0) {
        const Bytes frame(frame_length, fill);
        batch_frame record{1700000000, 123456, original ? original : static_cast<uint32_t>(frame_length),
                           {}, frame};
        batch_append(batch_.get(), sender_.get(), record);
    }

    static void expect_header(const Bytes &datagram, uint8_t count) {
        ASSERT_GE(datagram.size(), 8u);
        const uint8_t expected[8] = {2, 0x19, 0x68, 0x24, 0, 0, count, 0};
        EXPECT_EQ(std::memcmp(datagram.data(), expected, 8), 0);
    }

    int receiver_ = -1;
    cipher_context *context_ = nullptr;
    std::unique_ptr<batch_sender> sender_;
    std::unique_ptr<batch_buffer> batch_;
};

TEST_F(BatchOnLoopback, OneFrameBecomesAnEightyByteDatagram) {
    append(60, 0x42);
    batch_send_if_pending(batch_.get(), sender_.get());
    const auto datagram = receive();
    ASSERT_TRUE(datagram.has_value());
    ASSERT_EQ(datagram->size(), 80u);
    expect_header(*datagram, 1);

    packet_record_header header;
    std::memcpy(&header, datagram->data() + 8, sizeof(header));
    header_from_wire(&header);
    EXPECT_EQ(header.seconds, 1700000000u);
    EXPECT_EQ(header.microseconds, 123456u);
    EXPECT_EQ(header.captured_length, 60);
    EXPECT_EQ(header.original_length, 60);
    EXPECT_EQ(Bytes(datagram->begin() + 20, datagram->end()), Bytes(60, 0x42));
    EXPECT_EQ(sender_->datagrams_sent, 1u);
    EXPECT_EQ(batch_record_count(batch_.get()), 0);
}

TEST_F(BatchOnLoopback, CutComesAfterRecordsExceed1480Bytes) {
    // 10 records of 148 bytes: exactly 1480, the next frame still joins.
    for (int i = 0; i < 10; ++i)
        append(136);
    EXPECT_EQ(batch_->used, 1480u);
    append(136);
    EXPECT_FALSE(receive().has_value());
    EXPECT_EQ(batch_record_count(batch_.get()), 11);

    // Now 1628 > 1480: the next frame sends the eleven first.
    append(20);
    const auto datagram = receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->size(), 8u + 1628u);
    expect_header(*datagram, 11);
    EXPECT_EQ(batch_record_count(batch_.get()), 1);
    EXPECT_EQ(batch_->used, 32u);
    EXPECT_EQ(batch_->used + batch_->room, BATCH_RECORD_ROOM);
}

TEST_F(BatchOnLoopback, At1481BytesTheNextFrameSendsFirst) {
    append(1481 - 12);
    EXPECT_EQ(batch_->used, 1481u);
    append(10);
    const auto datagram = receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->size(), 8u + 1481u);
}

TEST_F(BatchOnLoopback, RecordThatWouldOutgrowTheDatagramSendsThePendingBatch) {
    // The record room (64,524 left) would take this 64,512-byte record, but
    // the datagram would outgrow one UDP datagram: 8 + 1012 + 64512 > 65507.
    append(1000);
    append(64500);
    const auto first = receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 8u + 1012u);
    expect_header(*first, 1);
    batch_send_if_pending(batch_.get(), sender_.get());
    const auto second = receive();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->size(), 8u + 64512u);
}

TEST_F(BatchOnLoopback, OversizedFrameIsCarriedCutToOneDatagram) {
    // A 65,525-byte frame would make a 65,537-byte record: it travels with
    // its captured part cut to what one UDP datagram holds.
    append(65525, 0x77, 65525);
    batch_send_if_pending(batch_.get(), sender_.get());
    const auto datagram = receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->size(), UDP_PAYLOAD_MAX);
    packet_record_header header;
    std::memcpy(&header, datagram->data() + 8, sizeof(header));
    header_from_wire(&header);
    EXPECT_EQ(header.captured_length, RECORD_FRAME_MAX);
    EXPECT_EQ(header.original_length, 65525);

    // The tap goes on: the next frame is batched as usual.
    append(60);
    batch_send_if_pending(batch_.get(), sender_.get());
    const auto next = receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->size(), 80u);
}

TEST_F(BatchOnLoopback, LinkHeaderGoesInFrontAndCountsInTheLengths) {
    const uint8_t raw_ip_link[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00};
    const Bytes packet(40, 0x45);
    batch_frame record{1, 2, 40 + 14, raw_ip_link, packet};
    batch_append(batch_.get(), sender_.get(), record);
    batch_send_if_pending(batch_.get(), sender_.get());
    const auto datagram = receive();
    ASSERT_TRUE(datagram.has_value());
    ASSERT_EQ(datagram->size(), 8u + 12u + 54u);
    packet_record_header header;
    std::memcpy(&header, datagram->data() + 8, sizeof(header));
    header_from_wire(&header);
    EXPECT_EQ(header.captured_length, 54);
    EXPECT_EQ(header.original_length, 54);
    EXPECT_EQ(std::memcmp(datagram->data() + 20, raw_ip_link, 14), 0);
    EXPECT_EQ(Bytes(datagram->begin() + 34, datagram->end()), packet);
}

TEST_F(BatchOnLoopback, QuietIntervalWithNoRecordsSendsNothing) {
    batch_send_if_pending(batch_.get(), sender_.get());
    EXPECT_FALSE(receive().has_value());
    EXPECT_EQ(sender_->datagrams_sent, 0u);
}

TEST_F(BatchOnLoopback, EmptyFlushSendsABareHeader) {
    batch_flush(batch_.get(), sender_.get());
    const auto datagram = receive();
    ASSERT_TRUE(datagram.has_value());
    ASSERT_EQ(datagram->size(), 8u);
    expect_header(*datagram, 0);
}

TEST_F(BatchOnLoopback, EqualLengthsShareTheKeystreamDifferentLengthsDoNot) {
    sender_->encrypt = true;
    Bytes a(100, 0);
    Bytes b(100, 0);
    b[50] = 1;
    send_batch(sender_.get(), a.data(), 100);
    send_batch(sender_.get(), b.data(), 100);
    sender_->encrypt = false; // read the raw bytes back
    const auto wire_a = receive();
    const auto wire_b = receive();
    ASSERT_TRUE(wire_a && wire_b);
    Bytes difference(100);
    for (size_t i = 0; i < 100; ++i)
        difference[i] = (*wire_a)[i] ^ (*wire_b)[i];
    Bytes expected(100, 0);
    expected[50] = 1;
    EXPECT_EQ(difference, expected);

    sender_->encrypt = true;
    send_batch(sender_.get(), a.data(), 99);
    sender_->encrypt = false;
    const auto wire_c = receive();
    ASSERT_TRUE(wire_c);
    EXPECT_NE(Bytes(wire_a->begin(), wire_a->begin() + 99), *wire_c);
}

TEST_F(BatchOnLoopback, WithoutEncryptionTheDatagramTravelsAsItStands) {
    sender_->encrypt = false;
    append(33, 0x11);
    batch_send_if_pending(batch_.get(), sender_.get());
    const auto datagram = receive();
    ASSERT_TRUE(datagram.has_value());
    expect_header(*datagram, 1);
    EXPECT_EQ(Bytes(datagram->begin() + 20, datagram->end()), Bytes(33, 0x11));
}

TEST_F(BatchOnLoopback, FailedSendIsLoggedAndNotCounted) {
    close(sender_->socket_fd);
    sender_->socket_fd = -1;
    ::testing::internal::CaptureStdout();
    append(10);
    batch_send_if_pending(batch_.get(), sender_.get());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Send error [sent -1 instead of 30]"), std::string::npos) << out;
    EXPECT_EQ(sender_->datagrams_sent, 0u);
    EXPECT_EQ(batch_record_count(batch_.get()), 0) << "a failed batch is not kept";
    sender_->socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
}

TEST_F(BatchOnLoopback, PendingBatchLeavesOnceItsOldestRecordWaitedTheQuietInterval) {
    EXPECT_EQ(batch_wait_usec(batch_.get(), monotonic_usec()), QUIET_INTERVAL_USEC);
    const int64_t before = monotonic_usec();
    append(60, 1);
    const int64_t first = batch_->first_record_usec;
    EXPECT_GE(first, before);
    append(60, 2); // a later record does not move the deadline
    EXPECT_EQ(batch_->first_record_usec, first);

    // The wait is cut to what is left of the oldest record's interval.
    EXPECT_EQ(batch_wait_usec(batch_.get(), first + 600000), QUIET_INTERVAL_USEC - 600000);
    batch_send_if_due(batch_.get(), sender_.get(), first + QUIET_INTERVAL_USEC - 1);
    EXPECT_FALSE(receive().has_value());
    EXPECT_EQ(batch_wait_usec(batch_.get(), first + 5 * QUIET_INTERVAL_USEC), 0);

    batch_send_if_due(batch_.get(), sender_.get(), first + QUIET_INTERVAL_USEC);
    const auto datagram = receive();
    ASSERT_TRUE(datagram.has_value());
    expect_header(*datagram, 2);
    EXPECT_EQ(batch_wait_usec(batch_.get(), first + 5 * QUIET_INTERVAL_USEC), QUIET_INTERVAL_USEC);
    batch_send_if_due(batch_.get(), sender_.get(), first + 5 * QUIET_INTERVAL_USEC);
    EXPECT_FALSE(receive().has_value()) << "an empty batch is never due";
}

} // namespace
