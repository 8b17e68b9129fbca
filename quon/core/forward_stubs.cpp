// Stand-ins that find nothing, see forward_stubs.h.

#include "quon/core/forward_stubs.h"

#include "quon/core/module.h"

#include <arpa/inet.h>
#include <cstring>

int quon_process_dtls_records(quon_module *, quon_flow *) {
    // Not DTLS as far as anything here can tell.
    return 0;
}

void *quon_allocate_tls_heuristic_state() {
    return nullptr;
}

int tls_obfuscated_heur_search_again(quon_module *, quon_flow *) {
    return 0;
}

int quon_add_signal_cache_entry(quon_module *, quon_flow *) {
    return 0;
}

bool quon_quic_uses_varint_params(uint32_t) {
    return true;
}

int quon_add_ookla_cache_entry(quon_module *, quon_flow *) {
    return 0;
}

void quon_start_obfuscated_tls_heuristic(quon_module *, quon_flow *) {}

// Nothing stores under this key yet, so every lookup with it finds nothing.
uint64_t quon_build_mining_pair_key(const quon_flow *flow) {
    // The mining dissectors key their flows like BitTorrent's address pairs.
    return quon_build_bittorrent_pair_key(flow);
}

int quon_lookup_ookla_cache(quon_module *, quon_flow *) {
    return 0;
}
