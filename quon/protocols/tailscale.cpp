// Tailscale's peer-to-peer path discovery over UDP port 41641: its disco
// messages open with the magic "TS" followed by the four UTF-8 bytes of a
// speech-balloon emoji (54 53 F0 9F 92 AC).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t tailscale_port = 41641;
constexpr uint8_t disco_magic[] = {0x54, 0x53, 0xF0, 0x9F, 0x92, 0xAC};

} // namespace

extern "C" {

void quon_search_tailscale(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    if (payload.size() > sizeof(disco_magic) && quon::either_port_is(view, tailscale_port) &&
        payload.matches(0, disco_magic, sizeof(disco_magic))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_TAILSCALE, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_tailscale_dissector(quon_module *module) {
    quon_add_dissector("Tailscale", module, quon_search_tailscale,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_TAILSCALE);
    // The disco magic on the Tailscale port.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, sizeof(disco_magic) + 1, QUON_GATE_EXCLUDE),
                              {disco_magic[0]}, QUON_GATE_EXCLUDE),
        {tailscale_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TAILSCALE, &gate);
}

} // extern "C"
