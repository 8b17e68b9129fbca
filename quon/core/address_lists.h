// Built-in address rows, their loaders, and the finalization steps that load
// the built-in service and risk lists. The lookups, the rule and list-file
// loaders and the search counters are public (quon.h).
#ifndef QUON_CORE_ADDRESS_LISTS_H
#define QUON_CORE_ADDRESS_LISTS_H

#include "quon/core/quon.h"

// One IPv4 row: the network address in host order, its length and the id it
// maps to (a protocol id, or a risk id in a risk list). A list ends at a row
// whose address is 0.
struct quon_ipv4_row {
    uint32_t address;
    uint8_t length;
    uint16_t id;
};

// One IPv6 row: the address as text. A list ends at a NULL text.
struct quon_ipv6_row {
    const char *address;
    uint8_t length;
    uint16_t id;
};

// Insert built-in rows, each as the first slot {id, any port} of its prefix.
// An IPv6 text that does not parse is reported on standard output and
// skipped.
void quon_load_ipv4_rows(quon_patricia_trie *trie, const quon_ipv4_row *rows);
void quon_load_ipv6_rows(quon_patricia_trie *trie, const quon_ipv6_row *rows);

// Finalization: the general lists, then each service list whose protocol's
// ip_list.load bit is set (the service is marked ip_list_loaded only when
// its list is complete).
void quon_load_builtin_address_lists(quon_module *module);
// Finalization: the risk list table and the risk lists the knobs allow;
// false when the table cannot be made.
bool quon_load_risk_address_lists(quon_module *module);

// The built-in service lists in loading order, for tests.
struct quon_service_address_list {
    uint16_t protocol;
    const quon_ipv4_row *ipv4;
    const quon_ipv6_row *ipv6;
    bool complete; // the source states that it lists every address
};
uint32_t quon_service_address_list_count(void);
// Loads `count` service lists the way finalization loads the built-in ones
// (the general list aside); tests feed it lists of their own.
void quon_load_service_address_lists(quon_module *module, const quon_service_address_list *lists,
                                     size_t count);
const quon_service_address_list *quon_service_address_list_at(uint32_t position);

#endif
