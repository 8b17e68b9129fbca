// EtherNet/IP explicit messaging over TCP port 44818: every message starts
// with the 24-byte encapsulation header, whose little-endian length word
// at offset 2 counts the command data that follows it.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 24;
constexpr uint16_t encapsulation_port = 44818;

} // namespace

extern "C" {

void quon_search_ethernet_ip(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (payload.size() >= header_length && quon::either_port_is(packet, encapsulation_port) &&
        uint64_t{payload.le16(2)} + header_length == payload.size()) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ETHERNETIP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ethernet_ip_dissector(quon_module *module) {
    quon_add_dissector("EthernetIP", module, quon_search_ethernet_ip,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ETHERNETIP);
    // Only whole headers on the encapsulation port; anything else excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE),
                        {encapsulation_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ETHERNETIP, &gate);
}

} // extern "C"
