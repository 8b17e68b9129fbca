// Packet Forwarding Control Protocol (3GPP TS 29.244): the N4 and Sx
// interface between a 5G or EPC control plane and its user-plane
// functions, over UDP port 8805. The header's first byte holds the version
// (1) in its top three bits and the flags below; a message whose low nibble
// is 1 (the S flag alone) carries a session endpoint id, which the
// session-related messages do, and one whose low nibble is 0 is a node
// message (heartbeats, association set-up) without it. Then the message
// type (up to 57) and the length of what follows the first four bytes.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t pfcp_port = 8805;
constexpr size_t min_length = 13;
constexpr uint8_t low_nibble_with_seid = 1;
constexpr uint8_t low_nibble_node_message = 0;
constexpr uint8_t max_message_type = 57;
constexpr size_t fixed_header = 4;

bool is_pfcp(const quon::packet_reader &payload) {
    const uint8_t low_nibble = payload.u8(0) & 0x0F;
    return payload.size() >= min_length &&
           (low_nibble == low_nibble_with_seid || low_nibble == low_nibble_node_message) &&
           payload.u8(1) <= max_message_type &&
           uint64_t{payload.be16(2)} + fixed_header == payload.size();
}

// What the search excludes: another port, a short payload, a first byte
// whose low nibble is neither 0 nor 1.
constexpr quon_dissector_gate pfcp_gate() {
    quon_dissector_gate gate = quon_gate_ports(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {pfcp_port}, QUON_GATE_EXCLUDE);
    for (unsigned first = 0; first < 256; first++)
        if ((first & 0x0F) == low_nibble_with_seid || (first & 0x0F) == low_nibble_node_message)
            gate = quon_gate_first_byte_range(gate, static_cast<uint8_t>(first),
                                              static_cast<uint8_t>(first), QUON_GATE_EXCLUDE);
    return gate;
}

} // namespace

extern "C" {

void quon_search_pfcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (quon::either_port_is(packet, pfcp_port) && is_pfcp(quon::payload_of(packet))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_PFCP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_pfcp_dissector(quon_module *module) {
    quon_add_dissector("PFCP", module, quon_search_pfcp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_PFCP);
    constexpr quon_dissector_gate gate = pfcp_gate();
    quon_gate_dissector(module, QUON_PROTO_PFCP, &gate);
}

} // extern "C"
