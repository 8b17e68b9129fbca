// MPEG-DASH, adaptive streaming over HTTP: a manifest lists the media in
// segments of a few seconds that the player fetches one request at a time.
//
// The dissector looks only at HTTP flows (it also runs as one of HTTP's
// sub-protocols): a request for an MP4 segment (".mp4", ".m4s"), an RTSP
// request line, a "Content-Type: video/mp4" header or a "DASH..." header
// line marks the flow.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

// Payload packets a flow that is not HTTP yet may carry before it is
// excluded.
constexpr uint16_t patient_packets = 2;

std::string_view line_text(const quon_text_slice &line) {
    return line.ptr ? std::string_view(line.ptr, line.len) : std::string_view();
}

quon::packet_reader reader_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// `text` is longer than `shortest` and ends with `suffix`, without case.
bool ends_with_nocase(std::string_view text, size_t shortest, std::string_view suffix) {
    return text.size() > shortest && quon::ends_with_nocase(text, suffix);
}

bool segment_request(std::string_view first_line) {
    return ends_with_nocase(first_line, 7, "RTSP/1.0") ||
           ends_with_nocase(first_line, 12, ".mp4 HTTP/1.1") ||
           ends_with_nocase(first_line, 12, ".m4s HTTP/1.1");
}

bool dash_header(std::string_view line) {
    const quon::packet_reader text = reader_of(line);
    if (line.size() > 12 && text.starts_with_nocase("Content-Type:") &&
        ends_with_nocase(line, 0, "video/mp4"))
        return true;
    return line.size() >= 4 && text.starts_with_nocase("DASH");
}

} // namespace

extern "C" {

void quon_search_mpegdash_http(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->app_protocol != QUON_PROTO_HTTP && flow->master_protocol != QUON_PROTO_HTTP) {
        if (flow->payload_packets > patient_packets)
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_packet_view &packet = quon::packet_of(module);
    if (!packet.lines_parsed)
        quon_parse_packet_lines(module, flow);
    if (packet.line_count > 0) {
        bool found = segment_request(line_text(packet.lines[0]));
        for (uint16_t i = 0; !found && i < packet.line_count && i < quon_max_payload_lines; i++) {
            const std::string_view line = line_text(packet.lines[i]);
            if (line.empty())
                break;
            found = dash_header(line);
        }
        if (found) {
            quon_set_flow_app_protocol(module, flow, QUON_PROTO_MPEGDASH, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_mpegdash_dissector(quon_module *module) {
    quon_add_dissector("MpegDash", module, quon_search_mpegdash_http,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MPEGDASH);
}

} // extern "C"
