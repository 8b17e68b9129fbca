// H.323 signalling: Q.931 call signalling (H.225.0) inside a TPKT frame on
// TCP, and RAS messages on UDP port 1719.
//
// Over TCP the payload is one whole TPKT frame of more than 20 bytes whose
// content is either a Q.931 message carrying the H.225.0 user-user
// information element (byte 7 = 6, then the object identifier bytes
// 00 08 81 75) or an X.224 data unit (byte 4 = 8 with bits 0x0C of byte 5
// clear). Over UDP, either port 1719 and more than 20 bytes with byte 4 = 6
// followed by 00 08 91 4A, the start of a RAS message's protocol identifier.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_payload = 21;
constexpr uint16_t port_ras = 1719;
constexpr uint8_t q931_h225[] = {0x00, 0x08, 0x81, 0x75};
constexpr uint8_t ras_identifier[] = {0x00, 0x08, 0x91, 0x4A};

bool call_signalling(const quon_packet_view &packet, const quon::packet_reader &payload) {
    if (!quon_is_tpkt_frame(&packet) || payload.size() < min_payload)
        return false;
    if (payload.u8(7) == 6 && payload.matches(8, q931_h225, sizeof(q931_h225)))
        return true;
    return payload.u8(4) == 8 && (payload.u8(5) & 0x0C) == 0;
}

bool ras(const quon_packet_view &packet, const quon::packet_reader &payload) {
    return packet.udp_header && quon::either_port_is(packet, port_ras) &&
           payload.size() >= min_payload && payload.u8(4) == 6 &&
           payload.matches(5, ras_identifier, sizeof(ras_identifier));
}

} // namespace

extern "C" {

void quon_search_h323(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (call_signalling(packet, payload) || ras(packet, payload)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_H323, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_h323_dissector(quon_module *module) {
    quon_add_dissector("H323", module, quon_search_h323,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_H323);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 21, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_H323, &gate);
}

} // extern "C"
