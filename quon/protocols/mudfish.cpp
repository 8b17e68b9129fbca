// Mudfish, a game accelerator. Its UDP relays listen on ports from 10000
// on, and a client's keep-alive is the single byte "P" after its first
// packet; its TCP connections open with the 7-byte line "UN v2" CR LF.
//
// The UDP port test takes the relays' ports 10000 to 10010 and no other.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t lowest_relay_port = 10000;
constexpr uint16_t highest_relay_port = 10010;
constexpr uint8_t tcp_greeting[] = {'U', 'N', ' ', 'v', '2', '\r', '\n'};

bool relay_port(uint16_t port) { return port >= lowest_relay_port && port <= highest_relay_port; }

enum class verdict { wait, exclude, classify };

verdict udp_verdict(const quon_flow *flow, const quon_packet_view &view,
                    const quon::packet_reader &payload) {
    if (!relay_port(quon::source_port_of(view)) && !relay_port(quon::destination_port_of(view)))
        return verdict::exclude;
    if (payload.size() != 1 || payload.u8(0) != 'P')
        return verdict::exclude;
    return flow->payload_packets > 1 ? verdict::classify : verdict::wait;
}

} // namespace

extern "C" {

void quon_search_mudfish(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    verdict result = verdict::exclude;
    if (view.tcp_header)
        result = payload.size() == sizeof(tcp_greeting) &&
                         payload.matches(0, tcp_greeting, sizeof(tcp_greeting))
                     ? verdict::classify
                     : verdict::exclude;
    else
        result = udp_verdict(flow, view, payload);
    if (result == verdict::classify)
        quon_set_flow_protocol(module, flow, QUON_PROTO_MUDFISH, 0, QUON_CONFIDENCE_DPI);
    else if (result == verdict::exclude)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_mudfish_dissector(quon_module *module) {
    quon_add_dissector("Mudfish", module, quon_search_mudfish,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MUDFISH);
    // The TCP greeting and the UDP keepalive.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes({}, {'P', 'U'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MUDFISH, &gate);
}

} // extern "C"
