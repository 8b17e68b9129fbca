// WS-Discovery: SOAP-over-UDP messages (Hello, Bye, Probe, Resolve) sent
// to the multicast groups 239.255.255.250 and ff02::c on port 3702, each
// an XML document. The answers (ProbeMatches) go back unicast to the
// asker's port and are not recognised on their own.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr uint16_t discovery_port = 3702;
constexpr size_t minimum_length = 40;
constexpr std::string_view xml_declaration = "<?xml";

// 224.0.0.0/4, or ff02:0000::/32 (link-local multicast).
bool multicast_destination(const quon_packet_view &packet) {
    const quon::packet_reader ip = quon::ip_header_of(packet);
    if (packet.ipv4_header)
        return (ip.u8(16) & 0xF0) == 0xE0;
    if (packet.ipv6_header)
        return ip.be32(24) == 0xFF020000u;
    return false;
}

} // namespace

extern "C" {

void quon_search_wsd(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (multicast_destination(packet) && quon::destination_port_of(packet) == discovery_port &&
        payload.size() >= minimum_length && payload.starts_with(xml_declaration)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_WSD, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_wsd_dissector(quon_module *module) {
    quon_add_dissector("WSD", module, quon_search_wsd,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_WSD);
    // An XML probe to the discovery port.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE), {'<'},
                              QUON_GATE_EXCLUDE),
        {discovery_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_WSD, &gate);
}

} // extern "C"
