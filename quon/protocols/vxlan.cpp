// Virtual eXtensible LAN (RFC 7348): Ethernet frames in UDP datagrams to
// port 4789. The eight-byte header holds the flags byte with only the I
// bit (08) set, three reserved zero bytes, the 24-bit network identifier
// and a last reserved zero byte.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t vxlan_port = 4789;
constexpr size_t header_length = 8;
constexpr uint8_t flags_word[] = {0x08, 0x00, 0x00, 0x00};

bool is_vxlan(const quon::packet_reader &payload) {
    return payload.size() >= header_length &&
           payload.matches(0, flags_word, sizeof flags_word) && payload.u8(7) == 0;
}

} // namespace

extern "C" {

void quon_search_vxlan(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (quon::destination_port_of(packet) == vxlan_port && is_vxlan(quon::payload_of(packet))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_VXLAN, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_vxlan_dissector(quon_module *module) {
    quon_add_dissector("VXLAN", module, quon_search_vxlan,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_VXLAN);
    // A header with the I flag to the VXLAN port.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE),
                              {flags_word[0]}, QUON_GATE_EXCLUDE),
        {vxlan_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_VXLAN, &gate);
}

} // extern "C"
