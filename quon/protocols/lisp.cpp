// Locator/ID Separation Protocol (RFC 9300, 9301). Over UDP the data plane
// runs between port 4341 on both sides and the control plane between port
// 4342 on both sides. Over TCP (the reliable transport of RFC 9301's
// map-server sessions, port 4342) a message opens with its type and a
// 16-bit length that covers at least the segment, and the session's
// messages end with the four bytes 9F AC AD E9.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t data_port = 4341;
constexpr uint16_t control_port = 4342;
constexpr size_t min_tcp_length = 8;
constexpr uint8_t tcp_trailer[] = {0x9F, 0xAC, 0xAD, 0xE9};

bool both_ports(const quon_packet_view &packet, uint16_t port) {
    return quon::source_port_of(packet) == port && quon::destination_port_of(packet) == port;
}

bool is_lisp_udp(const quon_packet_view &packet) {
    return both_ports(packet, data_port) || both_ports(packet, control_port);
}

bool is_lisp_tcp(const quon_packet_view &packet) {
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t n = payload.size();
    return quon::either_port_is(packet, control_port) && n >= min_tcp_length &&
           payload.be16(2) >= n &&
           payload.matches(n - sizeof tcp_trailer, tcp_trailer, sizeof tcp_trailer);
}

} // namespace

extern "C" {

void quon_search_lisp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (packet.tcp_header ? is_lisp_tcp(packet) : is_lisp_udp(packet)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_LISP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_lisp_dissector(quon_module *module) {
    quon_add_dissector("LISP", module, quon_search_lisp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_LISP);
    constexpr quon_dissector_gate gate = quon_gate_ports({}, {4341, 4342}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_LISP, &gate);
}

} // extern "C"
