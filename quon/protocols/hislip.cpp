// HiSLIP (IVI-6.1), the instrument-control protocol over TCP port 4880:
// every message has a 16-byte header, the prologue "HS", the message type
// (below 0x7F; the vendor-specific types 128 to 255 are not taken), the
// control code, 4 bytes of message parameter, and the big-endian 64-bit
// length of the payload that follows. The length must cover the segment
// exactly; a sum that would wrap never does.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 16;
constexpr uint8_t max_message_type = 0x7E;

} // namespace

extern "C" {

void quon_search_hislip(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n >= header_length && payload.starts_with("HS") && payload.u8(2) <= max_message_type &&
        payload.be64(8) == n - header_length) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_HISLIP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_hislip_dissector(quon_module *module) {
    quon_add_dissector("HiSLIP", module, quon_search_hislip,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_HISLIP);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 16, QUON_GATE_EXCLUDE), {'H'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_HISLIP, &gate);
}

} // extern "C"
