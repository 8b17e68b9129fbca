// Operations that the risk checks and the dissectors call but whose owners
// (the TLS dissector, dissectors still to come) are not part of the library yet. Until each arrives its stand-in finds
// nothing; the owner then replaces the stand-in and its declaration here.
#ifndef QUON_CORE_FORWARD_STUBS_H
#define QUON_CORE_FORWARD_STUBS_H

#include "quon/core/flow.h"

// Neighbours of the TLS dissector.
// DTLS record layer: 1 to see the next packet too, 0 when not DTLS or done.
int quon_process_dtls_records(quon_module *module, quon_flow *flow);
// Obfuscated-traffic heuristic: a zero-filled state for a flow's
// tls_heuristic (NULL while the heuristic is not there, so the TLS entry
// gives up instead of starting it), and its per-packet step.
void *quon_allocate_tls_heuristic_state();
int tls_obfuscated_heur_search_again(quon_module *module, quon_flow *flow);

// Neighbours of the TLS hello parser.
// STUN dissector: remembers the flow's client as a Signal user.
int quon_add_signal_cache_entry(quon_module *module, quon_flow *flow);
// QUIC dissector: the version's transport parameters use variable-length
// integers (the stand-in says yes, the form of every current version).
bool quon_quic_uses_varint_params(uint32_t version);

// Dissectors that HTTP hands flows to.
// Remembers the flow's client as a speed-test client.
int quon_add_ookla_cache_entry(quon_module *module, quon_flow *flow);
// Watches an upgraded connection for traffic that hides another protocol.
void quon_start_obfuscated_tls_heuristic(quon_module *module, quon_flow *flow);

// Cache keys of dissectors still to come, which the engine's first-packet
// and give-up steps must build exactly as the dissectors that store them.
// BitTorrent dissector: the address pair, and one side's address and port
// (the client port moved by delta).
uint64_t quon_build_bittorrent_pair_key(const quon_flow *flow);
uint64_t quon_build_bittorrent_endpoint_key(const quon_flow *flow, bool client_side,
                                            uint16_t delta);
// Speed-test dissector: 1 when the flow's client ran a speed test lately.
int quon_lookup_ookla_cache(quon_module *module, quon_flow *flow);

#endif
