// Blizzard's game services (Battle.net, World of Warcraft) over TCP and
// UDP.
//
// UDP: three fixed datagram forms (18 bytes with the little-endian word 1
// at offset 14, 15 bytes ending 01, and one 23-byte probe), and, on flows
// whose server address belongs to Blizzard, two looser forms of 40 and 50
// bytes that are mostly zero.
//
// TCP: on a Blizzard address at port 1119 the server may answer the
// client's first bytes with the two bytes "R" 08; there the first payload
// packet of each side is let pass, and another two-byte server packet
// ends the search. Every TCP flow then takes the World of Warcraft
// connection banner or the 17-byte "HELLO PRO CLIENT"/"HELLO PRO SERVER"
// greeting, and a flow on Blizzard's registered ports (1119, 3724) or to a
// Blizzard address a segment of at least 8 bytes whose little-endian word
// at offset 4 is the length of what follows the first 8 bytes. That length
// rule is too broad for other flows (DCE/RPC's data representation,
// FastCGI and X11 headers, an HTTP/2 SETTINGS acknowledgement fit it), and
// this dissector runs early, so a segment that fits nothing excludes it at
// once.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

#include <arpa/inet.h>

namespace {

using quon::game::verdict;

constexpr uint16_t gate_port = 1119;
// IANA: 1119 Battle.net, 3724 World of Warcraft.
constexpr uint16_t registered_ports[] = {1119, 3724};
constexpr uint8_t responder_answer[] = {'R', 0x08};
constexpr size_t min_tcp_length = 8;
constexpr size_t framed_header = 8; // the length word counts the bytes after it
constexpr std::string_view wow_banner = "WORLD OF WARCRAFT CONNECTION";
constexpr size_t greeting_length = 17; // 16 characters and a zero byte
constexpr std::string_view greeting_opening = "HELLO PRO ";
constexpr std::string_view greeting_sides[] = {"CLIENT", "SERVER"};

constexpr uint8_t udp_probe[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xA3, 0x1F, 0xB6, 0x1E,
                                 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01};

bool zero_run(const quon::packet_reader &payload, size_t from, size_t to) {
    for (size_t i = from; i <= to; i++)
        if (!payload.has(i, 1) || payload.u8(i) != 0)
            return false;
    return true;
}

bool udp_match(const quon_flow *flow, const quon::packet_reader &payload) {
    switch (payload.size()) {
    case 18:
        return payload.le32(14) == 1;
    case 15:
        return payload.u8(14) == 0x01;
    case sizeof(udp_probe):
        return quon::game::bytes_at(payload, 0, udp_probe);
    default:
        break;
    }
    if (flow->guessed_protocol_by_ip != QUON_PROTO_BLIZZARD)
        return false;
    if (payload.size() == 40)
        return zero_run(payload, 17, 20);
    if (payload.size() == 50)
        return zero_run(payload, 32, 47) || zero_run(payload, 0, 15);
    return false;
}

bool greeting(const quon::packet_reader &payload) {
    if (payload.size() != greeting_length || !payload.starts_with(greeting_opening) ||
        payload.u8(greeting_length - 1) != 0)
        return false;
    for (std::string_view side : greeting_sides)
        if (payload.matches(greeting_opening.size(), side))
            return true;
    return false;
}

bool blizzard_endpoint(const quon_flow *flow) {
    if (flow->guessed_protocol_by_ip == QUON_PROTO_BLIZZARD)
        return true;
    for (const uint16_t port : registered_ports)
        if (ntohs(flow->client_port) == port || ntohs(flow->server_port) == port)
            return true;
    return false;
}

// What the TCP segment decides; `protocol` is set for a classification.
verdict tcp_verdict(quon_module *module, quon_flow *flow, const quon::packet_reader &payload,
                    uint16_t &protocol) {
    const quon_packet_view &view = quon::packet_of(module);
    // The gate of Blizzard's own servers on port 1119.
    if (flow->guessed_protocol_by_ip == QUON_PROTO_BLIZZARD &&
        ntohs(flow->server_port) == gate_port) {
        const bool two_from_responder =
            payload.size() == sizeof(responder_answer) && quon_packet_from_responder(module, flow);
        if (two_from_responder && quon::game::bytes_at(payload, 0, responder_answer))
            return verdict::classify;
        if (flow->payload_packets_by_direction[view.direction] == 1)
            return verdict::wait;
        if (two_from_responder)
            return verdict::exclude;
    }
    if (payload.size() < min_tcp_length)
        return verdict::exclude;
    // 64-bit sum: a length word near 2^32 never wraps onto a short segment.
    if (blizzard_endpoint(flow) && payload.size() == uint64_t{payload.le32(4)} + framed_header)
        return verdict::classify;
    if (payload.starts_with(wow_banner)) {
        protocol = QUON_PROTO_WORLDOFWARCRAFT;
        return verdict::classify;
    }
    return quon::game::match_or_exclude(greeting(payload));
}

} // namespace

extern "C" {

void quon_search_blizzard(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    uint16_t protocol = QUON_PROTO_BLIZZARD;
    const verdict result = view.tcp_header
                               ? tcp_verdict(module, flow, payload, protocol)
                               : quon::game::match_or_exclude(udp_match(flow, payload));
    quon::game::apply(module, flow, result, protocol);
}

void quon_register_blizzard_dissector(quon_module *module) {
    quon_add_dissector("Blizzard", module, quon_search_blizzard, quon::game::tcp_or_udp_mask, 1,
                       QUON_PROTO_BLIZZARD);
}

} // extern "C"
