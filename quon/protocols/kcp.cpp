// KCP, a reliable transport usually run over UDP (kcptun and many games).
// Its segments carry a 24-byte header: conversation id (32 bits), command
// (0x51 push, 0x52 ack, 0x53 window probe, 0x54 window answer), fragment,
// window (16 bits), time stamp, sequence and acknowledged numbers (32 bits
// each), then the little-endian length of the data that follows.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 24;
constexpr uint8_t first_command = 0x51;
constexpr uint8_t last_command = 0x54;

} // namespace

extern "C" {

void quon_search_kcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint8_t command = payload.u8(4);
    const uint64_t framed = static_cast<uint64_t>(payload.le32(20)) + header_length;
    if (payload.size() >= header_length && command >= first_command && command <= last_command &&
        framed == payload.size()) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_KCP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_kcp_dissector(quon_module *module) {
    quon_add_dissector("KCP", module, quon_search_kcp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_KCP);
}

} // extern "C"
