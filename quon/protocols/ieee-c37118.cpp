// IEEE C37.118 synchrophasor frames over TCP or UDP (port 4712 and 4713):
// the sync word (0xAA, then the frame type and version, at most 0x5F),
// the big-endian size of the whole frame, and at its end the
// CRC-16/CCITT-FALSE of everything before it, stored big-endian.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 17;
constexpr uint8_t sync_byte = 0xAA;
constexpr uint8_t max_type_and_version = 0x5F;
constexpr size_t crc_length = 2;

} // namespace

extern "C" {

void quon_search_ieee_c37118(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n >= min_length && payload.u8(0) == sync_byte &&
        payload.u8(1) <= max_type_and_version && payload.be16(2) == n) {
        const quon::packet_reader covered = payload.sub(0, n - crc_length);
        if (payload.be16(n - crc_length) ==
            quon_crc16_ccitt_false(covered.data(), covered.size())) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_IEEE_C37118, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ieee_c37118_dissector(quon_module *module) {
    quon_add_dissector("IEEE-C37118", module, quon_search_ieee_c37118,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_IEEE_C37118);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 17, QUON_GATE_EXCLUDE), {0xAA}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_IEEE_C37118, &gate);
}

} // extern "C"
