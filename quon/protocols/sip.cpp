// SIP over UDP and TCP.
//
// A flow is SIP when a payload of at least 30 bytes starts with a request
// line ("INVITE sip", "BYE sip", "OPTIONS tel", ...) or a status line
// ("SIP/2.0"), compared without case, and the line is shorter than the
// payload. Two kinds of small payloads need care:
// - some clients send the five bytes "hello" (exactly, in lower case) as a
//   keep-alive on an otherwise quiet registration;
// - some carry the messages behind a 4-byte frame header whose big-endian
//   word at offset 2 is the length of what follows. The printable test and
//   the keep-alive test look behind such a header; the request lines are
//   still matched from the payload's first byte.
// A flow that shows none of this in its first seven payload packets is not
// SIP.
//
// On the classifying packet the values of the first "From:" and "To:" lines
// are kept (heap copies in the flow's SIP member), and from each the
// subscriber identity (IMSI) when the URI's user part is 14 or 15 digits:
// "<sip:001010123456789@ims.example>".

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <span>
#include <string_view>

namespace {

using std::string_view;

// Payload packets after which the flow is no longer taken for SIP.
constexpr uint16_t max_payload_packets = 7;
// The shortest message looked at; shorter ones wait.
constexpr size_t min_message_length = 30;
constexpr string_view keep_alive = "hello";

// Request and status lines by the payload's first letter, tried in order.
constexpr string_view lines_a[] = {"Ack sip", "Ack tel"};
constexpr string_view lines_b[] = {"Bye sip"};
constexpr string_view lines_c[] = {"Cancel sip", "Cancel tel"};
constexpr string_view lines_i[] = {"Invite sip", "Info sip"};
constexpr string_view lines_m[] = {"Message sip"};
constexpr string_view lines_n[] = {"Notify sip"};
constexpr string_view lines_o[] = {"Options sip", "Options tel"};
constexpr string_view lines_p[] = {"Publish sip", "Prack sip"};
constexpr string_view lines_r[] = {"Register sip", "Refer sip"};
constexpr string_view lines_s[] = {"Subscribe sip", "SIP/2.0"};

std::span<const string_view> lines_for(uint8_t first) {
    switch (first | 0x20) {
    case 'a': return lines_a;
    case 'b': return lines_b;
    case 'c': return lines_c;
    case 'i': return lines_i;
    case 'm': return lines_m;
    case 'n': return lines_n;
    case 'o': return lines_o;
    case 'p': return lines_p;
    case 'r': return lines_r;
    case 's': return lines_s;
    default: return {};
    }
}

bool starts_with_sip_line(const quon::packet_reader &payload) {
    for (string_view line : lines_for(payload.u8(0)))
        if (line.size() < payload.size() && payload.starts_with_nocase(line))
            return true;
    return false;
}

using quon::is_printable;

// The view behind a 4-byte frame header when the header's length word says
// exactly what follows, else the whole payload.
quon::packet_reader message_view(const quon::packet_reader &payload) {
    const uint64_t framed_length = uint64_t{payload.be16(2)} + 4;
    if (!payload.truncated() && framed_length == payload.size())
        return payload.from(4);
    return payload;
}

// The IMSI of a From or To value: the user part of "<sip:USER@" when it is
// 14 or 15 decimal digits. `out` is left alone otherwise.
void copy_imsi(string_view value, char (&out)[16]) {
    constexpr string_view opening = "<sip:";
    const size_t start = value.find(opening);
    if (start == string_view::npos)
        return;
    const size_t user = start + opening.size();
    const size_t at = value.find('@', user);
    if (at == string_view::npos)
        return;
    const string_view digits = value.substr(user, at - user);
    if (digits.size() < 14 || digits.size() > 15)
        return;
    for (char c : digits)
        if (c < '0' || c > '9')
            return;
    digits.copy(out, digits.size());
    out[digits.size()] = '\0';
}

// The value after a header name, trimmed of blanks.
string_view header_value(const quon_text_slice &line, size_t name_length) {
    int length = static_cast<int>(line.len - name_length);
    const char *start = quon_trim_counted(line.ptr + name_length, &length);
    return start ? string_view(start, static_cast<size_t>(length)) : string_view();
}

struct header_knobs {
    bool text;
    bool imsi;
};

// Fills one side (From or To) from its first line. The text is kept only
// while the member has none, so a later classifying packet never replaces
// (or leaks) the first one.
void take_header(string_view value, header_knobs knobs, char *&text, char (&imsi)[16]) {
    if (knobs.text && !text)
        text = quon_dup_counted(value.data(), value.size());
    if (knobs.imsi && imsi[0] == '\0')
        copy_imsi(value, imsi);
}

void extract_headers(quon_module *module, quon_flow *flow) {
    const quon_config &config = module->config;
    const header_knobs from_knobs{config.sip_from != 0, config.sip_from_imsi != 0};
    const header_knobs to_knobs{config.sip_to != 0, config.sip_to_imsi != 0};
    if (!from_knobs.text && !from_knobs.imsi && !to_knobs.text && !to_knobs.imsi)
        return;
    // The member shares the union with other protocols' heap data: write it
    // only when it is free or already SIP's.
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE &&
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_SIP)
        return;
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_SIP;

    quon_packet_view &packet = quon::packet_of(module);
    if (!packet.lines_parsed)
        quon_parse_packet_lines(module, flow);
    quon_sip_metadata &sip = flow->protocol_data.sip;
    bool from_seen = false;
    bool to_seen = false;
    for (uint32_t i = 0; i < packet.line_count && i < quon_max_payload_lines; i++) {
        const quon_text_slice &line = packet.lines[i];
        if (!line.ptr)
            continue;
        const string_view text(line.ptr, line.len);
        if (!from_seen && text.size() > 4 && text.starts_with("From:")) {
            from_seen = true;
            take_header(header_value(line, 5), from_knobs, sip.from, sip.from_imsi);
        } else if (!to_seen && text.size() > 2 && text.starts_with("To:")) {
            to_seen = true;
            take_header(header_value(line, 3), to_knobs, sip.to, sip.to_imsi);
        }
    }
}

} // namespace

extern "C" {

void quon_search_sip(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->payload_packets > max_payload_packets) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() <= 4)
        return;
    const quon::packet_reader message = message_view(payload);
    if (!is_printable(message.u8(0))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (message.size() == keep_alive.size()) {
        if (message.starts_with(keep_alive)) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_SIP, 0, QUON_CONFIDENCE_DPI);
            extract_headers(module, flow);
        }
        return;
    }
    if (message.size() < min_message_length || !starts_with_sip_line(payload))
        return;
    quon_set_flow_protocol(module, flow, QUON_PROTO_SIP, 0, QUON_CONFIDENCE_DPI);
    extract_headers(module, flow);
}

void quon_register_sip_dissector(quon_module *module) {
    quon_add_dissector("SIP", module, quon_search_sip,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SIP);
}

} // extern "C"
