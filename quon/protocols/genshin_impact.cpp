// Genshin Impact. Over TCP a message opens with 01 and a 32-bit length
// equal to the whole payload, a kind byte 01 or 07 at offset 5 and the
// marker 4D A6 at offset 16. Over UDP only the flow's first datagram is
// looked at: its connect request of at least 20 bytes starts 00 00 00 FF
// and four zero bytes, with 49 96 02 D2 at offset 12 and FF FF FF FF at 16.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_tcp_length = 18;
constexpr uint8_t tcp_marker[] = {0x4D, 0xA6};
constexpr size_t min_udp_length = 20;
constexpr uint8_t udp_opening[] = {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t udp_token[] = {0x49, 0x96, 0x02, 0xD2, 0xFF, 0xFF, 0xFF, 0xFF};

bool genshin_match(const quon_flow *flow, const quon_packet_view &view) {
    const quon::packet_reader payload = quon::payload_of(view);
    if (view.tcp_header) {
        const uint8_t kind = payload.u8(5);
        return payload.size() >= min_tcp_length && payload.u8(0) == 0x01 &&
               payload.be32(1) == payload.size() && (kind == 0x01 || kind == 0x07) &&
               quon::game::bytes_at(payload, 16, tcp_marker);
    }
    return flow->payload_packets == 1 && payload.size() >= min_udp_length &&
           quon::game::bytes_at(payload, 0, udp_opening) &&
           quon::game::bytes_at(payload, 12, udp_token);
}

} // namespace

extern "C" {

void quon_search_genshin_impact(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(genshin_match(flow, quon::packet_of(module))),
                      QUON_PROTO_GENSHINIMPACT);
}

void quon_register_genshin_impact_dissector(quon_module *module) {
    quon_add_dissector("GenshinImpact", module, quon_search_genshin_impact,
                       quon::game::tcp_or_udp_mask, 1, QUON_PROTO_GENSHINIMPACT);
    // TCP messages open with 01, UDP ones with 00; anything else excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_tcp_length, QUON_GATE_EXCLUDE),
                              {0x00, 0x01}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_GENSHINIMPACT, &gate);
}

} // extern "C"
