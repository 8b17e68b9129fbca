// Stand-ins that find nothing, see forward_stubs.h.

#include "quon/core/forward_stubs.h"

#include "quon/core/module.h"

#include <arpa/inet.h>
#include <cstring>

int quon_add_signal_cache_entry(quon_module *, quon_flow *) {
    return 0;
}

uint8_t *quon_decrypt_quic_initial(quon_module *, quon_flow *, uint32_t, size_t *frames_length) {
    *frames_length = 0;
    return nullptr;
}

const uint8_t *quon_collect_quic_crypto_data(quon_flow *, const uint8_t *, size_t,
                                             size_t *hello_length) {
    *hello_length = 0;
    return nullptr;
}

int quon_quic_crypto_pending(const quon_flow *) {
    // Nothing is ever buffered.
    return 0;
}

void quon_parse_quic_client_hello(quon_module *, quon_flow *, const uint8_t *, size_t) {}

void quon_parse_gquic_chlo(quon_module *, quon_flow *, const uint8_t *, size_t) {}

bool quon_test_rtp_payload_type(uint8_t payload_type) {
    // The static and dynamic audio/video types; 35-95 are unassigned or
    // overlap RTCP's packet types (200-204 with the marker bit).
    return payload_type >= 96 || payload_type <= 34;
}

// Nothing stores under this key yet, so every lookup with it finds nothing.
uint64_t quon_build_mining_pair_key(const quon_flow *flow) {
    // The mining dissectors key their flows like BitTorrent's address pairs.
    return quon_build_bittorrent_pair_key(flow);
}
