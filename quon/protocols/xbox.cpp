// Xbox console networking over UDP.
//
// A datagram of at least 13 bytes that opens with four zero bytes, with 58
// at offset 5, zeros at 7 to 9, and a message type at 4 whose size byte at
// 6 belongs to it (02/18, 03/40, 06/4E, 0B/80, 0C/76) names the flow at
// once. On the console port 3074 six other datagram forms (by length and
// opening) are known; they are common enough shapes that one alone only
// arms the flow, and the second one names it. Anything else is let pass
// while the flow has at most four packets with payload.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

using quon::game::verdict;

constexpr size_t min_length = 13;
constexpr uint16_t console_port = 3074;
constexpr uint16_t waiting_packets = 4;

struct type_size {
    uint8_t type, size;
};
constexpr type_size type_sizes[] = {
    {0x02, 0x18}, {0x03, 0x40}, {0x06, 0x4E}, {0x0B, 0x80}, {0x0C, 0x76},
};

bool header_form(const quon::packet_reader &payload) {
    if (payload.size() < min_length || payload.be32(0) != 0 || payload.u8(5) != 0x58 ||
        payload.u8(7) != 0 || payload.u8(8) != 0 || payload.u8(9) != 0)
        return false;
    for (const type_size &pair : type_sizes)
        if (payload.u8(4) == pair.type && payload.u8(6) == pair.size)
            return true;
    return false;
}

constexpr uint8_t opening_28[] = {0x01, 0x5F, 0x2C, 0x00};
constexpr uint8_t opening_38[] = {0xC1, 0x45, 0x7F, 0x03};
constexpr uint8_t opening_40[] = {0xCF, 0x5F, 0x32, 0x02};
constexpr uint8_t opening_80[] = {0x50, 0xBC, 0x45};

bool console_port_form(const quon::packet_reader &payload) {
    switch (payload.size()) {
    case 24:
        return payload.u8(0) == 0x00;
    case 28:
        return quon::game::bytes_at(payload, 0, opening_28);
    case 38:
        return quon::game::bytes_at(payload, 0, opening_38);
    case 40:
        return quon::game::bytes_at(payload, 0, opening_40);
    case 42:
        return payload.u8(0) == 0x4F && payload.u8(2) == 0x0A;
    case 80:
        return quon::game::bytes_at(payload, 0, opening_80);
    default:
        return false;
    }
}

verdict xbox_verdict(quon_flow *flow, const quon_packet_view &view) {
    const quon::packet_reader payload = quon::payload_of(view);
    if (header_form(payload))
        return verdict::classify;
    if (quon::either_port_is(view, console_port) && console_port_form(payload)) {
        quon_udp_state &udp = flow->l4.udp;
        if (udp.xbox_armed)
            return verdict::classify;
        udp.xbox_armed = 1;
        udp.dissector_marks |= quon_udp_state_in_use;
        return verdict::wait;
    }
    return flow->payload_packets <= waiting_packets ? verdict::wait : verdict::exclude;
}

} // namespace

extern "C" {

void quon_search_xbox(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow, xbox_verdict(flow, quon::packet_of(module)), QUON_PROTO_XBOX);
}

void quon_register_xbox_dissector(quon_module *module) {
    quon_add_dissector("Xbox", module, quon_search_xbox, quon::game::udp_mask, 1,
                       QUON_PROTO_XBOX);
}

} // extern "C"
