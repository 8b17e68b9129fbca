// Tuya local protocol (smart-home devices on the LAN, UDP 6666 and 6667
// broadcasts): frames open with the prefix 00 00 55 AA and a 32-bit
// sequence number (small: never above the frame's length here), and close
// with the suffix 00 00 AA 55.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 16;
constexpr uint8_t prefix[] = {0x00, 0x00, 0x55, 0xAA};
constexpr uint8_t suffix[] = {0x00, 0x00, 0xAA, 0x55};

} // namespace

extern "C" {

void quon_search_tuya_lp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n >= min_length && payload.matches(0, prefix, sizeof(prefix)) && payload.be32(4) <= n &&
        payload.matches(n - sizeof(suffix), suffix, sizeof(suffix))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_TUYALP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_tuya_lp_dissector(quon_module *module) {
    quon_add_dissector("TUYA LP", module, quon_search_tuya_lp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_TUYALP);
    // The prefix.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {prefix[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TUYALP, &gate);
}

} // extern "C"
