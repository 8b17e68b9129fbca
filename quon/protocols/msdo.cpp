// Microsoft Delivery Optimization, the peer-to-peer distribution of
// Windows updates.
//
// Peers swap pieces over TCP (port 7680) with a BitTorrent-like handshake:
// a length byte of 14 and the 14 characters "Swarm protocol".

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr std::string_view swarm_name = "Swarm protocol";
constexpr size_t minimum_length = 17;

bool is_handshake(const quon::packet_reader &payload) {
    return payload.size() >= minimum_length && payload.u8(0) == swarm_name.size() &&
           payload.matches(1, swarm_name);
}

} // namespace

extern "C" {

void quon_search_msdo(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_handshake(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_MSDO, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_msdo_dissector(quon_module *module) {
    quon_add_dissector("MSDO", module, quon_search_msdo,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MSDO);
    // The length byte of "Swarm protocol".
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 17, QUON_GATE_EXCLUDE), {14}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MSDO, &gate);
}

} // extern "C"
