// The address-pair cache that the crypto-currency dissectors (Ethereum,
// Monero, Nano, Mining) fill and that giving up reads: miners and nodes open
// many connections between the same two hosts, often on ports nobody
// recognises, so once one flow between them is known the later ones are
// labelled from the cache.
#ifndef QUON_PROTOCOLS_MINING_H
#define QUON_PROTOCOLS_MINING_H

#include "quon/core/flow.h"

// The cache key of a flow's address pair; ports take no part. It is the
// BitTorrent address-pair key: client address in the high 32 bits, server
// address in the low ones (IPv6 addresses hashed first).
uint64_t quon_build_mining_pair_key(const quon_flow *flow);

// Remembers the flow's address pair with `protocol` in the module's mining
// cache at the flow's time; nothing happens when the module has no such
// cache.
void quon_remember_mining_pair(quon_module *module, const quon_flow *flow, uint16_t protocol);

#endif
