// Gateway Load Balancing Protocol: Cisco's first-hop redundancy with load
// sharing. Hellos and requests go from UDP port 3222 to 3222 (multicast
// 224.0.0.102). The 12-byte header opens with the version (0 or 1 on the
// wire), an unused byte and the 10-bit group number.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t glbp_port = 3222;
constexpr size_t min_length = 12;
constexpr uint8_t max_version = 1;
constexpr uint16_t max_group = 1023;

} // namespace

extern "C" {

void quon_search_glbp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (payload.size() >= min_length && quon::source_port_of(packet) == glbp_port &&
        quon::destination_port_of(packet) == glbp_port && payload.u8(0) <= max_version &&
        payload.be16(2) <= max_group) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_GLBP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_glbp_dissector(quon_module *module) {
    quon_add_dissector("GLBP", module, quon_search_glbp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_GLBP);
    // Version 0 or 1 on GLBP's port, or exclusion.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                              {0x00, 0x01}, QUON_GATE_EXCLUDE),
        {glbp_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_GLBP, &gate);
}

} // extern "C"
