// HTTP/2 in clear text, recognised by the client connection preface that
// opens every HTTP/2 connection ("prior knowledge", or after an Upgrade):
// the 24 bytes "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", chosen so that an
// HTTP/1.x server rejects them as a request. Over TLS the preface is
// encrypted, and ALPN names the protocol instead.
//
// The preface is the client's. A server that knows it speaks HTTP/2 (prior
// knowledge) may send its own SETTINGS frame as soon as it accepts the
// connection, before the client's preface arrives: the server's packets
// therefore decide nothing, and the client's first payload does.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr std::string_view client_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
static_assert(client_preface.size() == 24);

} // namespace

extern "C" {

void quon_search_http2(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (quon_packet_from_responder(module, flow))
        return;
    if (payload.starts_with(client_preface))
        quon_set_flow_protocol(module, flow, QUON_PROTO_HTTP2, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_http2_dissector(quon_module *module) {
    quon_add_dissector("HTTP2", module, quon_search_http2,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_HTTP2);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload(quon_gate_direction({}, QUON_GATE_INITIATOR, QUON_GATE_WAIT), 24,
                              QUON_GATE_EXCLUDE),
        {0x50}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_HTTP2, &gate);
}

} // extern "C"
