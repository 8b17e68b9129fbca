// GearUP Booster, a game accelerator. Over TCP its messages are framed by
// a 32-bit length of what follows and carry the type byte 8 at offset 4:
// the first two are short (at most 128 bytes) with byte 5 = 1, and from the
// third on they carry 05 10 at offset 7 and 20 00 at offset 13. Over UDP
// the client probes port 9999 with 4-byte messages that are not all zero
// or 8-byte ones with a non-zero first byte and zero bytes 5 to 7.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_tcp_length = 16;
constexpr uint16_t opening_packets = 3;
constexpr size_t max_opening_length = 128;
constexpr uint8_t message_type = 8;
constexpr uint16_t udp_port = 9999;

bool has_session_marks(const quon::packet_reader &payload) {
    return payload.be16(7) == 0x0510 && payload.be16(13) == 0x2000;
}

enum class verdict { wait, exclude, classify };

verdict tcp_verdict(const quon_flow *flow, const quon::packet_reader &payload) {
    if (payload.size() < min_tcp_length)
        return verdict::exclude;
    if (flow->payload_packets > opening_packets)
        return payload.u8(4) == message_type && has_session_marks(payload) ? verdict::classify
                                                                           : verdict::exclude;
    const uint64_t framed = static_cast<uint64_t>(payload.be32(0)) + 4;
    if (framed != payload.size() || payload.u8(4) != message_type)
        return verdict::exclude;
    if (flow->payload_packets == opening_packets)
        return has_session_marks(payload) ? verdict::wait : verdict::exclude;
    return payload.size() <= max_opening_length && payload.u8(5) == 1 ? verdict::wait
                                                                      : verdict::exclude;
}

verdict udp_verdict(const quon_flow *flow, const quon_packet_view &view,
                    const quon::packet_reader &payload) {
    if (!quon::either_port_is(view, udp_port))
        return verdict::exclude;
    if (flow->payload_packets == 1 &&
        (view.direction != 0 || quon::destination_port_of(view) != udp_port))
        return verdict::exclude;
    if (payload.size() == 4 && payload.be32(0) != 0)
        return verdict::classify;
    if (payload.size() == 8 && payload.u8(0) != 0 && payload.u8(5) == 0 && payload.u8(6) == 0 &&
        payload.u8(7) == 0)
        return verdict::classify;
    return verdict::exclude;
}

} // namespace

extern "C" {

void quon_search_gearup_booster(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const verdict result =
        view.tcp_header ? tcp_verdict(flow, payload) : udp_verdict(flow, view, payload);
    if (result == verdict::classify)
        quon_set_flow_protocol(module, flow, QUON_PROTO_GEARUP_BOOSTER, 0, QUON_CONFIDENCE_DPI);
    else if (result == verdict::exclude)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_gearup_booster_dissector(quon_module *module) {
    quon_add_dissector("GeaUP_Booster", module, quon_search_gearup_booster,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_GEARUP_BOOSTER);
    // The shortest message of either transport is the 4-byte UDP probe.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 4, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_GEARUP_BOOSTER, &gate);
}

} // extern "C"
