// Cisco VPN client over UDP, both ends on port 10000 (its UDP
// encapsulation of IPsec): its packets open with the four bytes
// FE 57 7E 2B. Keep-alives and other packets may come first, so the flow
// is watched for its first few packets.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t cisco_vpn_port = 10000;
constexpr uint16_t max_packets = 5;
constexpr uint8_t marker[] = {0xFE, 0x57, 0x7E, 0x2B};

} // namespace

extern "C" {

void quon_search_ciscovpn(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    if (quon::source_port_of(view) == cisco_vpn_port &&
        quon::destination_port_of(view) == cisco_vpn_port) {
        if (quon::payload_of(view).matches(0, marker, sizeof(marker))) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_CISCOVPN, 0, QUON_CONFIDENCE_DPI);
            return;
        }
        if (flow->packets <= max_packets)
            return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ciscovpn_dissector(quon_module *module) {
    quon_add_dissector("CiscoVPN", module, quon_search_ciscovpn,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_CISCOVPN);
    // Only datagrams between the VPN ports are looked at; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_ports({}, {cisco_vpn_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CISCOVPN, &gate);
}

} // extern "C"
