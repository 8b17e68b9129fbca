// Operations that the risk checks and the dissectors call but whose owners
// (host-name matching and checks, the TLS and SSH dissectors, other
// dissectors still to come) are not part of the library yet. Until each arrives its stand-in finds
// nothing; the owner then replaces the stand-in and its declaration here.
#ifndef QUON_CORE_FORWARD_STUBS_H
#define QUON_CORE_FORWARD_STUBS_H

#include "quon/core/flow.h"

// The SSH server's identification line is still empty.
bool quon_ssh_server_banner_empty(const quon_flow *flow);

// True (and the DGA risk raised on the flow) when the name looks generated.
bool quon_check_host_dga(quon_module *module, quon_flow *flow, const char *name,
                         bool many_labels_rule, bool check_host_list, bool skip);
// The same for the path tokens of a URL.
bool quon_check_url_dga(quon_module *module, quon_flow *flow, const char *url);

// What the TLS dissector keeps of a flow; empty texts and no blocks until it
// does.
const char *quon_tls_client_fingerprint_text(const quon_flow *flow);
const char *quon_tls_server_fingerprint_text(const quon_flow *flow);
const char *quon_tls_ja3s_text(const quon_flow *flow);
// One TLS record of the flow: its message code and its length, negative for
// the server's direction.
struct quon_tls_block_entry {
    uint8_t message;
    int32_t length;
};
// The flow's recorded TLS blocks and their number (0 and NULL without any).
uint32_t quon_tls_block_list(const quon_flow *flow, const quon_tls_block_entry **blocks);
// Distance between the flow's first `count` blocks and a rule's decoded
// block list (a candidate's item), and the protocol that list carries.
uint32_t quon_tls_block_distance(const quon_flow *flow, const void *rule_blocks, uint32_t count);
uint16_t quon_tls_block_list_protocol(const void *rule_blocks);

// Dissectors that HTTP hands flows to.
// Remembers the flow's client as a speed-test client.
int quon_add_ookla_cache_entry(quon_module *module, quon_flow *flow);
// Watches an upgraded connection for traffic that hides another protocol.
void quon_start_obfuscated_tls_heuristic(quon_module *module, quon_flow *flow);
// JSON and MessagePack payloads over HTTP.
void quon_search_json(quon_module *module, quon_flow *flow);
void quon_search_msgpack(quon_module *module, quon_flow *flow);

// Cache keys of dissectors still to come, which the engine's first-packet
// and give-up steps must build exactly as the dissectors that store them.
// DNS dissector: the server address a name resolved to.
uint64_t quon_build_fpc_dns_key(const quon_flow *flow);
// BitTorrent dissector: the address pair, and one side's address and port
// (the client port moved by delta).
uint64_t quon_build_bittorrent_pair_key(const quon_flow *flow);
uint64_t quon_build_bittorrent_endpoint_key(const quon_flow *flow, bool client_side,
                                            uint16_t delta);
// Crypto-currency dissectors: the address pair of a mining flow.
uint64_t quon_build_mining_pair_key(const quon_flow *flow);
// Speed-test dissector: 1 when the flow's client ran a speed test lately.
int quon_lookup_ookla_cache(quon_module *module, quon_flow *flow);

#endif
