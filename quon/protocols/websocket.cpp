// WebSocket: framed messages over a TCP connection that began as an HTTP
// request with "Upgrade: websocket".
//
// Two ways in. A flow picked up after its upgrade shows bare frames: a
// payload that is exactly one short, unmasked frame (a server's frame) of
// a text, binary, close, ping or pong opcode names a flow that has no
// protocol yet. On an HTTP flow the request's header lines decide: an
// Upgrade line naming websocket, or any Sec-WebSocket-* line, makes it
// WebSocket over HTTP. chisel tunnels SSH through such a connection and
// says so in its Sec-WebSocket-Protocol value, which raises the
// obfuscated-traffic risk.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/header_lines.h"

#include <string_view>

namespace {

using std::string_view;

constexpr uint16_t max_payload_packets = 10;
constexpr uint8_t allowed_opcodes[] = {0x1, 0x2, 0x8, 0x9, 0xA};
constexpr char chisel_note[] = "Obfuscated SSH-in-HTTP-WebSocket traffic";

// One whole unmasked frame with a 7-bit length and an allowed opcode.
bool is_short_frame(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < 2 || n != static_cast<size_t>(payload.u8(1) & 0x7F) + 2)
        return false;
    const uint8_t opcode = payload.u8(0) & 0x7F;
    for (const uint8_t allowed : allowed_opcodes)
        if (opcode == allowed)
            return true;
    return false;
}

using quon::contains_nocase;

// The request's header lines: the upgrade and sec-websocket lines.
void scan_upgrade(quon_module *module, quon_flow *flow) {
    const quon_packet_view &packet = quon::lines_of(module, flow);
    for (uint16_t i = 0; i < packet.line_count && i < quon_max_payload_lines; i++) {
        const string_view line = quon::line_text(packet.lines[i]);
        const bool upgrade = quon::starts_with_nocase(line, "upgrade:") &&
                             quon::ends_with_nocase(line, "websocket");
        const bool sec_line = quon::starts_with_nocase(line, "sec-websocket");
        if ((upgrade || sec_line) && flow->app_protocol != QUON_PROTO_WEBSOCKET)
            quon_set_flow_protocol(module, flow, QUON_PROTO_WEBSOCKET, QUON_PROTO_HTTP,
                                   QUON_CONFIDENCE_DPI);
        if (sec_line && contains_nocase(line, "chisel"))
            quon_raise_risk(module, flow, QUON_OBFUSCATED_TRAFFIC, chisel_note);
    }
}

} // namespace

extern "C" {

void quon_search_websocket(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->payload_packets > max_payload_packets) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const bool http = quon::is_http(flow);
    if (is_short_frame(quon::payload_of(module))) {
        if (flow->app_protocol == 0) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_WEBSOCKET, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    } else if (!http) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (!http)
        return;
    if (flow->app_protocol != QUON_PROTO_WEBSOCKET)
        scan_upgrade(module, flow);
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_websocket_dissector(quon_module *module) {
    quon_add_dissector("WEBSOCKET", module, quon_search_websocket,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_WEBSOCKET);
}

} // extern "C"
