// sFlow version 5 datagrams over UDP: the version word 5, then the agent's
// address type, 1 (IPv4) or 2 (IPv6). A single datagram of that form is
// too little to go on: the flow is named from its second payload packet.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_datagram = 24;
constexpr uint32_t sflow_version = 5;

} // namespace

extern "C" {

void quon_search_sflow(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint32_t address_type = payload.be32(4);
    if (payload.size() < min_datagram || payload.be32(0) != sflow_version ||
        (address_type != 1 && address_type != 2)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (flow->payload_packets > 1)
        quon_set_flow_protocol(module, flow, QUON_PROTO_SFLOW, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_sflow_dissector(quon_module *module) {
    quon_add_dissector("sFlow", module, quon_search_sflow,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_SFLOW);
    // A version 5 datagram header.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_datagram, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SFLOW, &gate);
}

} // extern "C"
