// Threema's chat server connection (TCP port 5222). The handshake has a
// fixed shape: the client's hello of 48 bytes (ephemeral key and cookie),
// the server's 80-byte answer, the client's 191-byte login; the fourth
// packet, the server's answer to the login, varies. After that every frame starts
// with its length, little-endian 16 bits, that counts the bytes after it.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <iterator>

namespace {

constexpr uint16_t threema_port = 5222;
constexpr size_t handshake_lengths[] = {48, 80, 191};
constexpr uint16_t free_packet = 4;

bool framed(const quon::packet_reader &payload) {
    return payload.size() >= 2 && uint64_t{payload.le16(0)} + 2 == payload.size();
}

} // namespace

extern "C" {

void quon_search_threema(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (!packet.tcp_header || !quon::either_port_is(packet, threema_port)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const quon::packet_reader payload = quon::payload_of(packet);
    const uint16_t k = flow->payload_packets;
    if (k >= 1 && k <= std::size(handshake_lengths)) {
        if (payload.size() != handshake_lengths[k - 1])
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (k == free_packet)
        return;
    if (framed(payload))
        quon_set_flow_protocol(module, flow, QUON_PROTO_THREEMA, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_threema_dissector(quon_module *module) {
    quon_add_dissector("Threema", module, quon_search_threema,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_THREEMA);
    // Only the Threema port is looked at.
    constexpr quon_dissector_gate gate = quon_gate_ports({}, {threema_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_THREEMA, &gate);
}

} // extern "C"
