// Hamachi VPN. Over TCP its client sends long framed messages: a 32-bit
// length of what follows, and the bytes 7B 7A 0D AD at offset 12. Over UDP
// a session may open with 76-byte probes that are zero at both ends; its
// packets then carry two identifiers, a 32-bit one at offset 0 (neither 0
// nor all ones) and a 16-bit one at offset 8, with a non-zero 16-bit-sized
// word at 4. Each direction keeps to its own identifiers, which differ from
// the other direction's (the pairing rule of identifier_pairing.h).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/identifier_pairing.h"

namespace {

constexpr size_t min_tcp_length = 301;
constexpr uint8_t tcp_marker[] = {0x7B, 0x7A, 0x0D, 0xAD};
constexpr size_t probe_length = 76;
constexpr uint16_t probe_packets = 2;
constexpr size_t min_udp_length = 46;

void set_hamachi(quon_module *module, quon_flow *flow) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_HAMACHI, 0, QUON_CONFIDENCE_DPI);
}

// Eight zero bytes at offset.
bool zero_eight(const quon::packet_reader &payload, size_t offset) {
    return payload.has(offset, 8) && payload.be64(offset) == 0;
}

bool is_tcp_message(const quon::packet_reader &payload) {
    const uint64_t framed = static_cast<uint64_t>(payload.be32(0)) + 4;
    return payload.size() >= min_tcp_length && framed == payload.size() &&
           payload.matches(12, tcp_marker, sizeof(tcp_marker));
}

// UDP: wait, exclude or classify.
quon::pairing_verdict udp_verdict(quon_module *module, quon_flow *flow,
                                  const quon::packet_reader &payload) {
    if (flow->payload_packets <= probe_packets && payload.size() == probe_length)
        return zero_eight(payload, 0) && zero_eight(payload, 68) ? quon::pairing_verdict::wait
                                                                 : quon::pairing_verdict::exclude;
    const uint32_t identifier = payload.be32(0);
    const uint32_t word = payload.be32(4);
    if (payload.size() < min_udp_length || word == 0 || word > 0xFFFF || identifier == 0 ||
        identifier == 0xFFFFFFFFu)
        return quon::pairing_verdict::exclude;
    return quon::pair_identifiers(flow->identifier_pairing, quon::packet_of(module).direction,
                                  identifier, payload.be16(8));
}

} // namespace

extern "C" {

void quon_search_hamachi(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    quon::pairing_verdict verdict = quon::pairing_verdict::exclude;
    if (view.tcp_header)
        verdict = is_tcp_message(payload) ? quon::pairing_verdict::classify
                                          : quon::pairing_verdict::exclude;
    else
        verdict = udp_verdict(module, flow, payload);
    if (verdict == quon::pairing_verdict::classify)
        set_hamachi(module, flow);
    else if (verdict == quon::pairing_verdict::exclude)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_hamachi_dissector(quon_module *module) {
    quon_add_dissector("Hamachi", module, quon_search_hamachi,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_HAMACHI);
    // Shorter than any UDP packet and than the TCP messages.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 46, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_HAMACHI, &gate);
}

} // extern "C"
