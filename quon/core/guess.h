// Guessing a flow's protocol without a dissector's verdict: the first-packet
// guesses from the transport and the address tables, and the final guess
// made when the engine gives up. The host-callable guesses are in quon.h.
#ifndef QUON_CORE_GUESS_H
#define QUON_CORE_GUESS_H

#include "quon/core/flow.h"

// The first-packet guess from the IP protocol number or the default ports
// (host order); *user_rule is set when a rule file's port range decided.
uint16_t quon_guess_by_transport(quon_module *module, uint8_t ip_protocol, uint16_t client_port,
                                 uint16_t server_port, uint8_t *user_rule);
// The default-port node for the ports (host order), or NULL.
const quon_port_node *quon_guess_by_port(quon_module *module, uint8_t ip_protocol,
                                         uint16_t client_port, uint16_t server_port);
// The first-packet guess from the protocols prefix table.
uint16_t quon_guess_by_address(quon_module *module, quon_flow *flow);
// Records what the first packet told about the flow.
void quon_first_packet_classification(quon_module *module, quon_flow *flow);
// Gives up on an unclassified flow: hint, caches, then the first-packet
// guesses as the knobs allow, then the end checks.
void quon_apply_final_guess(quon_module *module, quon_flow *flow);
// Whether an earlier BitTorrent flow left this flow's addresses in the
// cache; looked up once per flow.
bool quon_bittorrent_cache_hit(quon_module *module, quon_flow *flow);
// The media types of a Teams call from its STUN ports.
void quon_mark_stun_ports(quon_flow *flow);
bool quon_mark_stun_port_bands(quon_flow *flow, uint16_t a, uint16_t b);

#endif
