#include "tap/collector/remote_taps.h"

#include "tap/common/log.h"
#include "tap/common/runtime.h"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>

namespace collector {

namespace {

uint64_t tap_key(uint32_t address, uint16_t port) {
    return (static_cast<uint64_t>(port) << 32) | address;
}

// Idle means silent for more than the limit; compared as u32, like the
// time stamps themselves.
bool is_idle(const remote_tap_entry &slot, uint32_t limit) {
    return slot.last_seen < limit;
}

// A live slot holding the key other than `except`: a sender entered further
// along its probe path before a slot in front of it was freed.
size_t find_live_key(const remote_tap_table &table, uint64_t key, uint32_t limit,
                     size_t except) {
    for (size_t i = 0; i < REMOTE_TAP_SLOTS; ++i) {
        const remote_tap_entry &slot = table.slots[i];
        if (i != except && slot.key == key && !is_idle(slot, limit))
            return i;
    }
    return REMOTE_TAP_SLOTS;
}

void count_datagram(remote_tap_entry &slot, uint32_t now) {
    ++slot.datagram_count;
    slot.last_seen = now;
}

void enter_remote_tap(remote_tap_table *table, size_t index, uint64_t key, uint32_t now) {
    remote_tap_entry &slot = table->slots[index];
    slot.key = key;
    slot.last_seen = now;
    slot.datagram_count = 1;
    ++table->active_count;

    char text[16];
    TAP_LOG(LOG_LEVEL_NORMAL, "Detected new remote tap %s:%u [%u remote tap(s)]",
            ipv4_to_text(static_cast<uint32_t>(key), text, sizeof(text)),
            static_cast<unsigned>(key >> 32), table->active_count);
}

// Enters the sender at a slot that is free now, unless the sender already
// holds a live slot elsewhere (then that one is counted).
void enter_or_count(remote_tap_table *table, size_t index, uint64_t key, uint32_t now,
                    uint32_t limit) {
    const size_t existing = find_live_key(*table, key, limit, index);
    if (existing != REMOTE_TAP_SLOTS)
        count_datagram(table->slots[existing], now);
    else
        enter_remote_tap(table, index, key, now);
}

} // namespace

uint32_t system_seconds() { return static_cast<uint32_t>(time(nullptr)); }

void clear_remote_tap_table(remote_tap_table *table, seconds_clock clock) {
    std::memset(table->slots, 0, sizeof(table->slots));
    table->active_count = 0;
    table->clock = clock;
}

int account_remote_tap(remote_tap_table *table, const sockaddr_in &sender) {
    const uint32_t now = table->clock();
    const uint32_t limit = now - REMOTE_TAP_IDLE_SECONDS;
    const uint32_t address = ntohl(sender.sin_addr.s_addr);
    const uint64_t key = tap_key(address, ntohs(sender.sin_port));
    // Key 0 marks a free slot: the sender 0.0.0.0:0 cannot be recorded.
    if (key == 0)
        return 1;

    size_t index = address % REMOTE_TAP_SLOTS;
    for (int pass = 0; pass < 2;) {
        remote_tap_entry &slot = table->slots[index];
        if (slot.key == 0) {
            purge_idle_remote_taps(table);
            enter_or_count(table, index, key, now, limit);
            return 1;
        }
        // Tested before the key, so a sender's own stale slot is renewed too.
        if (is_idle(slot, limit)) {
            forget_remote_tap(table, index);
            enter_or_count(table, index, key, now, limit);
            return 1;
        }
        if (slot.key == key) {
            count_datagram(slot, now);
            return 1;
        }
        index = (index + 1) % REMOTE_TAP_SLOTS;
        if (index == 0) {
            purge_idle_remote_taps(table);
            ++pass;
        }
    }
    // Full of active senders: accepted without being entered.
    return 1;
}

int purge_idle_remote_taps(remote_tap_table *table) {
    if (table->active_count == 0)
        return 0;
    const uint32_t limit = table->clock() - REMOTE_TAP_IDLE_SECONDS;
    for (size_t i = 0; i < REMOTE_TAP_SLOTS; ++i) {
        const remote_tap_entry &slot = table->slots[i];
        if (slot.key != 0 && is_idle(slot, limit))
            forget_remote_tap(table, i);
    }
    return 0;
}

void forget_remote_tap(remote_tap_table *table, size_t index) {
    remote_tap_entry &slot = table->slots[index];
    const uint64_t key = slot.key;
    const uint32_t count = slot.datagram_count;
    slot.key = 0;
    --table->active_count;

    char text[16];
    TAP_LOG(LOG_LEVEL_NORMAL, "Discarding idle remote tap %s:%u [%u packets rcvd][%u remote tap(s)]",
            ipv4_to_text(static_cast<uint32_t>(key), text, sizeof(text)),
            static_cast<unsigned>(key >> 32), count, table->active_count);
}

size_t find_remote_tap(const remote_tap_table &table, uint32_t address, uint16_t port) {
    const uint64_t key = tap_key(address, port);
    for (size_t i = 0; i < REMOTE_TAP_SLOTS; ++i)
        if (key != 0 && table.slots[i].key == key)
            return i;
    return REMOTE_TAP_SLOTS;
}

} // namespace collector
