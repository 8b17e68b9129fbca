// Dynamic Link Exchange Protocol (RFC 8175): a radio tells its router
// about links and their quality. Discovery runs over UDP: a signal that
// opens with the four characters "DLEP". The session runs over TCP port
// 854 as messages of a 16-bit type (a small number) and a 16-bit length of
// what follows the four-byte header; the first message fills the segment.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t session_port = 854;
constexpr size_t min_tcp_length = 9;
constexpr uint16_t max_message_type = 16;
constexpr size_t message_header = 4;
constexpr size_t min_udp_length = 28;

bool is_session_message(const quon::packet_reader &payload) {
    return payload.size() >= min_tcp_length && payload.be16(0) <= max_message_type &&
           uint64_t{payload.be16(2)} + message_header == payload.size();
}

bool is_discovery_signal(const quon::packet_reader &payload) {
    return payload.size() >= min_udp_length && payload.starts_with("DLEP");
}

} // namespace

extern "C" {

void quon_search_dlep(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const bool match = packet.tcp_header ? quon::either_port_is(packet, session_port) &&
                                               is_session_message(payload)
                                         : is_discovery_signal(payload);
    if (match) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_DLEP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_dlep_dissector(quon_module *module) {
    quon_add_dissector("DLEP", module, quon_search_dlep,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_DLEP);
    // A session message type below 256 over TCP, "DLEP" over UDP; anything else excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_tcp_length, QUON_GATE_EXCLUDE),
                              {0x00, 'D'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_DLEP, &gate);
}

} // extern "C"
