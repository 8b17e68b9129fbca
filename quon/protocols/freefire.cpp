// Garena Free Fire. Over UDP its game servers use ports 10011 to 10015 and
// the third byte of a datagram is A0, A5 or A7. Over TCP a connection whose
// handshake was seen opens with a 770-byte client message whose bytes 2 to
// 5 are zero; that message waits, any other first client message excludes.
// Later TCP messages are a 10-byte A0 message carrying "vj73" and 70, or
// any message of 10 bytes or more that names the game ("freefiremobile",
// "FREE FIRE"); they are looked for in the flow's first three packets with
// payload.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

#include <string_view>

namespace {

using quon::game::verdict;

constexpr uint16_t lowest_udp_port = 10011;
constexpr uint16_t highest_udp_port = 10015;
constexpr size_t min_udp_length = 8;
constexpr size_t opening_length = 770;
constexpr size_t message_length = 10;
constexpr uint8_t message_type = 0xA0;
constexpr uint8_t message_end = 0x70;
constexpr uint16_t waiting_packets = 3;
constexpr std::string_view game_names[] = {"freefiremobile", "FREE FIRE"};

bool game_port(uint16_t port) { return port >= lowest_udp_port && port <= highest_udp_port; }

verdict udp_verdict(const quon_packet_view &view, const quon::packet_reader &payload) {
    if (!game_port(quon::source_port_of(view)) && !game_port(quon::destination_port_of(view)))
        return verdict::exclude;
    const uint8_t kind = payload.u8(2);
    return quon::game::match_or_exclude(payload.size() >= min_udp_length &&
                                        (kind == 0xA0 || kind == 0xA5 || kind == 0xA7));
}

bool tcp_message_match(const quon::packet_reader &payload) {
    if (payload.size() == message_length && payload.u8(0) == message_type &&
        payload.matches(5, "vj73") && payload.u8(9) == message_end)
        return true;
    if (payload.size() < message_length)
        return false;
    for (std::string_view name : game_names)
        if (payload.find(name) != quon::packet_reader::npos)
            return true;
    return false;
}

verdict tcp_verdict(const quon_flow *flow, const quon_packet_view &view,
                    const quon::packet_reader &payload) {
    if (quon_tcp_handshake_seen(flow) && view.direction == 0 &&
        flow->payload_packets_by_direction[0] == 1)
        return payload.size() == opening_length && payload.be32(2) == 0 ? verdict::wait
                                                                        : verdict::exclude;
    if (tcp_message_match(payload))
        return verdict::classify;
    return flow->payload_packets <= waiting_packets ? verdict::wait : verdict::exclude;
}

} // namespace

extern "C" {

void quon_search_freefire(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    quon::game::apply(module, flow,
                      view.tcp_header ? tcp_verdict(flow, view, payload)
                                      : udp_verdict(view, payload),
                      QUON_PROTO_FREEFIRE);
}

void quon_register_freefire_dissector(quon_module *module) {
    quon_add_dissector("FreeFire", module, quon_search_freefire, quon::game::tcp_or_udp_mask, 1,
                       QUON_PROTO_FREEFIRE);
}

} // extern "C"
