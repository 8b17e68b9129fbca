// OMRON FINS, the controllers' command protocol on port 9600. Over TCP
// every frame opens with the magic "FINS". Over UDP the datagram is the
// bare 10-byte FINS header: the information control field (0x80 a command
// that wants a response, 0xC0 or 0xC1 a response), a reserved zero, the
// gateway count 2, then destination network, node and unit and source
// network, node and unit. Networks are below 0x80; units are the CPU (00),
// an inner board (E1), a special unit (10 to 1F) or the node's own (FE).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_tcp_length = 20;
constexpr size_t min_udp_length = 11;
constexpr uint8_t gateway_count = 0x02;
constexpr uint8_t max_network = 0x7F;

bool is_control_field(uint8_t field) { return field == 0x80 || field == 0xC0 || field == 0xC1; }

bool is_unit_address(uint8_t unit) {
    return unit == 0x00 || unit == 0xFE || unit == 0xE1 || (unit >= 0x10 && unit <= 0x1F);
}

bool is_udp_header(const quon::packet_reader &payload) {
    return payload.size() >= min_udp_length && is_control_field(payload.u8(0)) &&
           payload.u8(1) == 0 && payload.u8(2) == gateway_count &&
           payload.u8(3) <= max_network && payload.u8(6) <= max_network &&
           is_unit_address(payload.u8(5)) && is_unit_address(payload.u8(8));
}

} // namespace

extern "C" {

void quon_search_fins(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const bool match = packet.tcp_header
                           ? payload.size() >= min_tcp_length && payload.starts_with("FINS")
                           : packet.udp_header && is_udp_header(payload);
    if (match) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_FINS, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_fins_dissector(quon_module *module) {
    quon_add_dissector("FINS", module, quon_search_fins,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_FINS);
    // "FINS" over TCP, a control field over UDP; anything else excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_udp_length, QUON_GATE_EXCLUDE),
                              {'F', 0x80, 0xC0, 0xC1}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_FINS, &gate);
}

} // extern "C"
