// Precision Time Protocol version 2 (IEEE 1588-2008) over UDP: event
// messages (Sync, Delay_Req) between port 319 on both sides, general
// messages (Follow_Up, Announce, Delay_Resp) between port 320 on both
// sides. The common header is 34 bytes: the transport-specific nibble and
// the message type (0 to 0D; 0F is reserved) in the first byte, then the
// version, 2, in the low nibble of the second; IEEE 1588-2019 puts its
// minor version (1) in the high nibble.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t event_port = 319;
constexpr uint16_t general_port = 320;
constexpr size_t min_length = 35;
constexpr uint8_t reserved_type = 0x0F;
constexpr uint8_t version_2 = 2; // the low nibble of byte 1

bool ptp_ports(const quon_packet_view &packet) {
    const uint16_t source = quon::source_port_of(packet);
    const uint16_t destination = quon::destination_port_of(packet);
    return source == destination && (source == event_port || source == general_port);
}

bool is_ptp_header(const quon::packet_reader &payload) {
    return payload.size() >= min_length && (payload.u8(0) & 0x0F) != reserved_type &&
           (payload.u8(1) & 0x0F) == version_2;
}

// What the search excludes: neither PTP port, a short payload, the reserved
// message type in the first byte's low nibble.
constexpr quon_dissector_gate ptp_gate() {
    quon_dissector_gate gate =
        quon_gate_ports(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                        {event_port, general_port}, QUON_GATE_EXCLUDE);
    for (unsigned first = 0; first < 256; first++)
        if ((first & 0x0F) != reserved_type)
            gate = quon_gate_first_byte_range(gate, static_cast<uint8_t>(first),
                                              static_cast<uint8_t>(first), QUON_GATE_EXCLUDE);
    return gate;
}

} // namespace

extern "C" {

void quon_search_ptpv2(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (ptp_ports(packet) && is_ptp_header(quon::payload_of(packet))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_PTPV2, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ptpv2_dissector(quon_module *module) {
    quon_add_dissector("PTPv2", module, quon_search_ptpv2,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_PTPV2);
    constexpr quon_dissector_gate gate = ptp_gate();
    quon_gate_dissector(module, QUON_PROTO_PTPV2, &gate);
}

} // extern "C"
