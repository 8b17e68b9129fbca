// The module's knob values. For now the record holds the knobs that the
// registry and the module's lifecycle read: the per-protocol and per-risk
// switch masks, the start-up switches and the cache sizes. The other knobs
// join it with the knob table.
#ifndef QUON_CORE_CONFIG_H
#define QUON_CORE_CONFIG_H

#include "quon/core/quon.h"

// Risk ids 0..60 have a bit each.
constexpr uint16_t quon_risk_mask_bits = 61;

struct quon_config {
    quon_bitmask enable;       // protocols that are detected at all
    quon_bitmask log;          // protocols whose events are logged
    quon_bitmask ip_list_load; // protocols whose built-in address list loads
    quon_bitmask monitoring;   // protocols kept under monitoring
    quon_bitmask risk;         // risks that may be raised
    quon_bitmask risk_info;    // risks whose note is stored

    int32_t flow_track_payload;   // keep the first payload bytes of each flow
    int32_t crypto_init;          // start the crypto layer at finalization
    int32_t risk_lists_load;      // load the address lists that raise risks
    int32_t relay_list_load;      // ... the anonymous-subscriber relay list
    int32_t tor_exit_list_load;   // ... the Tor exit list
    int32_t crawler_list_load;    // ... the crawler list

    // Per cache kind, indexed by quon_lru_kind: slots (0: no cache), time to
    // live in seconds, and scope (1: shared through the global context).
    int32_t lru_size[QUON_LRU_KIND_COUNT];
    int32_t lru_ttl[QUON_LRU_KIND_COUNT];
    int32_t lru_scope[QUON_LRU_KIND_COUNT];
};

#endif
