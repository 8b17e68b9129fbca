// Check Point High Availability: the cluster members of a Check Point
// firewall exchange their state over UDP port 8116, from and to that port,
// sent from the unnumbered address 0.0.0.0. The header opens with the
// magic 1A 90. IPv4 only: the source address is part of the signature.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t cpha_port = 8116;
constexpr size_t min_length = 21;
constexpr uint8_t magic[] = {0x1A, 0x90};
constexpr size_t ipv4_source_offset = 12;

} // namespace

extern "C" {

void quon_search_cpha(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const quon::packet_reader ip = quon::ip_header_of(packet);
    if (packet.ipv4_header && payload.size() >= min_length &&
        payload.matches(0, magic, sizeof magic) && quon::source_port_of(packet) == cpha_port &&
        quon::destination_port_of(packet) == cpha_port && ip.has(ipv4_source_offset, 4) &&
        ip.be32(ipv4_source_offset) == 0) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_CPHA, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_cpha_dissector(quon_module *module) {
    quon_add_dissector("CPHA", module, quon_search_cpha,
                       QUON_SELECT_IPV4_UDP_PAYLOAD, 1,
                       QUON_PROTO_CPHA);
    // Anything but the magic on CPHA's port excludes.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {magic[0]},
                              QUON_GATE_EXCLUDE),
        {cpha_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CPHA, &gate);
}

} // extern "C"
