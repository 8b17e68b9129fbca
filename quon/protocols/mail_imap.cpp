// IMAP over TCP.
//
// Every IMAP line is a tag ("a1", "A0002", or "*" for untagged server
// data) and a blank, then a command or a status ("a1 LOGIN ...",
// "* OK ...", "* 3 EXISTS": untagged data may put a message number before
// its keyword). The dissector counts the lines whose keyword it knows, in
// bits 0-2 of the flow's mail state, and classifies the flow at an odd
// count (3, 5 or 7) once a LOGIN named the user, or at the count's top of
// 7. A flow that shows nothing it knows, or a payload that does not end in
// CR LF, is not IMAP; in between it waits, for at most 7 payload packets.
//
// LOGIN carries the user and the password in clear: the user is kept, of
// the password only the fact. AUTHENTICATE starts a SASL login, which goes
// on in clear text: it is a counted line, and the PLAIN mechanism's
// response ("authzid NUL authcid NUL password" in base64, on the command
// line or on a line of its own after the server's "+") names the user.
// STARTTLS answered by OK makes the flow IMAPS and hands it to the TLS
// dissector (a NO cancels the request).

#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/mail.h"

#include <string_view>

namespace {

using quon::packet_reader;
using std::string_view;
namespace mail = quon::mail;

constexpr uint8_t count_mask = 0x07;
constexpr uint16_t max_payload_packets = 7;
// A tag has 1 to 19 characters; a message number ends within the first 20.
constexpr size_t max_tag_length = 19;
constexpr size_t max_number_end = 20;
// LOGIN's arguments are read from at most this many bytes.
constexpr size_t max_login_bytes = 255;

uint8_t &imap_state(quon_flow *flow) { return flow->l4.tcp.mail_state; }
uint8_t line_count(quon_flow *flow) { return imap_state(flow) & count_mask; }

void count_step(quon_flow *flow) {
    if (line_count(flow) != count_mask)
        imap_state(flow)++;
}

void exclude(quon_module *module, quon_flow *flow) {
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_IMAP);
}

// Wait while a recognised exchange may still go on, else give up.
void wait_rule(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    if (mail::ends_with_crlf(payload) && flow->payload_packets <= max_payload_packets &&
        line_count(flow) != 0)
        return;
    exclude(module, flow);
}

constexpr bool is_tag_char(uint8_t c) {
    return quon::is_ascii_alnum(c) || c == '*' || c == '.';
}
using quon::is_digit;

// Where the keyword starts, behind the tag and a message number; npos when
// the line has no such shape.
size_t keyword_position(const packet_reader &payload) {
    size_t i = 0;
    while (i < payload.size() && i < max_tag_length && is_tag_char(payload.u8(i)))
        i++;
    if (i == 0 || payload.u8(i) != ' ' || payload.truncated())
        return packet_reader::npos;
    i++;
    if (is_digit(payload.u8(i))) {
        while (i < max_number_end && is_digit(payload.u8(i)))
            i++;
        if (i >= max_number_end || payload.u8(i) != ' ')
            return packet_reader::npos;
        i++;
    }
    if (payload.truncated() || i >= payload.size())
        return packet_reader::npos;
    return i;
}

constexpr bool is_login_separator(uint8_t c) {
    return c == ' ' || c == '"' || c == '\r' || c == '\n';
}

// The user and the fact of a password from LOGIN's arguments, read in
// place: the password is never copied.
void read_login(quon_module *module, quon_flow *flow, const packet_reader &arguments) {
    const string_view text = arguments.first(max_login_bytes).text();
    string_view tokens[2];
    size_t found = 0;
    size_t i = 0;
    while (found < 2 && i < text.size()) {
        while (i < text.size() && is_login_separator(static_cast<uint8_t>(text[i])))
            i++;
        const size_t start = i;
        while (i < text.size() && !is_login_separator(static_cast<uint8_t>(text[i])))
            i++;
        if (i > start)
            tokens[found++] = text.substr(start, i - start);
    }
    if (found == 0)
        return;
    quon_mail_credentials &credentials = mail::credentials(flow);
    mail::set_user(credentials, tokens[0]);
    mail::raise_username(module, flow, "IMAP ", credentials.user);
    if (found == 2) {
        credentials.password_seen = 1;
        quon_hide_tracked_packet(flow);
    }
}

// AUTHENTICATE's arguments: the PLAIN mechanism's initial response names
// the user; PLAIN alone waits for the response line.
void read_authenticate(quon_module *module, quon_flow *flow, const packet_reader &arguments) {
    if (!arguments.starts_with_nocase("PLAIN"))
        return;
    if (arguments.size() > 8 && arguments.u8(5) == ' ') {
        quon_mail_credentials &credentials = mail::credentials(flow);
        if (mail::read_plain_response(flow, credentials, arguments.from(6).text()))
            mail::raise_username(module, flow, "IMAP ", credentials.user);
    } else if (arguments.u8(5) == '\r') {
        imap_state(flow) |= quon_imap_plain_pending;
    }
}

// The client's line after AUTHENTICATE PLAIN: its base64 response.
void read_plain_line(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    imap_state(flow) &= static_cast<uint8_t>(~quon_imap_plain_pending);
    quon_mail_credentials &credentials = mail::credentials(flow);
    if (mail::read_plain_response(flow, credentials, payload.text()))
        mail::raise_username(module, flow, "IMAP ", credentials.user);
}

enum class outcome : uint8_t { none, counted, done };

// The keyword tests at `d`.
outcome test_keywords(quon_module *module, quon_flow *flow, const packet_reader &payload,
                      size_t d) {
    auto at = [&payload, d](string_view keyword) { return mail::keyword_at(payload, d, keyword); };
    if (at("OK ")) {
        count_step(flow);
        if (imap_state(flow) & quon_mail_starttls_requested) {
            mail::upgrade_to_tls(module, flow, QUON_PROTO_IMAPS,
                                 module->config.imap_tls_dissection != 0);
            return outcome::done;
        }
    } else if (at("UID")) {
        count_step(flow);
    } else if (at("NO ")) {
        count_step(flow);
        imap_state(flow) &= static_cast<uint8_t>(~quon_mail_starttls_requested);
    } else if (at("CAPABILITY")) {
        count_step(flow);
    } else if (at("STARTTLS")) {
        count_step(flow);
        imap_state(flow) |= quon_mail_starttls_requested;
    } else if (at("LOGIN")) {
        read_login(module, flow, payload.from(d + 5));
        count_step(flow);
    } else if (at("FETCH") || at("FLAGS") || at("CHECK") || at("STORE")) {
        count_step(flow);
    } else if (at("AUTHENTICATE")) {
        read_authenticate(module, flow, payload.from(d + 13));
        count_step(flow);
    } else if (at("NAMESPACE") || at("LSUB") || at("LIST") || at("NOOP") || at("IDLE")) {
        count_step(flow);
    } else if (at("SELECT") || at("EXISTS") || at("APPEND")) {
        if (line_count(flow) == count_mask) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_IMAP, 0, QUON_CONFIDENCE_DPI);
            return outcome::done;
        }
        count_step(flow);
    } else {
        return outcome::none;
    }
    return outcome::counted;
}

// After a recognised line: an odd count classifies once the user is known
// (or at the top), anything else waits.
void decide(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    const uint8_t count = line_count(flow);
    if (count == 3 || count == 5 || count == 7) {
        if (mail::credentials(flow).user[0] != '\0' || count == count_mask)
            quon_set_flow_protocol(module, flow, QUON_PROTO_IMAP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    wait_rule(module, flow, payload);
}

} // namespace

extern "C" {

void quon_search_mail_imap_tcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const packet_reader payload = quon::payload_of(module);
    if (payload.size() < 4) {
        if (payload.size() < 2)
            exclude(module, flow);
        else
            wait_rule(module, flow, payload);
        return;
    }
    if (!mail::ends_with_crlf(payload)) {
        exclude(module, flow);
        return;
    }
    // The response line of AUTHENTICATE PLAIN (the server's "+ " first).
    if ((imap_state(flow) & quon_imap_plain_pending) && !payload.starts_with("+") &&
        !payload.starts_with("*") && keyword_position(payload) == packet_reader::npos) {
        read_plain_line(module, flow, payload);
        wait_rule(module, flow, payload);
        return;
    }
    if (payload.size() == 6 && payload.starts_with_nocase("DONE")) {
        count_step(flow);
        if (line_count(flow) == count_mask) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_IMAP, 0, QUON_CONFIDENCE_DPI);
            return;
        }
        decide(module, flow, payload);
        return;
    }
    size_t d = 0;
    if (line_count(flow) <= 4) {
        d = keyword_position(payload);
        if (d == packet_reader::npos) {
            wait_rule(module, flow, payload);
            return;
        }
    }
    switch (test_keywords(module, flow, payload, d)) {
    case outcome::done: return;
    case outcome::none: wait_rule(module, flow, payload); return;
    case outcome::counted: decide(module, flow, payload); return;
    }
}

void quon_register_mail_imap_dissector(quon_module *module) {
    quon_add_dissector("MAIL_IMAP", module, quon_search_mail_imap_tcp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_IMAP);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 2, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_IMAP, &gate);
}

} // extern "C"
