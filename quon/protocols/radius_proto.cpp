// RADIUS (RFC 2865, 2866): authentication on UDP port 1812, accounting on
// 1813, and 18013. A packet opens with its code (1 Access-Request to 13
// Status-Client), an identifier and the 16-bit length of the whole packet,
// 20 to 4096 bytes. On other ports the dissector gives up after the flow's
// third payload packet.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t radius_ports[] = {1812, 1813, 18013};
constexpr size_t min_length = 20;
constexpr size_t max_length = 4096;
constexpr uint8_t max_code = 13;
constexpr uint16_t off_port_packets = 3;

bool radius_port(uint16_t port) {
    for (const uint16_t candidate : radius_ports)
        if (port == candidate)
            return true;
    return false;
}

} // namespace

extern "C" {

void quon_search_radius(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (!radius_port(quon::destination_port_of(packet)) &&
        !radius_port(quon::source_port_of(packet))) {
        if (flow->payload_packets > off_port_packets)
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t n = payload.size();
    if (n >= min_length && n <= max_length && payload.u8(0) >= 1 && payload.u8(0) <= max_code &&
        payload.be16(2) == n) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_RADIUS, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_radius_proto_dissector(quon_module *module) {
    quon_add_dissector("Radius", module, quon_search_radius,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_RADIUS);
}

} // extern "C"
