// Flows of IP protocols other than TCP and UDP: classified by the IP
// protocol number alone. ICMP and ICMPv6 messages are also checked for
// what no sender produces (short messages, unassigned types and codes, a
// wrong ICMP checksum), and the entropy of an ICMP message's data (an echo
// request's pattern, or what a tunnel hides in it) becomes the flow's
// payload entropy. The dissector runs once per flow.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

struct ip_protocol_entry {
    uint8_t number; // IANA "Assigned Internet Protocol Numbers"
    uint16_t protocol;
};

constexpr ip_protocol_entry ip_protocols[] = {
    {1, QUON_PROTO_ICMP},     {2, QUON_PROTO_IGMP},    {4, QUON_PROTO_IP_IN_IP},
    {8, QUON_PROTO_EGP},      {47, QUON_PROTO_GRE},    {50, QUON_PROTO_ESP},
    {51, QUON_PROTO_AH},      {58, QUON_PROTO_ICMPV6}, {89, QUON_PROTO_IP_OSPF},
    {103, QUON_PROTO_IP_PIM}, {112, QUON_PROTO_VRRP},  {113, QUON_PROTO_PGM},
    {132, QUON_PROTO_SCTP},
};

constexpr uint8_t ip_icmp = 1;
constexpr uint8_t ip_icmpv6 = 58;
constexpr size_t icmp_header = 8;
constexpr size_t risk_text_size = 64;

// ICMP types 44 to 252 are unassigned (253 and 254 are for experiments,
// 255 reserved); no type defines a code above 15.
constexpr uint8_t first_unassigned_icmp_type = 44;
constexpr uint8_t last_unassigned_icmp_type = 252;
constexpr uint8_t max_icmp_code = 15;

// ICMPv6 error messages are types 0 to 127, of which 1 to 4 are assigned;
// informational messages are 128 to 255. Codes run below 156, except for
// the reserved type 255.
constexpr uint8_t last_error_type = 4;
constexpr uint8_t first_informational_type = 128;
constexpr uint8_t icmpv6_reserved_type = 255;
constexpr uint8_t icmpv6_code_limit = 156;

void raise_too_short(quon_module *module, quon_flow *flow, size_t n) {
    char text[risk_text_size];
    quon_bounded_format(text, sizeof text, "Packet too short (%d vs %u)", static_cast<int>(n),
                        static_cast<unsigned>(icmp_header));
    quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, text);
}

void raise_invalid_type(quon_module *module, quon_flow *flow, uint8_t type, uint8_t code) {
    char text[risk_text_size];
    quon_bounded_format(text, sizeof text, "Invalid type (%u)/code(%u)",
                        static_cast<unsigned>(type), static_cast<unsigned>(code));
    quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, text);
}

void check_icmp(quon_module *module, quon_flow *flow, const quon::packet_reader &message) {
    const size_t n = message.size();
    if (n < icmp_header) {
        raise_too_short(module, flow, n);
        return;
    }
    const uint8_t type = message.u8(0);
    const uint8_t code = message.u8(1);
    if ((type >= first_unassigned_icmp_type && type <= last_unassigned_icmp_type) ||
        code > max_icmp_code)
        raise_invalid_type(module, flow, type, code);
    if (n <= icmp_header)
        return; // a bare header: no data and no checksum test
    if (module->config.compute_entropy && flow->payload_entropy == 0) {
        const quon::packet_reader data = message.from(icmp_header);
        quon_measure_payload_entropy(flow, data.data(), data.size());
        // The engine fills a classified flow's category only after
        // dispatch; the entropy check weighs the category, and without it
        // an ordinary ping's pattern would read as a suspicious payload.
        if (flow->app_protocol != 0 && flow->category == 0)
            quon_fill_flow_category(module, flow);
        quon_check_entropy_risk(module, flow);
    }
    // The checksum reads its words byte by byte, so the cast needs no
    // alignment.
    if (quon_inet_checksum(reinterpret_cast<const uint16_t *>(message.data()), n) != 0)
        quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid ICMP checksum");
}

void check_icmpv6(quon_module *module, quon_flow *flow, const quon::packet_reader &message) {
    const size_t n = message.size();
    if (n < icmp_header) {
        raise_too_short(module, flow, n);
        return;
    }
    const uint8_t type = message.u8(0);
    const uint8_t code = message.u8(1);
    const bool known_type = type <= last_error_type || type >= first_informational_type;
    const bool known_code = type == icmpv6_reserved_type || code < icmpv6_code_limit;
    if (!known_type || !known_code)
        raise_invalid_type(module, flow, type, code);
}

} // namespace

extern "C" {

void quon_search_in_non_tcp_udp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const uint8_t number = flow->l4_protocol;
    for (const ip_protocol_entry &entry : ip_protocols) {
        if (entry.number == number && quon_protocol_enabled(module, entry.protocol)) {
            quon_set_flow_protocol(module, flow, entry.protocol, 0, QUON_CONFIDENCE_DPI);
            break;
        }
    }
    // The checks go by the IP protocol, also when ICMP or ICMPv6 is off.
    const quon::packet_reader message = quon::payload_of(module);
    if (number == ip_icmp)
        check_icmp(module, flow, message);
    else if (number == ip_icmpv6)
        check_icmpv6(module, flow, message);
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_non_tcp_udp_dissector(quon_module *module) {
    quon_add_dissector("Non_TCP_UDP", module, quon_search_in_non_tcp_udp,
                       QUON_SELECT_IPV4_OR_IPV6, 13, QUON_PROTO_ESP, QUON_PROTO_AH,
                       QUON_PROTO_GRE, QUON_PROTO_ICMP, QUON_PROTO_IGMP, QUON_PROTO_EGP,
                       QUON_PROTO_SCTP, QUON_PROTO_PGM, QUON_PROTO_IP_OSPF, QUON_PROTO_IP_IN_IP,
                       QUON_PROTO_ICMPV6, QUON_PROTO_IP_PIM, QUON_PROTO_VRRP);
}

} // extern "C"
