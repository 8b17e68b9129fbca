// TeamViewer over UDP and TCP.
//
// Its packets start with a small fixed header: over TCP the two bytes
// 17 24 (or 11 30 on some later packets), over UDP a zero byte with 17 24
// at offsets 11 and 12. The bytes are short and common, so a flow is
// TeamViewer only after four such packets, or at once on the product's
// port 5938. Over TCP other packets may come between them once the first
// was counted.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

namespace {

constexpr uint16_t teamviewer_port = 5938;
// Counted packets before the flow is TeamViewer away from its port.
constexpr uint8_t enough_before = 3;
constexpr uint8_t counter_mask = 0x07; // the counter's three bits

bool on_teamviewer_port(const quon_flow *flow) {
    return ntohs(flow->client_port) == teamviewer_port ||
           ntohs(flow->server_port) == teamviewer_port;
}

// Adds one to a 3-bit counter; true when it was 3 before.
bool count(uint8_t &counter) {
    const uint8_t before = counter;
    counter = static_cast<uint8_t>((before + 1) & counter_mask);
    return before == enough_before;
}

// The same for the counter that TCP flows keep in a bit field.
bool count(quon_tcp_state &tcp) {
    uint8_t counter = tcp.teamviewer_count;
    const bool enough = count(counter);
    tcp.teamviewer_count = counter & counter_mask;
    return enough;
}

void search_udp(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    if (payload.size() <= 13 || payload.u8(0) != 0 || payload.u8(11) != 0x17 ||
        payload.u8(12) != 0x24) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_udp_state &udp = flow->l4.udp;
    if (count(udp.teamviewer_count) || on_teamviewer_port(flow)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_TEAMVIEWER, 0, QUON_CONFIDENCE_DPI);
        quon_raise_risk(module, flow, QUON_DESKTOP_OR_FILE_SHARING_SESSION, "Found TeamViewer");
        return;
    }
    udp.dissector_marks |= quon_udp_state_in_use;
}

void set_teamviewer_tcp(quon_module *module, quon_flow *flow) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_TEAMVIEWER, 0, QUON_CONFIDENCE_DPI);
}

void search_tcp(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    if (payload.size() <= 2) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_tcp_state &tcp = flow->l4.tcp;
    const uint8_t first = payload.u8(0);
    const uint8_t second = payload.u8(1);
    if (first == 0x17 && second == 0x24) {
        if (count(tcp) || on_teamviewer_port(flow))
            set_teamviewer_tcp(module, flow);
        return;
    }
    if (tcp.teamviewer_count == 0) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (first == 0x11 && second == 0x30) {
        if (count(tcp))
            set_teamviewer_tcp(module, flow);
    }
}

} // namespace

extern "C" {

void quon_search_teamview(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (packet.udp_header)
        search_udp(module, flow, quon::payload_of(packet));
    else if (packet.tcp_header)
        search_tcp(module, flow, quon::payload_of(packet));
}

void quon_register_teamviewer_dissector(quon_module *module) {
    quon_add_dissector("TeamViewer", module, quon_search_teamview,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_TEAMVIEWER);
    // Both transports need more than two bytes.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 3, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TEAMVIEWER, &gate);
}

} // extern "C"
