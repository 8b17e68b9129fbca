// Bidirectional Forwarding Detection (RFC 5880, 5881): routers probe the
// liveness of a forwarding path. Control packets go to UDP port 3784: 24
// bytes or a little more with authentication, version 0 or 1 in the top
// bits of the first byte, and the whole packet's length in byte 3. The
// echo function sends its own datagrams to port 3785, which the peer loops
// back; the form recognised here is the 12-byte echo of the common
// implementations: a big-endian 1 in the first eight bytes and two zero
// bytes at the end.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t control_port = 3784;
constexpr uint16_t echo_port = 3785;
constexpr size_t echo_length = 12;
constexpr uint8_t echo_start[] = {0, 0, 0, 0, 0, 0, 0, 1};
constexpr size_t min_control = 24;
constexpr size_t max_control = 100;
constexpr uint8_t first_byte_limit = 0x40; // version 2 and above start here

bool is_echo(const quon::packet_reader &payload, uint16_t destination_port) {
    return destination_port == echo_port && payload.size() == echo_length &&
           payload.matches(0, echo_start, sizeof echo_start) && payload.be16(10) == 0;
}

bool is_control(const quon::packet_reader &payload, uint16_t destination_port) {
    const size_t n = payload.size();
    return destination_port == control_port && n >= min_control && n <= max_control &&
           payload.u8(0) < first_byte_limit && payload.u8(3) == n;
}

} // namespace

extern "C" {

void quon_search_bfd(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const uint16_t destination_port = quon::destination_port_of(packet);
    if (is_echo(payload, destination_port) || is_control(payload, destination_port)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_BFD, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_bfd_dissector(quon_module *module) {
    quon_add_dissector("BFD", module, quon_search_bfd,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_BFD);
    // Echo or control of version 0 or 1 to BFD's ports, or exclusion.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_byte_range(quon_gate_min_payload({}, echo_length, QUON_GATE_EXCLUDE), 0x00,
                                   first_byte_limit - 1, QUON_GATE_EXCLUDE),
        {control_port, echo_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_BFD, &gate);
}

} // extern "C"
