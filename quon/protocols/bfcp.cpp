// BFCP, the Binary Floor Control Protocol of conferences (RFC 8855 for
// version 1 over TCP, RFC 8856 adding version 2 over UDP). The 12-byte
// common header holds the version (top 3 bits of byte 0, the reserved low
// 2 bits zero), the primitive (1 to 18), the length of the rest in 4-byte
// words, the conference id, the transaction id and the user id.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 12;
constexpr uint8_t max_primitive = 18;

bool bfcp_message(const quon_packet_view &packet, const quon::packet_reader &payload) {
    if (payload.size() < header_length)
        return false;
    const uint8_t version = payload.u8(0) >> 5;
    if (!(version == 1 || (version == 2 && packet.udp_header)) || (payload.u8(0) & 0x03) != 0)
        return false;
    const uint8_t primitive = payload.u8(1);
    if (primitive < 1 || primitive > max_primitive)
        return false;
    return static_cast<uint64_t>(payload.be16(2)) * 4 + header_length == payload.size();
}

} // namespace

extern "C" {

void quon_search_bfcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (!bfcp_message(packet, payload)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_BFCP, 0, QUON_CONFIDENCE_DPI);
    // The union may already hold another family's data (heap texts among
    // them): the ids are kept only where it is free.
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE) {
        flow->protocol_data.bfcp.conference_id = payload.be32(4);
        flow->protocol_data.bfcp.user_id = payload.be16(10);
    }
}

void quon_register_bfcp_dissector(quon_module *module) {
    quon_add_dissector("BFCP", module, quon_search_bfcp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_BFCP);
    // Version 1 or 2 with the reserved bits clear, or exclusion.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE),
                              {0x20, 0x24, 0x28, 0x2C, 0x30, 0x34, 0x38, 0x3C, 0x40, 0x44, 0x48,
                               0x4C, 0x50, 0x54, 0x58, 0x5C},
                              QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_BFCP, &gate);
}

} // extern "C"
