// CAN frames carried over IP by CAN-Ethernet gateways: every message
// starts with the 8-character magic "ISO11898" and a version byte, which
// is 1 in every published gateway. A message with the magic but another
// version is still CAN, with a malformed header.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 10;
constexpr uint8_t gateway_version = 0x01;

} // namespace

extern "C" {

void quon_search_can(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_length && payload.starts_with("ISO11898")) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_CONTROLLER_AREA_NETWORK, 0,
                               QUON_CONFIDENCE_DPI);
        if (payload.u8(8) != gateway_version)
            quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid CAN Header");
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_can_dissector(quon_module *module) {
    quon_add_dissector("Controller_Area_Network", module, quon_search_can,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_CONTROLLER_AREA_NETWORK);
    // Anything but the gateway's "ISO11898" excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {'I'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CONTROLLER_AREA_NETWORK, &gate);
}

} // extern "C"
