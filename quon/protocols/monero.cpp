// Monero's peer-to-peer network.
//
// Nodes talk the Levin protocol: every message starts with the 8-byte
// signature 0x0101010101012101, written little-endian, so a connection's
// first segment begins 01 21 01 01 01 01 01 01. A recognised flow leaves its
// address pair in the mining cache.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/mining.h"

namespace {

constexpr uint8_t levin_signature[] = {0x01, 0x21, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};

} // namespace

extern "C" {

void quon_search_monero(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!quon::payload_of(module).matches(0, levin_signature, sizeof(levin_signature))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_MONERO, 0, QUON_CONFIDENCE_DPI);
    quon_remember_mining_pair(module, flow, QUON_PROTO_MONERO);
}

void quon_register_monero_dissector(quon_module *module) {
    quon_add_dissector("Monero", module, quon_search_monero,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MONERO);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 8, QUON_GATE_EXCLUDE), {0x01}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MONERO, &gate);
}

} // extern "C"
