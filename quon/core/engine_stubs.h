// Operations that packet processing calls whose owner (address
// categories) is not part of the library yet. Until
// each arrives its stand-in finds nothing; the owner then replaces the
// stand-in and its declaration here.
#ifndef QUON_CORE_ENGINE_STUBS_H
#define QUON_CORE_ENGINE_STUBS_H

#include "quon/core/flow.h"

// Category tries: true and the category with its data on a match.
bool quon_lookup_ip_category(quon_module *module, quon_flow *flow, uint32_t client_ipv4,
                             uint32_t server_ipv4, quon_classification *out);
bool quon_lookup_ipv6_category(quon_module *module, quon_flow *flow, const uint8_t client[16],
                               const uint8_t server[16], quon_classification *out);

#endif
