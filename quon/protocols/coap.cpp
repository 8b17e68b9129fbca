// CoAP (RFC 7252): the constrained-device REST protocol over UDP, on port
// 5683 and on the 16 ports from 61616 used by 6LoWPAN header compression.
// The 4-byte header holds version 1 in the top two bits of byte 0, the
// type and a token length of at most 8 (a length above 8 is a format
// error; lengths 0 to 7 are taken), then the code: empty and the request
// methods (0.00 to 0.05), or the response classes 2.01-2.05, 4.00-4.06,
// 4.12-4.15 and 5.00-5.05.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 4;
constexpr uint16_t coap_port = 5683;
constexpr uint16_t first_compressed_port = 61616;
constexpr uint16_t last_compressed_port = 61631;

bool is_coap_port(uint16_t port) {
    return port == coap_port || (port >= first_compressed_port && port <= last_compressed_port);
}

bool is_known_code(uint8_t code) {
    return code <= 0x05 || (code >= 0x41 && code <= 0x45) || (code >= 0x80 && code <= 0x86) ||
           (code >= 0x8C && code <= 0x8F) || (code >= 0xA0 && code <= 0xA5);
}

// The search's first checks: version 1 with a token of at most 7 bytes,
// at least a header's length; anything else excludes.
constexpr quon_dissector_gate coap_gate() {
    quon_dissector_gate gate = quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE);
    for (unsigned first = 0x40; first <= 0x7F; first++)
        if ((first & 0x08) == 0)
            gate = quon_gate_first_byte_range(gate, static_cast<uint8_t>(first),
                                              static_cast<uint8_t>(first), QUON_GATE_EXCLUDE);
    return gate;
}

} // namespace

extern "C" {

void quon_search_coap(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const uint8_t first = payload.u8(0);
    if ((is_coap_port(quon::source_port_of(packet)) ||
         is_coap_port(quon::destination_port_of(packet))) &&
        payload.size() >= min_length && first >= 0x40 && first <= 0x7F && (first & 0x08) == 0 &&
        is_known_code(payload.u8(1))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_COAP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_coap_dissector(quon_module *module) {
    quon_add_dissector("COAP", module, quon_search_coap,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_COAP);
    constexpr quon_dissector_gate gate = coap_gate();
    quon_gate_dissector(module, QUON_PROTO_COAP, &gate);
}

} // extern "C"
