#pragma once

// The collector's record of the remote taps that send to it.
//
// A remote tap is a sender (IPv4 address, UDP source port). It is entered when
// its first accepted datagram arrives, counted per datagram and forgotten after
// REMOTE_TAP_IDLE_SECONDS of silence. The table is open-addressed: a sender's
// home slot is its address modulo the table size and collisions probe the next
// slots, wrapping once after a purge of idle entries.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace collector {

inline constexpr size_t REMOTE_TAP_SLOTS = 1024;
inline constexpr uint32_t REMOTE_TAP_IDLE_SECONDS = 300;

struct remote_tap_entry {
    // Source port (host order) << 32 | IPv4 address (host order); 0 = free.
    uint64_t key;
    uint32_t last_seen; // seconds, cut to 32 bits
    uint32_t datagram_count;
};

// The clock is a plain function so that tests can move time.
using seconds_clock = uint32_t (*)();
uint32_t system_seconds();

struct remote_tap_table {
    remote_tap_entry slots[REMOTE_TAP_SLOTS];
    unsigned active_count;
    seconds_clock clock;
};

// Empties the table and sets its clock.
void clear_remote_tap_table(remote_tap_table *table, seconds_clock clock = system_seconds);

// Finds or enters the sender of an accepted datagram. Always returns 1: when
// the table is full of active senders the datagram is accepted unrecorded.
int account_remote_tap(remote_tap_table *table, const sockaddr_in &sender);

// Forgets every sender silent for more than REMOTE_TAP_IDLE_SECONDS. Returns 0.
int purge_idle_remote_taps(remote_tap_table *table);

// Frees one slot and logs the sender it held.
void forget_remote_tap(remote_tap_table *table, size_t index);

// The slot holding this sender, or REMOTE_TAP_SLOTS when it is not entered.
size_t find_remote_tap(const remote_tap_table &table, uint32_t address, uint16_t port);

} // namespace collector
