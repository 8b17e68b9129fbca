// DingTalk's chat connection over TCP. The client's first message is a
// long frame (more than 90 bytes) whose header is fixed: 10 at byte 0,
// 87 80 01 00 01 00 02 00, then 02 "dk" 03 and 00 20.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_frame = 91;
constexpr uint8_t frame_start = 0x10;
constexpr uint8_t header[] = {0x87, 0x80, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00,
                              0x02, 0x64, 0x6B, 0x03, 0x00, 0x20};
constexpr size_t header_offset = 2;

} // namespace

extern "C" {

void quon_search_dingtalk(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_frame && payload.u8(0) == frame_start &&
        payload.matches(header_offset, header, sizeof(header)))
        quon_set_flow_protocol(module, flow, QUON_PROTO_DINGTALK, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_dingtalk_dissector(quon_module *module) {
    quon_add_dissector("DingTalk", module, quon_search_dingtalk,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_DINGTALK);
    // Anything but a long enough frame excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_frame, QUON_GATE_EXCLUDE), {frame_start}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_DINGTALK, &gate);
}

} // extern "C"
