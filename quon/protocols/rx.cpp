// RX, the remote procedure call transport of AFS over UDP (ports 7000 to
// 7009). Every packet starts with a 28-byte header: epoch, connection id,
// call number, sequence and serial numbers, then type, flags, user status,
// security index, a spare word and the service id.
//
// A header passes with a type from 1 to 13 other than 12, flags of at
// most 0x22 outside 0x07..0x20 (0x09 allowed), and a security index of at
// most 3. The epoch and connection id of the flow's first packet are kept
// while the other side is silent; once it has answered, a header with the
// same epoch and connection id names the flow.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 28;
constexpr size_t type_offset = 20;
constexpr size_t flags_offset = 21;
constexpr size_t security_offset = 23;
constexpr size_t kept_length = 8; // epoch and connection id

bool header_fits(const quon::packet_reader &payload) {
    const uint8_t type = payload.u8(type_offset);
    const uint8_t flags = payload.u8(flags_offset);
    const bool type_fits = type >= 1 && type <= 13 && type != 12;
    const bool flags_fit = flags <= 0x22 && (flags < 0x07 || flags > 0x20 || flags == 0x09);
    return type_fits && flags_fit && payload.u8(security_offset) <= 3;
}

} // namespace

extern "C" {

void quon_search_rx(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->app_protocol == QUON_PROTO_RX)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (payload.size() < header_length || !header_fits(payload)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_udp_state &udp = flow->l4.udp;
    if (flow->payload_packets_by_direction[!packet.direction] == 0) {
        if (!udp.rx_first_stored) {
            payload.copy(0, udp.rx_first_bytes, kept_length);
            udp.rx_first_stored = 1;
            udp.dissector_marks |= quon_udp_state_in_use;
        }
        return;
    }
    if (udp.rx_first_stored && payload.matches(0, udp.rx_first_bytes, kept_length)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_RX, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_rx_dissector(quon_module *module) {
    quon_add_dissector("RX", module, quon_search_rx,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_RX);
    // A short header excludes. The search's first return, for a flow already
    // named RX, never applies to the walk, which only runs for unnamed flows.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_RX, &gate);
}

} // extern "C"
