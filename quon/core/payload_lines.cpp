// The CR LF line split of text payloads and the named header slots that
// line-based dissectors (HTTP, SSDP, RTSP, SIP and their kin) read. The
// split runs at most once per packet, whichever dissector asks first.

#include "quon/core/packet.h"

#include <cstring>
#include <span>
#include <string_view>

namespace {

using slot_pointer = quon_text_slice quon_packet_view::*;

struct header_name {
    std::string_view name; // with its colon
    slot_pointer slot;
};

// Header names by first letter, tried in this order; the first that is
// shorter than the line and starts it (without case) fills its slot.
constexpr header_name names_a[] = {{"Accept:", &quon_packet_view::accept_line},
                                   {"Authorization:", &quon_packet_view::authorization_line}};
constexpr header_name names_b[] = {{"BOOTID.UPNP.ORG:", &quon_packet_view::bootid_line}};
constexpr header_name names_c[] = {
    {"Content-Disposition:", &quon_packet_view::content_disposition_line},
    {"Content-type:", &quon_packet_view::content_line},
    {"CACHE-CONTROL:", &quon_packet_view::cache_control_line}};
constexpr header_name names_h[] = {{"Host:", &quon_packet_view::host_line}};
constexpr header_name names_l[] = {{"LOCATION:", &quon_packet_view::location_line}};
constexpr header_name names_m[] = {{"MAN:", &quon_packet_view::man_line},
                                   {"MX:", &quon_packet_view::mx_line}};
constexpr header_name names_n[] = {{"NT:", &quon_packet_view::nt_line},
                                   {"NTS:", &quon_packet_view::nts_line}};
constexpr header_name names_o[] = {{"Origin:", &quon_packet_view::origin_line}};
constexpr header_name names_r[] = {{"Referer:", &quon_packet_view::referer_line}};
constexpr header_name names_s[] = {
    {"Server:", &quon_packet_view::server_line},
    {"SECURELOCATION.UPNP.ORG:", &quon_packet_view::securelocation_line},
    {"ST:", &quon_packet_view::st_line}};
constexpr header_name names_u[] = {{"User-agent:", &quon_packet_view::user_agent_line},
                                   {"Upgrade:", &quon_packet_view::upgrade_line},
                                   {"USN:", &quon_packet_view::usn_line}};
constexpr header_name names_x[] = {{"X-Forwarded-For:", &quon_packet_view::forwarded_line}};

std::span<const header_name> names_for(char first) {
    switch (first | 0x20) {
    case 'a': return names_a;
    case 'b': return names_b;
    case 'c': return names_c;
    case 'h': return names_h;
    case 'l': return names_l;
    case 'm': return names_m;
    case 'n': return names_n;
    case 'o': return names_o;
    case 'r': return names_r;
    case 's': return names_s;
    case 'u': return names_u;
    case 'x': return names_x;
    default: return {};
    }
}

constexpr slot_pointer all_slots[] = {
    &quon_packet_view::host_line,          &quon_packet_view::forwarded_line,
    &quon_packet_view::referer_line,       &quon_packet_view::content_line,
    &quon_packet_view::content_disposition_line, &quon_packet_view::accept_line,
    &quon_packet_view::authorization_line, &quon_packet_view::user_agent_line,
    &quon_packet_view::url_line,           &quon_packet_view::origin_line,
    &quon_packet_view::server_line,        &quon_packet_view::method_line,
    &quon_packet_view::upgrade_line,       &quon_packet_view::response_status_line,
    &quon_packet_view::bootid_line,        &quon_packet_view::usn_line,
    &quon_packet_view::cache_control_line, &quon_packet_view::location_line,
    &quon_packet_view::securelocation_line, &quon_packet_view::nt_line,
    &quon_packet_view::nts_line,           &quon_packet_view::man_line,
    &quon_packet_view::mx_line,            &quon_packet_view::st_line,
};

// Blanks (spaces only) off both ends; an empty result is the empty slot.
quon_text_slice trimmed(std::string_view value) {
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
    if (value.empty())
        return {nullptr, 0};
    return {value.data(), static_cast<uint16_t>(value.size())};
}

// The media type alone: parameters after ';' and a stray CR go.
void cut_content_type(quon_text_slice &content) {
    if (!content.ptr || content.len == 0)
        return;
    std::string_view value(content.ptr, content.len);
    value = value.substr(0, value.find(';'));
    value = value.substr(0, value.find('\r'));
    content.len = static_cast<uint16_t>(value.size());
}

// The HTTP record learns from the split that the flow carries CR LF lines.
void note_crlf_seen(quon_flow *flow) { flow->http.flags |= quon_http_crlf_seen; }

// An HTTP request still unanswered more than 3 s after the handshake: a
// client that trickles its header block to hold the server's connection.
void check_slow_request(quon_module *module, quon_flow *flow) {
    constexpr uint64_t slow_ms = 3000;
    if (flow->l4_protocol != quon_ip_tcp)
        return;
    const quon_tcp_state &tcp = flow->l4.tcp;
    if (tcp.syn_time_ms == 0 || tcp.first_ack_time_ms == 0)
        return;
    if (flow->app_protocol != QUON_PROTO_HTTP && flow->master_protocol != QUON_PROTO_HTTP)
        return;
    if (flow->http.method == 0 || flow->http.response_code != 0)
        return;
    const uint64_t now = quon::packet_of(module).time_ms;
    if (now < tcp.first_ack_time_ms || now - tcp.first_ack_time_ms <= slow_ms ||
        quon_has_risk(flow, QUON_SLOW_DOS))
        return;
    char note[64];
    quon_bounded_format(note, sizeof note, "Slow HTTP Req. (Slowloris): %.1f sec",
                        static_cast<double>(now - tcp.first_ack_time_ms) / 1000.0);
    quon_raise_risk(module, flow, QUON_SLOW_DOS, note);
}

} // namespace

void quon_clear_header_slots(quon_packet_view *view) {
    for (slot_pointer slot : all_slots)
        view->*slot = {nullptr, 0};
}

extern "C" {

void quon_classify_header_line(quon_module *module) {
    if (!module)
        return;
    quon_packet_view &view = quon::packet_of(module);
    if (view.line_count >= quon_max_payload_lines)
        return;
    const quon_text_slice &line_slice = view.lines[view.line_count];
    if (!line_slice.ptr || line_slice.len == 0)
        return;
    const std::string_view line(line_slice.ptr, line_slice.len);
    const quon::packet_reader bytes(reinterpret_cast<const uint8_t *>(line.data()), line.size());

    if (view.line_count == 0) {
        // "HTTP/1.x NNN reason": the status from its first digit on.
        if (line.size() > 12 && bytes.starts_with_nocase("HTTP/1.") && line[9] >= '1' &&
            line[9] <= '5') {
            view.response_status_line = {line.data() + 9, static_cast<uint16_t>(line.size() - 9)};
            return;
        }
        if (line.find(':') == std::string_view::npos)
            return;
    }

    for (const header_name &header : names_for(line.front())) {
        if (header.name.size() < line.size() && bytes.starts_with_nocase(header.name)) {
            view.*header.slot = trimmed(line.substr(header.name.size()));
            break;
        }
    }
    cut_content_type(view.content_line);
}

void quon_parse_packet_lines(quon_module *module, quon_flow *flow) {
    if (!module)
        return;
    quon_packet_view &view = quon::packet_of(module);
    const uint16_t length = view.payload_length;
    if (!view.payload || length < 3 || view.lines_parsed)
        return;
    if (flow)
        check_slow_request(module, flow);

    quon_clear_header_slots(&view);
    view.line_count = 0;
    view.lines_parsed = 1;
    view.empty_line_seen = 0;
    view.header_end = 0;
    const quon::packet_reader payload = quon::payload_of(view);
    const char *text = reinterpret_cast<const char *>(view.payload);
    size_t start = 0;
    view.lines[0] = {text, 0};

    constexpr uint16_t last_line = quon_max_payload_lines - 1;
    // A CR LF that ends the payload ends the last line like any other: a
    // segment cut right after "Host: x\r\n" must not leave the CR LF in
    // the value.
    for (size_t i = 0; i + 1 < length;) {
        // Straight to the next CR: most of a binary payload has none.
        i = payload.find('\r', i);
        if (i == quon::packet_reader::npos || i + 1 >= length)
            break;
        if (!payload.matches(i, "\r\n")) {
            i++;
            continue;
        }
        if (flow)
            note_crlf_seen(flow);
        // An empty line follows: keep the first body bytes after it.
        if (flow && payload.matches(i + 2, "\r\n")) {
            const quon::packet_reader body = payload.from(i + 4).first(sizeof flow->body_preview);
            body.copy(0, flow->body_preview, body.size());
            flow->body_preview_length = static_cast<uint8_t>(body.size());
        }
        view.lines[view.line_count].len = static_cast<uint16_t>(i - start);
        quon_classify_header_line(module);
        if (view.lines[view.line_count].len == 0 && !view.empty_line_seen) {
            view.empty_line_seen = 1;
            view.header_end = static_cast<uint16_t>(i);
        }
        if (view.line_count == last_line)
            return; // the rest of the payload is not split
        view.line_count++;
        start = i + 2;
        if (start == length)
            return; // no line after the payload's final CR LF
        view.lines[view.line_count] = {text + start, 0};
        i += 2;
    }

    if (view.line_count != 0) {
        view.lines[view.line_count].len = static_cast<uint16_t>(length - start);
        quon_classify_header_line(module);
        view.line_count++;
    }
}

bool quon_flow_to_broadcast(const quon_flow *flow) {
    if (!flow)
        return false;
    const uint8_t *server = flow->server_address.bytes;
    if (flow->is_ipv6)
        return server[0] == 0xFF;
    return server[3] == 0 || server[3] == 255 || (server[0] >= 224 && server[0] <= 239);
}

} // extern "C"
