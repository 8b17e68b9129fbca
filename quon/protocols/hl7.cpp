// HL7, health-care messages. Version 2 messages travel over MLLP, a TCP
// framing of one start byte (0B) before the message and 1C 0D after it;
// every message opens with its MSH segment, whose first field after the
// segment name declares the field separator and the encoding characters:
// "MSH|^~\&|" right after the start byte. Over HTTP the messages (v2, v3,
// FHIR, CDA) are announced by their media type in the Content-Type.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/header_lines.h"

#include <string_view>

namespace {

constexpr std::string_view segment_start = "MSH|^~\\&|";
constexpr size_t min_message_length = 101;

constexpr std::string_view media_types[] = {
    "x-application/hl7-v2+er7", "x-application/hl7-v2+xml", "x-application/hl7-v3+xml",
    "x-application/fhir+xml",   "x-application/fhir+json",  "x-application/xml+cda",
};

bool names_hl7(std::string_view content_type) {
    for (const std::string_view type : media_types)
        if (quon::ends_with_nocase(content_type, type))
            return true;
    return false;
}

} // namespace

extern "C" {

void quon_search_hl7(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (quon::is_http(flow)) {
        const quon_packet_view &packet = quon::lines_of(module, flow);
        if (names_hl7(quon::line_text(packet.content_line)))
            quon_set_flow_protocol(module, flow, QUON_PROTO_HL7, QUON_PROTO_HTTP,
                                   QUON_CONFIDENCE_DPI);
        return;
    }
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_message_length && payload.matches(1, segment_start)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_HL7, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_hl7_dissector(quon_module *module) {
    quon_add_dissector("HL7", module, quon_search_hl7,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_HL7);
}

} // extern "C"
