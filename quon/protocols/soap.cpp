// SOAP, XML messages POSTed over HTTP. A SOAP 1.1 request names its
// operation in a "SOAPAction:" header, which is enough on its own. Without
// one (SOAP 1.2 puts the action into the Content-Type) the flow is SOAP
// when an XML prologue went by in one of its first three payload packets;
// from the fourth packet on the dissector decides. SOAP keeps the flow's
// master: it is SOAP over HTTP. Envelopes and HTTP heads are text (an XML
// document may open with a byte order mark), so on a flow that is not
// HTTP a payload that opens with another byte ends the search at once
// instead of waiting out four packets.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/header_lines.h"

#include <string_view>

namespace {

constexpr std::string_view action_header = "SOAPAction";
constexpr std::string_view xml_prologue = "<?xml version=\"1.0\"";
constexpr uint16_t deciding_packet = 4;

bool over_http(const quon_flow *flow) {
    return flow->app_protocol == QUON_PROTO_HTTP || flow->master_protocol == QUON_PROTO_HTTP;
}

// Printable ASCII, a blank or a line end, or the first byte of a UTF-8 or
// UTF-16 byte order mark.
bool opens_as_text(const quon::packet_reader &payload) {
    const uint8_t c = payload.u8(0);
    return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r' || c == '\n' || c == 0xEF ||
           c == 0xFE || c == 0xFF;
}

bool has_action_header(quon_module *module, quon_flow *flow) {
    const quon_packet_view &packet = quon::lines_of(module, flow);
    for (uint16_t i = 0; i < packet.line_count && i < quon_max_payload_lines; i++) {
        const std::string_view line = quon::line_text(packet.lines[i]);
        if (line.empty())
            return false;
        if (line.size() > action_header.size() - 1 &&
            quon::starts_with_nocase(line, action_header))
            return true;
    }
    return false;
}

} // namespace

extern "C" {

void quon_search_soap(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!over_http(flow) && !opens_as_text(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (has_action_header(module, flow)) {
        quon_set_flow_app_protocol(module, flow, QUON_PROTO_SOAP, QUON_CONFIDENCE_DPI);
        return;
    }
    if (flow->payload_packets >= deciding_packet) {
        if (flow->l4.tcp.soap_xml_seen)
            quon_set_flow_app_protocol(module, flow, QUON_PROTO_SOAP, QUON_CONFIDENCE_DPI);
        else
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (quon::payload_of(module).starts_with(xml_prologue))
        flow->l4.tcp.soap_xml_seen = 1;
}

void quon_register_soap_dissector(quon_module *module) {
    quon_add_dissector("SOAP", module, quon_search_soap,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SOAP);
    // Outside HTTP the payload must open as text (the walk runs only before HTTP is known).
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_first_byte_range({}, 0x20, 0x7E, QUON_GATE_EXCLUDE),
                              {'\t', '\r', '\n', 0xEF, 0xFE, 0xFF}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SOAP, &gate);
}

} // extern "C"
