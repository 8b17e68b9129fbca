// GPRS Tunnelling Protocol, the tunnels of 2G to 5G mobile cores, over
// UDP. Three forms, each on its own port, tried in this order:
// - GTP-U (user plane, port 2152): version 1 with the protocol-type bit
//   set; the length counts what follows the eight-byte mandatory header;
// - GTP-C (control plane, port 2123): version 1 with a length of exactly
//   the bytes after that header and a message type from 1 to 129, or
//   version 2, whose length counts what follows the first four bytes;
// - GTP' (charging data, port 3386): the protocol-type bit clear, the three
//   spare bits after it set, a length that fits behind the six-byte short
//   header and a data-record-transfer or echo/node-alive message type.
// Each sets its sub-protocol under GTP.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t user_plane_port = 2152;
constexpr uint16_t control_plane_port = 2123;
constexpr uint16_t charging_port = 3386;
constexpr size_t min_length = 5;
constexpr size_t v1_header = 8;
constexpr size_t v2_fixed = 4;
constexpr size_t prime_header = 6;
constexpr uint8_t max_v1_control_type = 129;
constexpr uint8_t max_prime_type = 7;
constexpr uint8_t prime_redirection_request = 0xF0;
constexpr uint8_t prime_redirection_response = 0xF1;

struct gtp_header {
    uint8_t version;
    bool protocol_type;
    uint8_t flags; // the low three bits: extension, sequence, N-PDU number
    uint8_t spare_bits; // bits 1..3, GTP' only
    uint8_t message_type;
    uint64_t length;
    uint64_t n;
};

gtp_header header_of(const quon::packet_reader &payload) {
    const uint8_t first = payload.u8(0);
    return {static_cast<uint8_t>(first >> 5), (first & 0x10) != 0,
            static_cast<uint8_t>(first & 0x07), static_cast<uint8_t>(first & 0x0E),
            payload.u8(1), payload.be16(2), payload.size()};
}

bool is_user_plane(const gtp_header &h) {
    return h.protocol_type && h.version == 1 && h.n >= v1_header && h.length <= h.n - v1_header;
}

bool is_control_plane(const gtp_header &h) {
    if (h.version == 1)
        return h.n >= v1_header && h.length == h.n - v1_header &&
               (h.flags == 0 || h.length >= 4) && h.message_type >= 1 &&
               h.message_type <= max_v1_control_type;
    return h.version == 2 && h.length + v2_fixed == h.n;
}

bool is_charging(const gtp_header &h) {
    const bool known_type = (h.message_type >= 1 && h.message_type <= max_prime_type) ||
                            h.message_type == prime_redirection_request ||
                            h.message_type == prime_redirection_response;
    return !h.protocol_type && h.spare_bits == 0x0E && h.n != min_length &&
           h.length + prime_header <= h.n && known_type;
}

} // namespace

extern "C" {

void quon_search_gtp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (payload.size() < min_length) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const gtp_header header = header_of(payload);
    uint16_t sub_protocol = 0;
    if (quon::either_port_is(packet, user_plane_port) && is_user_plane(header))
        sub_protocol = QUON_PROTO_GTP_U;
    else if (quon::either_port_is(packet, control_plane_port) && is_control_plane(header))
        sub_protocol = QUON_PROTO_GTP_C;
    else if (quon::either_port_is(packet, charging_port) && is_charging(header))
        sub_protocol = QUON_PROTO_GTP_PRIME;
    if (sub_protocol) {
        quon_set_flow_protocol(module, flow, sub_protocol, QUON_PROTO_GTP, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_gtp_dissector(quon_module *module) {
    quon_add_dissector("GTP", module, quon_search_gtp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_GTP);
    // Only GTP's three ports; anything else excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                        {user_plane_port, control_plane_port, charging_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_GTP, &gate);
}

} // extern "C"
