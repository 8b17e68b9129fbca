// Teredo (RFC 4380): IPv6 carried in UDP through IPv4 NATs, between
// clients, relays and servers on port 3544. A datagram holds at least an
// IPv6 header (40 bytes), possibly after an authentication or origin
// indication. Teredo is unicast, so datagrams to an IPv4 multicast group
// are not taken. IPv4 only.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t teredo_port = 3544;
constexpr size_t min_length = 40;
constexpr size_t ipv4_destination_offset = 16;
constexpr uint8_t multicast_mask = 0xF0; // 224.0.0.0/4
constexpr uint8_t multicast_prefix = 0xE0;

} // namespace

extern "C" {

void quon_search_teredo(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader ip = quon::ip_header_of(packet);
    if (packet.ipv4_header &&
        (ip.u8(ipv4_destination_offset) & multicast_mask) != multicast_prefix &&
        quon::either_port_is(packet, teredo_port) && quon::payload_of(packet).size() >= min_length) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_TEREDO, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_teredo_dissector(quon_module *module) {
    quon_add_dissector("TEREDO", module, quon_search_teredo,
                       QUON_SELECT_IPV4_UDP_PAYLOAD, 1,
                       QUON_PROTO_TEREDO);
    // The Teredo port and a whole IPv6 header.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {teredo_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TEREDO, &gate);
}

} // extern "C"
