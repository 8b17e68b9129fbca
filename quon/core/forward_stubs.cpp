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

int quon_lookup_ookla_cache(quon_module *, quon_flow *) {
    return 0;
}
