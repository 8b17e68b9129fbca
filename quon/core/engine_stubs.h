// Operations that packet processing calls whose owners (guessing and
// giving up, address lookups and lists, protocol rule files) are not part of
// the library yet. Until each arrives its stand-in finds nothing; the owner
// then replaces the stand-in and its declaration here.
#ifndef QUON_CORE_ENGINE_STUBS_H
#define QUON_CORE_ENGINE_STUBS_H

#include "quon/core/flow.h"

// The first-packet guess from the IP protocol number or the default ports
// (host order); *user_rule is set when a rule file's port range decided.
uint16_t quon_guess_by_transport(quon_module *module, uint8_t ip_protocol, uint16_t client_port,
                                 uint16_t server_port, uint8_t *user_rule);
// The first-packet guess from the protocols prefix table.
uint16_t quon_guess_by_address(quon_module *module, quon_flow *flow);
// Records what the first packet told about the flow.
void quon_first_packet_classification(quon_module *module, quon_flow *flow);
// Gives up on an unclassified flow: the guesses, then the end checks. Until
// guessing lands there is nothing to guess from; the end-of-classification
// checks still run once.
void quon_apply_final_guess(quon_module *module, quon_flow *flow);
// The unidirectional check, quon_apply_final_guess, then the flow's
// classification. Its owner keeps the unidirectional check here: it is made
// only when the host gives a flow up or the flow reaches its packet limit.
quon_classification quon_give_up(quon_module *module, quon_flow *flow);

// Category tries: true and the category with its data on a match.
bool quon_lookup_ip_category(quon_module *module, quon_flow *flow, uint32_t client_ipv4,
                             uint32_t server_ipv4, quon_classification *out);
bool quon_lookup_ipv6_category(quon_module *module, quon_flow *flow, const uint8_t client[16],
                               const uint8_t server[16], quon_classification *out);
// Address risk lists: a risk id or 0.
bool quon_ipv4_is_public(uint32_t address_host_order);
uint16_t quon_risk_by_ipv4(quon_module *module, const uint32_t *address_network_order);
uint16_t quon_risk_by_ipv6(quon_module *module, const uint8_t address[16]);

// Reads a file of protocol rules (custom protocols by host, port, address)
// before finalization. 0, or -1 when it cannot be read: no rules can be
// read yet.
int quon_read_protocol_rules_file(quon_module *module, const char *path);

#endif
