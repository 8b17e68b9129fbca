// What the detection module needs of the direct-mapped caches beyond the
// public calls: the default size and time-to-live of each cache kind, and the
// creation of a shared cache in a global context's slot.
#pragma once

#include "quon/lib/foundations.h"

struct quon_lru_kind_defaults {
    const char *name; // also the <kind> word of the cache's knobs
    uint32_t slots;
    uint32_t ttl; // seconds
};

// Indexed by quon_lru_kind.
inline constexpr quon_lru_kind_defaults quon_lru_kind_table[QUON_LRU_KIND_COUNT] = {
    {"ookla", 1024, 120},     {"bittorrent", 32768, 300}, {"stun", 1024, 300},
    {"tls_cert", 1024, 300},  {"mining", 1024, 300},      {"msteams", 1024, 60},
    {"fpc_dns", 1024, 60},    {"signal", 32768, 300},
};

// True for a cache created shared (with its own mutex).
bool quon_lru_is_shared(const quon_lru *cache);

// The shared cache held in *slot, created shared first when the slot is
// empty; NULL when it cannot be created. Creation itself is not locked:
// modules that share a context must be finalized one at a time.
quon_lru *quon_lru_acquire_shared(quon_lru **slot, uint32_t slot_count, uint32_t ttl);
