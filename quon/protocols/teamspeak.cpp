// TeamSpeak 3. Over UDP a client opens with "TS3INIT1"; over TCP (the file
// transfer and query channels) messages start F4 BE 01 00, F4 BE 02 00 or
// F4 BE 03 00. Voice and keep-alive packets of 4, 5, 8 or 16 bytes have a
// recognisable shape but are short, so they count only as the flow's third
// payload packet; before that the dissector waits.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr size_t min_opening = 20;
constexpr std::string_view udp_opening = "TS3INIT1";
constexpr uint8_t tcp_opening[] = {0xF4, 0xBE};
constexpr uint16_t short_form_packet = 3;

bool opening(const quon_packet_view &packet, const quon::packet_reader &payload) {
    if (payload.size() < min_opening)
        return false;
    if (packet.udp_header)
        return payload.starts_with(udp_opening);
    const uint8_t kind = payload.u8(2);
    return payload.matches(0, tcp_opening, sizeof(tcp_opening)) && kind >= 1 && kind <= 3 &&
           payload.u8(3) == 0;
}

bool short_udp_form(const quon_packet_view &packet, const quon::packet_reader &payload) {
    if (!packet.udp_header || payload.u8(0) != 1)
        return false;
    switch (payload.size()) {
    case 4:
    case 8:
        return payload.u8(3) == 1;
    case 5:
        return payload.u8(3) == 2 && payload.u8(4) == 0;
    case 16:
        if (payload.u8(3) != 2)
            return false;
        for (size_t i = 11; i < 16; i++) {
            if (payload.u8(i) != 0)
                return false;
        }
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

void quon_search_teamspeak(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (opening(packet, payload)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_TEAMSPEAK, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (short_udp_form(packet, payload)) {
        if (flow->payload_packets == short_form_packet)
            quon_set_flow_protocol(module, flow, QUON_PROTO_TEAMSPEAK, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_teamspeak_dissector(quon_module *module) {
    quon_add_dissector("TeamSpeak", module, quon_search_teamspeak,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_TEAMSPEAK);
    // The openings and the short UDP forms.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, 4, QUON_GATE_EXCLUDE),
                              {0x01, 'T', tcp_opening[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TEAMSPEAK, &gate);
}

} // extern "C"
