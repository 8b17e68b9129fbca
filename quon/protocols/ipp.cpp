// IPP, the Internet Printing Protocol: binary requests POSTed over HTTP
// with the content type application/ipp, usually to port 631.
//
// It runs as one of HTTP's sub-protocols: a flow already HTTP whose request
// is a POST to a resource under "/ipp/" (in any case, as printers spell it
// variously), or a POST whose body is "application/ipp" (CUPS clients post
// to "/" and "/printers/<name>"), is IPP over HTTP. The HTTP record keeps
// the request URL as the Host value followed by the request target, so the
// resource is read from the target's first '/' on (after the authority of
// an absolute target).

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <cstring>
#include <string_view>

namespace {

using std::string_view;

constexpr string_view ipp_resource = "/ipp/";
constexpr string_view ipp_media_type = "application/ipp";

using quon::starts_with_nocase;

// The request's content type is IPP's media type (parameters cut off).
bool posts_ipp(quon_module *module, quon_flow *flow) {
    quon_parse_packet_lines(module, flow);
    const quon_text_slice &content = quon::packet_of(module).content_line;
    const string_view value = content.ptr ? string_view(content.ptr, content.len) : string_view();
    return value.size() == ipp_media_type.size() && starts_with_nocase(value, ipp_media_type);
}

// The request target's path within the recorded URL.
string_view resource_of(const char *url) {
    string_view rest(url);
    if (starts_with_nocase(rest, "http://"))
        rest.remove_prefix(std::strlen("http://"));
    const size_t slash = rest.find('/');
    return slash == string_view::npos ? string_view() : rest.substr(slash);
}

} // namespace

extern "C" {

void quon_search_ipp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_http_metadata &http = flow->http;
    if (flow->app_protocol == QUON_PROTO_HTTP && http.method == QUON_HTTP_METHOD_POST &&
        http.url) {
        const string_view resource = resource_of(http.url);
        if ((resource.size() > 4 && starts_with_nocase(resource, ipp_resource)) ||
            posts_ipp(module, flow)) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_IPP, QUON_PROTO_HTTP,
                                   QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ipp_dissector(quon_module *module) {
    quon_add_dissector("IPP", module, quon_search_ipp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_IPP);
}

} // extern "C"
