// KNXnet/IP, the IP transport of the KNX building bus (ISO/IEC 14543-3),
// over UDP or TCP. Every frame opens with the header length 06, protocol
// version 10, a service type and the frame's total length. The service
// types come in families: core (search, describe, connect, ...),
// device management, tunnelling, routing, remote logging and object
// server. Over TCP a segment may hold more than one frame, so a first
// header whose length is shorter than the segment must be followed by a
// second one right behind it.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <array>

namespace {

constexpr size_t min_length = 10;
constexpr uint8_t header_length = 0x06;
constexpr uint8_t protocol_version = 0x10;

struct service_range {
    uint16_t first;
    uint16_t last;
};

constexpr std::array<service_range, 6> service_ranges = {{
    {0x0201, 0x020C}, // core
    {0x0310, 0x0311}, // device management
    {0x0420, 0x0425}, // tunnelling
    {0x0530, 0x0533}, // routing
    {0x0740, 0x0743}, // remote logging
    {0x0950, 0x0955}, // object server
}};

bool known_service(uint16_t type) {
    for (const service_range &range : service_ranges)
        if (type >= range.first && type <= range.last)
            return true;
    return false;
}

bool header_at(const quon::packet_reader &payload, size_t offset) {
    return payload.u8(offset) == header_length && payload.u8(offset + 1) == protocol_version &&
           known_service(payload.be16(offset + 2));
}

} // namespace

extern "C" {

void quon_search_knxnet_ip(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t n = payload.size();
    if (n >= min_length && header_at(payload, 0)) {
        const uint64_t total_length = payload.be16(4);
        const bool second_header = packet.tcp_header && total_length + 9 < n &&
                                   header_at(payload, static_cast<size_t>(total_length));
        if (total_length == n || second_header) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_KNXNET_IP, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_knxnet_ip_dissector(quon_module *module) {
    quon_add_dissector("KNXnet_IP", module, quon_search_knxnet_ip,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_KNXNET_IP);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 10, QUON_GATE_EXCLUDE), {0x06}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_KNXNET_IP, &gate);
}

} // extern "C"
