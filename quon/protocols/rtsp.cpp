// RTSP (RFC 2326): requests whose first line ends with "RTSP/1.0" and
// responses whose status line starts with it. RTSP tunnelled through HTTP
// (Apple's scheme, which ffmpeg and VLC speak) shows as an HTTP exchange
// whose Accept or Content-Type is "application/x-rtsp-tunnelled"; there
// the dissector runs as HTTP's sub-protocol and keeps HTTP as the master.
// The first User-Agent seen is kept for the flow.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr std::string_view version = "RTSP/1.0";
constexpr std::string_view tunnel_type = "application/x-rtsp-tunnelled";

std::string_view view_of(const quon_text_slice &slice) {
    return slice.ptr ? std::string_view(slice.ptr, slice.len) : std::string_view();
}

using quon::ends_with_nocase;
using quon::starts_with_nocase;

bool rtsp_message(const quon_packet_view &packet) {
    const std::string_view first = view_of(packet.lines[0]);
    if (first.size() >= version.size() &&
        (ends_with_nocase(first, version) || starts_with_nocase(first, version)))
        return true;
    return ends_with_nocase(view_of(packet.accept_line), tunnel_type) ||
           ends_with_nocase(view_of(packet.content_line), tunnel_type);
}

} // namespace

extern "C" {

void quon_search_rtsp_tcp_udp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon_parse_packet_lines(module, flow);
    const quon_packet_view &packet = quon::packet_of(module);
    if (packet.line_count == 0 || !rtsp_message(packet)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_app_protocol(module, flow, QUON_PROTO_RTSP, QUON_CONFIDENCE_DPI);
    const std::string_view agent = view_of(packet.user_agent_line);
    if (!agent.empty())
        quon_set_flow_user_agent(flow, agent.data(), agent.size());
}

void quon_register_rtsp_dissector(quon_module *module) {
    quon_add_dissector("RTSP", module, quon_search_rtsp_tcp_udp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_RTSP);
}

} // extern "C"
