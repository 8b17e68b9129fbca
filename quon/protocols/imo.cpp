// IMO's calls over UDP. A one-byte datagram that repeats the byte of the
// one-byte datagram just before it classifies, except the NAT traversal
// keep-alive of IPsec (the byte FF, and any byte on port 4500: RFC 3948),
// as do three fixed shapes: 10 bytes starting 09 02, 11 bytes starting
// 00 09 03, and 1,099 bytes starting 88 49 1A 00. Other datagrams are
// waited out for the flow's first 10 packets.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

namespace {

constexpr uint8_t ten_start[] = {0x09, 0x02};
constexpr uint8_t eleven_start[] = {0x00, 0x09, 0x03};
constexpr uint8_t long_start[] = {0x88, 0x49, 0x1A, 0x00};
constexpr size_t long_length = 1099;
constexpr uint16_t max_packets = 10;
constexpr uint8_t nat_keepalive = 0xFF;
constexpr uint16_t nat_traversal_port = 4500;

bool fixed_shape(const quon::packet_reader &payload) {
    switch (payload.size()) {
    case 10:
        return payload.matches(0, ten_start, sizeof(ten_start));
    case 11:
        return payload.matches(0, eleven_start, sizeof(eleven_start));
    case long_length:
        return payload.matches(0, long_start, sizeof(long_start));
    default:
        return false;
    }
}

bool nat_traversal(const quon_flow *flow) {
    return ntohs(flow->client_port) == nat_traversal_port ||
           ntohs(flow->server_port) == nat_traversal_port;
}

} // namespace

extern "C" {

void quon_search_imo(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() == 1 && payload.u8(0) != nat_keepalive && !nat_traversal(flow)) {
        if (flow->imo_marker && flow->imo_byte == payload.u8(0)) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_IMO, 0, QUON_CONFIDENCE_DPI);
            return;
        }
        flow->imo_marker = 1;
        flow->imo_byte = payload.u8(0);
        return;
    }
    if (fixed_shape(payload)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_IMO, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (flow->packets > max_packets) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    flow->imo_marker = 0;
}

void quon_register_imo_dissector(quon_module *module) {
    quon_add_dissector("IMO", module, quon_search_imo,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_IMO);
}

} // extern "C"
