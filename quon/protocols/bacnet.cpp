// BACnet/IP: building-automation messages over UDP (usually port 47808),
// each opened by a BACnet Virtual Link Control header: type 0x81, a
// function code (0x00 result to 0x0B secure-BVLL in the published table)
// and the big-endian length of the whole message.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 4;
constexpr uint8_t bvlc_type_bacnet_ip = 0x81;
constexpr uint8_t last_bvlc_function = 0x0B;

} // namespace

extern "C" {

void quon_search_bacnet(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_length && payload.u8(0) == bvlc_type_bacnet_ip &&
        payload.u8(1) <= last_bvlc_function && payload.be16(2) == payload.size()) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_BACNET, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_bacnet_dissector(quon_module *module) {
    quon_add_dissector("BACnet", module, quon_search_bacnet,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_BACNET);
    // Anything but a BACnet/IP virtual link header excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                              {bvlc_type_bacnet_ip}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_BACNET, &gate);
}

} // extern "C"
