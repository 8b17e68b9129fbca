// NOE, the signalling of Alcatel-Lucent's IP desk phones, over UDP. Three
// shapes: a one-byte keep-alive of 4 or 5; a 5- or 12-byte message
// starting 07 00 x 00 with a non-zero x; and a longer message starting
// 00 06 62 6C.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t long_start[] = {0x00, 0x06, 0x62, 0x6C};
constexpr size_t long_min_payload = 25;

bool noe_message(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n == 1)
        return payload.u8(0) == 4 || payload.u8(0) == 5;
    if (n == 5 || n == 12)
        return payload.u8(0) == 7 && payload.u8(1) == 0 && payload.u8(2) != 0 &&
               payload.u8(3) == 0;
    return n >= long_min_payload && payload.matches(0, long_start, sizeof(long_start));
}

} // namespace

extern "C" {

void quon_search_noe(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (noe_message(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_NOE, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_noe_dissector(quon_module *module) {
    quon_add_dissector("NOE", module, quon_search_noe,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_NOE);
    // The first bytes of the three message forms.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes({}, {0x00, 0x04, 0x05, 0x07}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NOE, &gate);
}

} // extern "C"
