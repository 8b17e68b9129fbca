// KakaoTalk's voice calls: RTP-like datagrams to or from the service's
// media relays, which sit in 1.201.0.0/16. IPv4 only.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_payload = 4;
constexpr uint8_t relay_network[2] = {1, 201};

bool relay_address(const quon::packet_reader &ip, size_t offset) {
    return ip.matches(offset, relay_network, sizeof(relay_network));
}

bool kakaotalk_voice(const quon_packet_view &packet, const quon::packet_reader &payload) {
    if (!packet.ipv4_header || payload.size() < min_payload)
        return false;
    if (payload.u8(0) != 0x81 && payload.u8(1) != 0xC8 && payload.u8(2) != 0 &&
        payload.u8(3) != 12)
        return false;
    const quon::packet_reader ip = quon::ip_header_of(packet);
    return relay_address(ip, 12) || relay_address(ip, 16);
}

} // namespace

extern "C" {

void quon_search_kakaotalk_voice(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (kakaotalk_voice(packet, quon::payload_of(packet))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_KAKAOTALK_VOICE, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_kakaotalk_voice_dissector(quon_module *module) {
    quon_add_dissector("KakaoTalk_Voice", module, quon_search_kakaotalk_voice,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_KAKAOTALK_VOICE);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 4, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_KAKAOTALK_VOICE, &gate);
}

} // extern "C"
