// Border Gateway Protocol (RFC 4271) over TCP port 179. Every message opens
// with a 16-byte marker of all ones, then its length (19 to 4096, header
// included) and its type: OPEN 1, UPDATE 2, NOTIFICATION 3, KEEPALIVE 4
// (ROUTE-REFRESH, 5, is not taken). A segment may hold several messages, so
// the first message's length only has to fit in it.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t bgp_port = 179;
constexpr size_t header_length = 19;
constexpr size_t marker_length = 16;
constexpr uint8_t max_type = 4;

bool is_bgp(const quon::packet_reader &payload) {
    if (payload.size() < header_length)
        return false;
    for (size_t i = 0; i < marker_length; i++)
        if (payload.u8(i) != 0xFF)
            return false;
    return payload.u8(18) <= max_type && payload.size() >= payload.be16(16);
}

} // namespace

extern "C" {

void quon_search_bgp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (quon::either_port_is(packet, bgp_port) && is_bgp(quon::payload_of(packet))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_BGP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_bgp_dissector(quon_module *module) {
    quon_add_dissector("BGP", module, quon_search_bgp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_BGP);
    // Anything but a marked header on BGP's port excludes.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE), {0xFF},
                              QUON_GATE_EXCLUDE),
        {bgp_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_BGP, &gate);
}

} // extern "C"
