// Telegram. Its call relay packets over UDP (ports 500 to 600) carry,
// after a header of their own, a run of exactly twelve FF bytes; once one
// is seen the flow is handed to STUN's watch, which follows the call's
// STUN and media packets on the same flow. Its chat connections
// over TCP are MTProto, whose framing is obfuscated and has nothing fixed
// to look for: a TCP flow is Telegram only when its address belongs to
// Telegram's published ranges.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_relay_payload = 40;
constexpr uint16_t lowest_relay_port = 500;
constexpr uint16_t highest_relay_port = 600;
constexpr size_t marker_run = 12;

bool relay_port(uint16_t port) { return port >= lowest_relay_port && port <= highest_relay_port; }

void search_udp(quon_module *module, quon_flow *flow, const quon_packet_view &packet) {
    const quon::packet_reader payload = quon::payload_of(packet);
    if (payload.size() < min_relay_payload ||
        !(relay_port(quon::source_port_of(packet)) ||
          relay_port(quon::destination_port_of(packet)))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const size_t first = payload.find(0xFF);
    if (first == quon::packet_reader::npos)
        return;
    size_t end = first;
    while (end < payload.size() && payload.u8(end) == 0xFF)
        end++;
    if (end - first != marker_run) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_TELEGRAM, 0, QUON_CONFIDENCE_DPI);
    quon_start_stun_monitoring(module, flow, 1);
}

} // namespace

extern "C" {

void quon_search_telegram(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (packet.udp_header) {
        search_udp(module, flow, packet);
        return;
    }
    if (packet.tcp_header && flow->guessed_protocol_by_ip == QUON_PROTO_TELEGRAM) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_TELEGRAM, 0,
                               QUON_CONFIDENCE_MATCH_BY_IP);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_telegram_dissector(quon_module *module) {
    quon_add_dissector("Telegram", module, quon_search_telegram,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_TELEGRAM);
}

} // extern "C"
