#include "tap/collector/remote_taps.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using collector::REMOTE_TAP_SLOTS;

uint32_t fake_now = 1'700'000'000;
uint32_t fake_clock() { return fake_now; }

sockaddr_in sender(const char *address, uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = inet_addr(address);
    out.sin_port = htons(port);
    return out;
}

uint32_t host_address(const char *address) { return ntohl(inet_addr(address)); }

// Host-order address whose home slot is `slot` (10.1.x.y with the low bits).
sockaddr_in sender_in_slot(uint32_t slot, uint32_t generation, uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl((10u << 24) | (generation << 10) | slot);
    out.sin_port = htons(port);
    return out;
}

class RemoteTapTable : public ::testing::Test {
protected:
    void SetUp() override {
        fake_now = 1'700'000'000;
        table = std::make_unique<collector::remote_tap_table>();
        collector::clear_remote_tap_table(table.get(), fake_clock);
    }

    // Accounts one datagram and returns the log it wrote.
    std::string account(const sockaddr_in &from) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(collector::account_remote_tap(table.get(), from), 1);
        return ::testing::internal::GetCapturedStdout();
    }

    size_t slot_of(const char *address, uint16_t port) const {
        return collector::find_remote_tap(*table, host_address(address), port);
    }

    std::unique_ptr<collector::remote_tap_table> table;
};

TEST_F(RemoteTapTable, FirstDatagramIsDetectedAndLaterOnesCounted) {
    EXPECT_NE(account(sender("10.0.0.5", 40000))
                  .find("] Detected new remote tap 10.0.0.5:40000 [1 remote tap(s)]\n"),
              std::string::npos);
    fake_now += 10;
    EXPECT_EQ(account(sender("10.0.0.5", 40000)), "");
    EXPECT_EQ(account(sender("10.0.0.5", 40000)), "");

    const size_t slot = slot_of("10.0.0.5", 40000);
    ASSERT_EQ(slot, 5u);
    EXPECT_EQ(table->slots[slot].datagram_count, 3u);
    EXPECT_EQ(table->slots[slot].last_seen, fake_now);
    EXPECT_EQ(table->active_count, 1u);
}

TEST_F(RemoteTapTable, SameAddressWithAnotherPortTakesTheNextSlot) {
    account(sender("10.0.0.5", 40000));
    EXPECT_NE(account(sender("10.0.0.5", 40001))
                  .find("Detected new remote tap 10.0.0.5:40001 [2 remote tap(s)]"),
              std::string::npos);
    EXPECT_EQ(slot_of("10.0.0.5", 40000), 5u);
    EXPECT_EQ(slot_of("10.0.0.5", 40001), 6u);
}

TEST_F(RemoteTapTable, AddressesThatAgreeModulo1024ShareTheHomeSlot) {
    account(sender("10.0.0.1", 5000));
    account(sender("10.0.4.1", 5000));
    EXPECT_EQ(slot_of("10.0.0.1", 5000), 1u);
    EXPECT_EQ(slot_of("10.0.4.1", 5000), 2u);
    // Both keep being found where they are.
    EXPECT_EQ(account(sender("10.0.4.1", 5000)), "");
    EXPECT_EQ(table->slots[2].datagram_count, 2u);
}

TEST_F(RemoteTapTable, SilenceOfMoreThan300SecondsForgetsTheSender) {
    account(sender("10.0.0.5", 40000));
    account(sender("10.0.0.5", 40000));
    fake_now += 300;
    EXPECT_EQ(account(sender("10.0.0.5", 40000)), "") << "300 s of silence is not idle yet";

    fake_now += 301;
    const std::string log = account(sender("10.0.0.5", 40000));
    const size_t discarded =
        log.find("] Discarding idle remote tap 10.0.0.5:40000 [3 packets rcvd][0 remote tap(s)]");
    const size_t detected = log.find("] Detected new remote tap 10.0.0.5:40000 [1 remote tap(s)]");
    ASSERT_NE(discarded, std::string::npos) << log;
    ASSERT_NE(detected, std::string::npos) << log;
    EXPECT_LT(discarded, detected);
    EXPECT_EQ(table->slots[5].datagram_count, 1u);
}

TEST_F(RemoteTapTable, EnteringIntoAFreeSlotPurgesIdleSendersEverywhere) {
    account(sender("10.0.0.9", 1));
    fake_now += 400;
    // 10.0.0.7 lands on a free slot: the stale 10.0.0.9 is purged on the way.
    const std::string log = account(sender("10.0.0.7", 1));
    EXPECT_NE(log.find("Discarding idle remote tap 10.0.0.9:1 [1 packets rcvd][0 remote tap(s)]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Detected new remote tap 10.0.0.7:1 [1 remote tap(s)]"), std::string::npos);
    EXPECT_EQ(table->active_count, 1u);
}

TEST_F(RemoteTapTable, ProbeWrapsToSlotZeroAfterSlot1023) {
    account(sender_in_slot(1023, 1, 7));
    account(sender_in_slot(1023, 2, 7));
    EXPECT_EQ(collector::find_remote_tap(*table, (10u << 24) | (2u << 10) | 1023, 7), 0u);
    EXPECT_EQ(account(sender_in_slot(1023, 2, 7)), "");
    EXPECT_EQ(table->slots[0].datagram_count, 2u);
}

TEST_F(RemoteTapTable, FullTableAcceptsWithoutEnteringUntilASlotGoesIdle) {
    for (uint32_t slot = 0; slot < REMOTE_TAP_SLOTS; ++slot)
        account(sender_in_slot(slot, 1, 9));
    ASSERT_EQ(table->active_count, REMOTE_TAP_SLOTS);

    const sockaddr_in late = sender_in_slot(17, 2, 9);
    EXPECT_EQ(account(late), "") << "a full table never logs the 1025th sender";
    EXPECT_EQ(account(late), "");
    EXPECT_EQ(table->active_count, REMOTE_TAP_SLOTS);

    // Everybody but slot 17's owner goes quiet; the late sender then takes
    // over the first stale slot after its home, which alone is forgotten.
    fake_now += 301;
    account(sender_in_slot(17, 1, 9));
    const std::string log = account(late);
    EXPECT_EQ(log.find("Discarding idle remote tap 10.0.4.18:9 [1 packets rcvd][1023 remote tap(s)]"),
              log.find("Discarding"))
        << log;
    EXPECT_EQ(log.rfind("Discarding"), log.find("Discarding")) << log;
    EXPECT_NE(log.find("Detected new remote tap 10.0.8.17:9 [1024 remote tap(s)]"),
              std::string::npos)
        << log;
    EXPECT_EQ(collector::find_remote_tap(*table, (10u << 24) | (2u << 10) | 17, 9), 18u);
}

TEST_F(RemoteTapTable, SenderBehindAFreedSlotIsNotEnteredTwice) {
    // A at its home slot 1, B (same home) pushed to slot 2.
    account(sender("10.0.0.1", 1));
    fake_now += 200;
    account(sender("10.0.4.1", 1));
    // A goes idle and is purged, freeing slot 1 in front of B.
    fake_now += 200;
    account(sender("10.0.0.3", 1));
    ASSERT_EQ(table->slots[1].key, 0u);

    EXPECT_EQ(account(sender("10.0.4.1", 1)), "") << "B is known: no second detection";
    EXPECT_EQ(table->slots[2].datagram_count, 2u);
    EXPECT_EQ(table->active_count, 2u);
}

TEST_F(RemoteTapTable, PurgeOfAnEmptyTableDoesNothing) {
    EXPECT_EQ(collector::purge_idle_remote_taps(table.get()), 0);
    EXPECT_EQ(table->active_count, 0u);
}

} // namespace
