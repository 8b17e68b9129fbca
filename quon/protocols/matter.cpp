// Matter (the smart-home standard) over UDP ports 5540 and 5542, on IPv6
// only. The message header starts with the message flags (version 0 in
// the top nibble, bit 2 reserved, destination-node flags in the low two
// bits where 3 is reserved), the little-endian session id and the
// security flags (bits 2 to 4 reserved; session type in the low two bits,
// 0 unicast-unsecured or group, 1 unicast, 2 group, 3 reserved). Session
// id 0 is the unsecured session, so it goes with session type 0 and with
// no other.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 16;
constexpr uint16_t operational_port = 5540;
constexpr uint16_t commissioning_port = 5542;
constexpr uint8_t reserved_security_bits = 0x1C;

bool is_header(const quon::packet_reader &payload) {
    const uint8_t message_flags = payload.u8(0);
    const uint8_t security_flags = payload.u8(3);
    const uint8_t session_type = security_flags & 0x03;
    const bool unsecured_session = payload.u8(1) == 0 && payload.u8(2) == 0;
    return payload.size() >= min_length && message_flags < 0x20 && (message_flags & 0x08) == 0 &&
           (message_flags & 0x03) != 0x03 && (security_flags & reserved_security_bits) == 0 &&
           session_type != 0x03 && (session_type == 0) == unsecured_session;
}

} // namespace

extern "C" {

void quon_search_matter(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const bool matter_port = quon::either_port_is(packet, operational_port) ||
                             quon::either_port_is(packet, commissioning_port);
    if (matter_port && is_header(payload)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_MATTER, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_matter_dissector(quon_module *module) {
    quon_add_dissector("Matter", module, quon_search_matter,
                       QUON_SELECT_IPV6_UDP_PAYLOAD, 1,
                       QUON_PROTO_MATTER);
    // Message flags under 0x20, bit 3 clear, destination mode not 3.
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_first_bytes(quon_gate_min_payload({}, 16, QUON_GATE_EXCLUDE),
                                              {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x10, 0x11, 0x12,
                                               0x14, 0x15, 0x16},
                                              QUON_GATE_EXCLUDE),
                        {5540, 5542}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MATTER, &gate);
}

} // extern "C"
