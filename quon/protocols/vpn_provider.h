// The VPN provider whose published addresses a flow's endpoints belong to,
// for the dissectors of tunnel protocols that such providers run
// (OpenVPN, WireGuard): the flow is then that provider over the protocol.
#ifndef QUON_PROTOCOLS_VPN_PROVIDER_H
#define QUON_PROTOCOLS_VPN_PROVIDER_H

#include "quon/core/dissector.h"

// The flow's guess by address when that protocol is of the VPN category,
// else 0.
inline uint16_t quon_vpn_provider_of(quon_module *module, const quon_flow *flow) {
    const uint16_t guess = flow->guessed_protocol_by_ip;
    if (guess == QUON_PROTO_UNKNOWN)
        return 0;
    const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, guess);
    return entry && entry->category == QUON_CATEGORY_VPN ? guess : 0;
}

#endif
