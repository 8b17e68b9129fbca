// VMware's remote-console and authentication service on UDP port 902:
// its 66-byte datagrams open with the byte 0xA4.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t vmware_port = 902;
constexpr size_t datagram_length = 66;
constexpr uint8_t first_byte = 0xA4;

} // namespace

extern "C" {

void quon_search_vmware(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    if (quon::destination_port_of(view) == vmware_port && payload.size() == datagram_length &&
        payload.u8(0) == first_byte) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_VMWARE, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_vmware_dissector(quon_module *module) {
    quon_add_dissector("VMWARE", module, quon_search_vmware,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_VMWARE);
    // One fixed datagram to the VMware port.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, datagram_length, QUON_GATE_EXCLUDE),
                              {first_byte}, QUON_GATE_EXCLUDE),
        {vmware_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_VMWARE, &gate);
}

} // extern "C"
