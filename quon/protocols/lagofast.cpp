// LagoFast, a game accelerator, over UDP: its messages open with one of
// three four-byte codes (00 68 5D 03, 00 68 5D 04, 00 AE DB 07) followed by
// a 16-bit length of the rest of the datagram.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 6;
constexpr uint32_t message_codes[] = {0x00685D03u, 0x00685D04u, 0x00AEDB07u};

bool known_code(uint32_t code) {
    for (uint32_t known : message_codes)
        if (code == known)
            return true;
    return false;
}

} // namespace

extern "C" {

void quon_search_lagofast(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint64_t framed = static_cast<uint64_t>(payload.be16(4)) + header_length;
    if (payload.size() >= header_length && known_code(payload.be32(0)) &&
        framed == payload.size()) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_LAGOFAST, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_lagofast_dissector(quon_module *module) {
    quon_add_dissector("LagoFast", module, quon_search_lagofast,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_LAGOFAST);
    // Every known message code opens with a zero byte.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 6, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_LAGOFAST, &gate);
}

} // extern "C"
