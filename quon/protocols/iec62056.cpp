// IEC 62056 (DLMS/COSEM) in HDLC frames (IEC 62056-46) over TCP or UDP:
// the flag 0x7E, the frame format (type 3, A0 with a short length), the
// addresses, control, information and a frame check sequence, then the
// closing flag. The check sequence is the CRC-16/X-25 of everything
// between the opening flag and itself, stored least significant byte
// first.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 9;
constexpr uint8_t flag = 0x7E;
constexpr uint8_t frame_format = 0xA0;
constexpr size_t trailer_length = 3; // check sequence and closing flag

} // namespace

extern "C" {

void quon_search_iec62056(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n >= min_length && payload.u8(0) == flag && payload.u8(1) == frame_format &&
        payload.u8(n - 1) == flag) {
        const quon::packet_reader covered = payload.sub(1, n - 1 - trailer_length);
        if (payload.le16(n - trailer_length) == quon_crc16_x25(covered.data(), covered.size())) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_IEC62056, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_iec62056_dissector(quon_module *module) {
    quon_add_dissector("IEC62056", module, quon_search_iec62056,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_IEC62056);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 9, QUON_GATE_EXCLUDE), {0x7E}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_IEC62056, &gate);
}

} // extern "C"
