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

// The keys below are the ones their dissectors will store under; nothing
// stores under them yet, so every lookup with them finds nothing.
namespace {

uint64_t address_hash(const quon_ip_address &address) {
    return quon_mult31_hash(address.bytes, sizeof(address.bytes));
}

} // namespace

uint64_t quon_build_bittorrent_pair_key(const quon_flow *flow) {
    if (flow->is_ipv6)
        return (address_hash(flow->client_address) << 32) |
               (address_hash(flow->server_address) & 0xFFFFFFFFu);
    return (static_cast<uint64_t>(flow->client_address.ipv4) << 32) | flow->server_address.ipv4;
}

uint64_t quon_build_bittorrent_endpoint_key(const quon_flow *flow, bool client_side,
                                            uint16_t delta) {
    const uint16_t port =
        client_side ? htons(static_cast<uint16_t>(ntohs(flow->client_port) + delta))
                    : flow->server_port;
    const quon_ip_address &address = client_side ? flow->client_address : flow->server_address;
    if (flow->is_ipv6)
        return (address_hash(address) << 16) | port;
    return (static_cast<uint64_t>(address.ipv4) << 32) | port;
}

uint64_t quon_build_mining_pair_key(const quon_flow *flow) {
    // The mining dissectors key their flows like BitTorrent's address pairs.
    return quon_build_bittorrent_pair_key(flow);
}
