// AJP, the Apache JServ Protocol (version 1.3) between a web server and a
// servlet container.
//
// Every AJP packet opens with a two-byte magic that tells its direction,
// a big-endian length and the prefix code of its message: 12 34 towards
// the container (forward request, shutdown, ping, CPing), 'A' 'B' from it
// (send body chunk, send headers, end response, get body chunk, CPong). A
// packet whose magic, length or code does not fit its direction is not AJP.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>
#include <array>

namespace {

// Prefix codes by direction.
constexpr std::array<uint8_t, 4> to_container_codes = {2, 7, 8, 10};
constexpr std::array<uint8_t, 5> from_container_codes = {3, 4, 5, 6, 9};

template <size_t N> bool listed(const std::array<uint8_t, N> &codes, uint8_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

extern "C" {

void quon_check_ajp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() < 5 || payload.be16(2) == 0) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const uint16_t magic = payload.be16(0);
    const uint8_t code = payload.u8(4);
    const bool fits = (magic == 0x1234 && listed(to_container_codes, code)) ||
                      (magic == 0x4142 && listed(from_container_codes, code));
    if (!fits) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (flow->app_protocol == 0)
        quon_set_flow_protocol(module, flow, QUON_PROTO_AJP, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_ajp_dissector(quon_module *module) {
    quon_add_dissector("AJP", module, quon_check_ajp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_AJP);
    // The two magics open with 12 and 41; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 5, QUON_GATE_EXCLUDE), {0x12, 0x41}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_AJP, &gate);
}

} // extern "C"
