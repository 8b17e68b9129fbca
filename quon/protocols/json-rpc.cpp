// JSON-RPC: remote procedure calls written as JSON objects that carry a
// "jsonrpc" member (version 2.0), sent as they are over TCP or posted over
// HTTP.
//
// On a plain TCP flow a payload must open an object and name the member
// within it. On an HTTP flow the request's Content-Type decides; a request
// of another type is left alone, since the next exchange of the same
// connection may still be a call.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr std::string_view member = "\"jsonrpc\":";
constexpr std::string_view media_type = "application/json-rpc";
// Shorter objects cannot hold a call.
constexpr size_t min_object_length = 31;

bool is_http(const quon_flow *flow) {
    return flow->app_protocol == QUON_PROTO_HTTP || flow->master_protocol == QUON_PROTO_HTTP;
}

using quon::ends_with_nocase;

} // namespace

extern "C" {

void quon_search_json_rpc(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_http(flow)) {
        quon_packet_view &packet = quon::packet_of(module);
        if (!packet.lines_parsed)
            quon_parse_packet_lines(module, flow);
        const quon_text_slice &content_type = packet.content_line;
        const std::string_view value =
            content_type.ptr ? std::string_view(content_type.ptr, content_type.len)
                             : std::string_view();
        if (ends_with_nocase(value, media_type))
            quon_set_flow_protocol(module, flow, QUON_PROTO_JSON_RPC, QUON_PROTO_HTTP,
                                   QUON_CONFIDENCE_DPI);
        return;
    }
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_object_length && payload.starts_with("{") &&
        payload.find(member) != quon::packet_reader::npos) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_JSON_RPC, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_json_rpc_dissector(quon_module *module) {
    quon_add_dissector("JSON-RPC", module, quon_search_json_rpc,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_JSON_RPC);
}

} // extern "C"
