// RTMP's handshake: after the TCP handshake the client sends C0 (the
// version byte 3) and C1 (1,536 bytes), in one segment or several; the
// server answers with S0, also 3. The flow is RTMP when the server's first
// byte is 3 and exactly 1 + 1,536 bytes went the other way before it.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t rtmp_version = 3;
constexpr uint32_t c0_c1_length = 1537;

} // namespace

extern "C" {

void quon_check_rtmp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!quon_tcp_handshake_seen(flow)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const uint8_t direction = static_cast<uint8_t>(packet.direction + 1);
    if (flow->rtmp_direction == 0) {
        if (payload.empty() || payload.u8(0) != rtmp_version) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        flow->rtmp_direction = direction & 0x03;
        flow->rtmp_bytes = static_cast<uint16_t>(payload.size()); // a payload fits 16 bits
        return;
    }
    if (direction == flow->rtmp_direction) {
        // Counted in 32 bits: a long segment must not wrap the 16-bit count
        // back under the limit.
        const uint32_t count = static_cast<uint32_t>(flow->rtmp_bytes) + payload.size();
        if (count > c0_c1_length) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        flow->rtmp_bytes = static_cast<uint16_t>(count);
        return;
    }
    if (!payload.empty() && payload.u8(0) == rtmp_version && flow->rtmp_bytes == c0_c1_length) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_RTMP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_rtmp_dissector(quon_module *module) {
    quon_add_dissector("RTMP", module, quon_check_rtmp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_RTMP);
}

} // extern "C"
