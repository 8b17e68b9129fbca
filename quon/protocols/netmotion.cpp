// NetMotion Mobility over UDP. Its packets start with a 16-bit length (more
// than 15, at most the datagram), the letter 'L' and a byte of 0 or 1, and
// carry two identifiers: a 16-bit one at offset 4 and a 32-bit one at
// offset 12. Each direction keeps to its own identifiers, which differ from
// the other direction's (the pairing rule of identifier_pairing.h).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/identifier_pairing.h"

namespace {

constexpr size_t min_length = 16;

} // namespace

extern "C" {

void quon_search_netmotion(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const uint16_t length = payload.be16(0);
    quon::pairing_verdict verdict = quon::pairing_verdict::exclude;
    if (payload.size() >= min_length && payload.u8(2) == 'L' && payload.u8(3) < 2 &&
        length >= min_length && length <= payload.size())
        verdict = quon::pair_identifiers(flow->identifier_pairing, view.direction, payload.be32(12),
                                         payload.be16(4));
    if (verdict == quon::pairing_verdict::classify)
        quon_set_flow_protocol(module, flow, QUON_PROTO_NETMOTION, 0, QUON_CONFIDENCE_DPI);
    else if (verdict == quon::pairing_verdict::exclude)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_netmotion_dissector(quon_module *module) {
    quon_add_dissector("NetMotion", module, quon_search_netmotion,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_NETMOTION);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NETMOTION, &gate);
}

} // extern "C"
