// Hot Standby Router Protocol (RFC 2281 and Cisco's version 2): routers of
// a standby group elect the one that answers for the group's virtual
// address. Every message goes from the HSRP port to the same port at the
// group address of its version:
// - version 1, IPv4: port 1985 to 224.0.0.2 (all routers), a 20-byte
//   message that opens with version 0 and has a zero reserved byte at 7;
// - version 2, IPv4: port 1985 to 224.0.0.102, type-length-value groups of
//   at least 42 bytes, the first a group state TLV (type 1, length 40)
//   with the HSRP version 2 at byte 2 and the IP version 4 at byte 5;
// - IPv6: port 2029 to ff02::66, with a small TLV type first.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t ipv4_port = 1985;
constexpr uint16_t ipv6_port = 2029;
constexpr uint8_t max_ipv6_first_byte = 4;
constexpr size_t v1_length = 20;
constexpr size_t v2_min_length = 42;

constexpr uint32_t all_routers = 0xE0000002;     // 224.0.0.2
constexpr uint32_t hsrp_v2_group = 0xE0000066;   // 224.0.0.102
constexpr uint8_t hsrp_ipv6_group[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0,
                                         0,    0,    0, 0, 0, 0, 0, 0x66}; // ff02::66
constexpr size_t ipv4_destination_offset = 16;
constexpr size_t ipv6_destination_offset = 24;

bool search_ipv4(const quon_packet_view &packet, const quon::packet_reader &payload) {
    if (quon::source_port_of(packet) != ipv4_port || quon::destination_port_of(packet) != ipv4_port)
        return false;
    const uint32_t destination = quon::ip_header_of(packet).be32(ipv4_destination_offset);
    const size_t n = payload.size();
    if (destination == all_routers)
        return n >= v1_length && payload.u8(0) == 0 && payload.u8(7) == 0;
    return destination == hsrp_v2_group && n >= v2_min_length && payload.u8(2) == 2 &&
           payload.u8(5) == 4;
}

bool search_ipv6(const quon_packet_view &packet, const quon::packet_reader &payload) {
    const quon::packet_reader ip = quon::ip_header_of(packet);
    return quon::source_port_of(packet) == ipv6_port &&
           quon::destination_port_of(packet) == ipv6_port &&
           payload.u8(0) <= max_ipv6_first_byte &&
           ip.matches(ipv6_destination_offset, hsrp_ipv6_group, sizeof hsrp_ipv6_group);
}

} // namespace

extern "C" {

void quon_search_hsrp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (packet.ipv6_header ? search_ipv6(packet, payload) : search_ipv4(packet, payload)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_HSRP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_hsrp_dissector(quon_module *module) {
    quon_add_dissector("HSRP", module, quon_search_hsrp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_HSRP);
    constexpr quon_dissector_gate gate = quon_gate_ports({}, {1985, 2029}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_HSRP, &gate);
}

} // extern "C"
