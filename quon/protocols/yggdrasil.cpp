// Yggdrasil mesh-network peerings over TCP. A peering opens with the
// node's metadata, which starts with the text "meta" and a zero byte;
// peers may also connect through WebSocket, whose HTTP upgrade names the
// subprotocol "ygg-ws" in its Sec-WebSocket-Protocol header.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr std::string_view protocol_header = "Sec-Websocket-Protocol";
constexpr std::string_view websocket_subprotocol = "ygg-ws";

bool is_http(const quon_flow *flow) {
    return flow->app_protocol == QUON_PROTO_HTTP || flow->master_protocol == QUON_PROTO_HTTP;
}

// A header line naming the Yggdrasil WebSocket subprotocol.
bool names_subprotocol(const quon_text_slice &line) {
    const quon::packet_reader text(reinterpret_cast<const uint8_t *>(line.ptr), line.len);
    const size_t size = text.size();
    return size > protocol_header.size() && text.matches_nocase(0, protocol_header) &&
           text.matches_nocase(size - websocket_subprotocol.size(), websocket_subprotocol);
}

bool upgrade_names_subprotocol(quon_module *module, quon_flow *flow) {
    quon_packet_view &view = quon::packet_of(module);
    if (!view.lines_parsed)
        quon_parse_packet_lines(module, flow);
    for (uint16_t i = 0; i < view.line_count && i < quon_max_payload_lines; i++)
        if (names_subprotocol(view.lines[i]))
            return true;
    return false;
}

// Keeps the master when the flow already has an application protocol.
void set_yggdrasil(quon_module *module, quon_flow *flow) {
    if (flow->app_protocol != 0)
        quon_set_flow_app_protocol(module, flow, QUON_PROTO_YGGDRASIL, QUON_CONFIDENCE_DPI);
    else
        quon_set_flow_protocol(module, flow, QUON_PROTO_YGGDRASIL, 0, QUON_CONFIDENCE_DPI);
}

} // namespace

extern "C" {

void quon_search_yggdrasil(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_http(flow)) {
        if (upgrade_names_subprotocol(module, flow)) {
            set_yggdrasil(module, flow);
            return;
        }
        QUON_EXCLUDE_DISSECTOR(module, flow);
    }
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= 5 && payload.starts_with("meta") && payload.u8(4) == 0) {
        set_yggdrasil(module, flow);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_yggdrasil_dissector(quon_module *module) {
    quon_add_dissector("Yggdrasil", module, quon_search_yggdrasil,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_YGGDRASIL);
    // Outside HTTP only the "meta" opening counts (the walk runs only before HTTP is known).
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 5, QUON_GATE_EXCLUDE), {'m'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_YGGDRASIL, &gate);
}

} // extern "C"
