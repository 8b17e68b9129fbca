// Caches that remember a flow's client address: a speed-test client, a
// Signal user. The key is an IPv4 address as stored (network order) or an
// IPv6 address by its hash, and the entry's time is the flow's.
#ifndef QUON_PROTOCOLS_CLIENT_CACHE_H
#define QUON_PROTOCOLS_CLIENT_CACHE_H

#include "quon/core/dissector.h"

namespace quon {

inline uint64_t client_cache_key(const quon_flow *flow) {
    if (flow->is_ipv6)
        return quon_mult31_hash(flow->client_address.bytes, sizeof(flow->client_address.bytes));
    return flow->client_address.ipv4;
}

// Whether the flow's client is in the cache (a missing cache holds nobody).
inline bool client_cache_lookup(quon_lru *cache, const quon_flow *flow) {
    uint16_t value = 0;
    return cache && quon_lru_lookup(cache, client_cache_key(flow), &value, false,
                                    static_cast<uint32_t>(quon_flow_time_seconds(flow)));
}

// Remembers the flow's client; 0 when there is no cache.
inline int client_cache_store(quon_lru *cache, const quon_flow *flow) {
    if (!cache)
        return 0;
    quon_lru_store(cache, client_cache_key(flow), 1,
                   static_cast<uint32_t>(quon_flow_time_seconds(flow)));
    return 1;
}

} // namespace quon

#endif
