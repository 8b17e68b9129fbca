// Nebula overlay-network tunnels over UDP. Every packet starts with a
// 16-byte header: version (high nibble, 1) and message type (low nibble, 0
// to 6: handshake, message, receive error, lighthouse, test, close tunnel,
// control), a subtype (0 or 1; only 0 for the types that have none: 2, 3,
// 5 and 6), a reserved zero word, the remote index (32 bits) and a 64-bit
// message counter. A nebula node's first handshake packet is 10 00 ...:
// version 1, type 0. Each side counts its messages from 1, and a flow's
// n-th packet carries counter n while the handshake runs and packets
// alternate; the first handshake message cannot name a remote index yet.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 16;
constexpr uint8_t version = 1;
constexpr uint8_t max_type = 6;

bool type_has_subtype(uint8_t type) { return type != 2 && type != 3 && type != 5 && type != 6; }

} // namespace

extern "C" {

void quon_search_nebula(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint8_t type = payload.u8(0) & 0x0F;
    const uint8_t subtype = payload.u8(1);
    const uint32_t remote_index = payload.be32(4);
    const uint64_t counter = payload.be64(8);
    const bool header_fits = payload.size() >= header_length && (payload.u8(0) >> 4) == version &&
                             type <= max_type && subtype <= 1 &&
                             (subtype == 0 || type_has_subtype(type)) && payload.be16(2) == 0;
    if (header_fits && counter == flow->payload_packets && !(remote_index != 0 && counter == 1)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_NEBULA, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_nebula_dissector(quon_module *module) {
    quon_add_dissector("Nebula", module, quon_search_nebula,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_NEBULA);
    // Version 1 in the high nibble, a type up to 6 in the low one.
    constexpr quon_dissector_gate gate =
        quon_gate_first_byte_range(quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE),
                                   0x10, 0x10 | max_type, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NEBULA, &gate);
}

} // extern "C"
