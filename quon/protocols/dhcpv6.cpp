// DHCPv6: client and server messages between UDP ports 546 and 547.
//
// Every message starts with a one-byte message type; the types defined so
// far run from SOLICIT (1) to the lease-query and state-sync messages in
// the thirties (37 the last). The ports and a known type are the whole
// match: the options that follow vary with the type.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t client_port = 546;
constexpr uint16_t server_port = 547;
constexpr uint8_t first_message_type = 1;
constexpr uint8_t last_message_type = 37;
// Type and transaction id are four bytes; anything shorter is no message.
constexpr size_t min_message_length = 4;

bool dhcpv6_port(uint16_t port) { return port == client_port || port == server_port; }

} // namespace

extern "C" {

void quon_search_dhcpv6_udp(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const quon::packet_reader ports = quon::udp_header_of(view);
    const uint8_t type = payload.u8(0);
    if (payload.size() >= min_message_length && dhcpv6_port(ports.be16(0)) &&
        dhcpv6_port(ports.be16(2)) && type >= first_message_type && type <= last_message_type) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_DHCPV6, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_dhcpv6_dissector(quon_module *module) {
    quon_add_dissector("DHCPV6", module, quon_search_dhcpv6_udp,
                       QUON_SELECT_IPV6_UDP_PAYLOAD, 1,
                       QUON_PROTO_DHCPV6);
    // A known message type between DHCPv6's ports, or exclusion.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_byte_range(quon_gate_min_payload({}, min_message_length, QUON_GATE_EXCLUDE),
                                   first_message_type, last_message_type, QUON_GATE_EXCLUDE),
        {client_port, server_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_DHCPV6, &gate);
}

} // extern "C"
