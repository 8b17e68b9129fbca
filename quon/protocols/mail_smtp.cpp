// SMTP over TCP.
//
// The dissector reads every CR LF line of a payload and keeps a bit for
// each reply code (220, 250, 235, 334, 354) and command (HELO or EHLO,
// MAIL, RCPT, AUTH LOGIN, AUTH PLAIN, STARTTLS, DATA, NOOP, RSET) it met;
// three different bits make the flow SMTP. The server's 220 greeting names
// its host ("220 mx.example.org ESMTP ..."), which becomes the flow's host
// name and may name a mail service.
//
// After classification the flow stays watched for the login: AUTH PLAIN
// carries "authzid NUL authcid NUL password" in base64 on its line or, after
// the server's 334, on the client's next line (curl's form), AUTH
// LOGIN sends the user and then the password as base64 lines of their
// own. The user is kept, of the password only the fact. STARTTLS answered
// by 220 makes the flow SMTPS (or keeps the mail service the greeting
// named, over SMTPS) and hands it to the TLS dissector.

#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/mail.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace {

using quon::packet_reader;
using std::string_view;
namespace mail = quon::mail;

// Bits of quon_tcp_state::smtp_seen.
constexpr uint16_t reply_220 = 0x0001;
constexpr uint16_t reply_250 = 0x0002;
constexpr uint16_t reply_235 = 0x0004;
constexpr uint16_t reply_334 = 0x0008;
constexpr uint16_t reply_354 = 0x0010;
constexpr uint16_t command_helo = 0x0020;
constexpr uint16_t command_mail = 0x0040;
constexpr uint16_t command_rcpt = 0x0080;
constexpr uint16_t command_auth_login = 0x0100;
constexpr uint16_t command_starttls = 0x0200;
constexpr uint16_t command_data = 0x0400;
constexpr uint16_t command_noop = 0x0800;
constexpr uint16_t command_rset = 0x1000;
constexpr uint16_t command_auth_plain = 0x4000;

constexpr uint16_t max_payload_packets = 12;
constexpr uint16_t extra_packets = 12;
// Payloads of more lines than this are not read line by line.
constexpr uint16_t max_lines = 63;
// The most base64 characters decoded of an AUTH LOGIN user line.
constexpr size_t max_login_text = 47;

struct reply {
    string_view code;
    uint16_t bit;
};
constexpr reply replies[] = {
    {"220", reply_220}, {"250", reply_250}, {"235", reply_235},
    {"334", reply_334}, {"354", reply_354},
};

struct short_command {
    string_view text;
    uint16_t bit;
};
constexpr short_command short_commands[] = {
    {"DATA", command_data}, {"NOOP", command_noop}, {"RSET", command_rset}};

quon_tcp_state &tcp(quon_flow *flow) { return flow->l4.tcp; }

using quon::starts_with_nocase;

using mail::base64_text;

// The host the 220 greeting names: from the fifth character to the first
// blank at or after the sixth, when more text follows that blank.
void take_banner_host(quon_module *module, quon_flow *flow, string_view line) {
    if (flow->host_name || line.size() < 5 || line[4] == '(')
        return;
    const size_t blank = line.find(' ', 5);
    if (blank == string_view::npos || blank + 1 >= line.size())
        return;
    const string_view host = line.substr(4, blank - 4);
    if (!quon_set_flow_host_name(flow, host.data(), host.size(),
                                 QUON_HOST_CLEAN_TEXT))
        return;
    quon_match_host_subprotocol(module, flow, QUON_PROTO_SMTP, flow->host_name,
                                static_cast<uint16_t>(std::strlen(flow->host_name)));
    if (flow->app_protocol != 0 && !flow->extra_dissection) {
        flow->extra_dissection = quon_search_smtp_again;
        flow->extra_packet_budget = extra_packets;
    }
}

// AUTH PLAIN's response, on the AUTH line or on a line of its own after
// the server's 334: "authzid NUL authcid NUL password". The user is the
// authentication identity between the two NULs.
void read_plain(quon_module *module, quon_flow *flow, string_view text) {
    quon_mail_credentials &credentials = mail::credentials(flow);
    credentials.flags &= static_cast<uint8_t>(~(quon_mail_plain_pending | quon_mail_plain_due));
    if (mail::read_plain_response(flow, credentials, text))
        mail::raise_username(module, flow, "", credentials.user);
    credentials.flags |= quon_mail_transaction_seen;
}

// "AUTH <mechanism> [initial response]".
void take_auth(quon_module *module, quon_flow *flow, string_view line) {
    quon_mail_credentials &credentials = mail::credentials(flow);
    credentials.flags |= quon_mail_auth_in_progress;
    if (line.size() == 5)
        return;
    const char mechanism = static_cast<char>(line[5] | 0x20);
    if (mechanism == 'l') {
        tcp(flow).smtp_seen |= command_auth_login;
    } else if (mechanism == 'p') {
        tcp(flow).smtp_seen |= command_auth_plain;
        if (line.size() > 11)
            read_plain(module, flow, line.substr(11));
        else
            credentials.flags |= quon_mail_plain_pending; // curl sends the response alone
    }
}

// A line of an AUTH LOGIN exchange: first the user, then the password, both
// in base64. False when the flow was given up.
bool take_login_line(quon_module *module, quon_flow *flow, string_view line) {
    quon_mail_credentials &credentials = mail::credentials(flow);
    if (credentials.user[0] == '\0') {
        // The decoded user may be longer than the record holds.
        mail::with_decoded(base64_text(line, max_login_text), [&](const packet_reader &user) {
            mail::set_user(credentials, user.text());
        });
        if (credentials.user[0] != '\0')
            mail::raise_username(module, flow, "SMTP ", credentials.user);
        return true;
    }
    if (!credentials.password_seen) {
        credentials.password_seen = 1;
        quon_hide_tracked_packet(flow);
        mail::raise_password(module, flow);
        credentials.flags |= quon_mail_transaction_seen;
        return true;
    }
    quon_release_memory(flow->host_name);
    flow->host_name = nullptr;
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_SMTP);
    return false;
}

// One line of at least 3 characters; false when the flow was given up.
bool take_line(quon_module *module, quon_flow *flow, string_view line) {
    uint16_t &seen = tcp(flow).smtp_seen;
    quon_mail_credentials &credentials = mail::credentials(flow);
    for (const reply &r : replies) {
        if (line.substr(0, 3) != r.code)
            continue;
        seen |= r.bit;
        // The server's go-ahead for AUTH PLAIN's response line.
        if (r.bit == reply_334 && (credentials.flags & quon_mail_plain_pending))
            credentials.flags |= quon_mail_plain_due;
        if (r.bit == reply_220)
            take_banner_host(module, flow, line);
        return true;
    }
    if (line.size() > 4) {
        if (starts_with_nocase(line, "HELO ") || starts_with_nocase(line, "EHLO ")) {
            seen |= command_helo;
            credentials.flags &= static_cast<uint8_t>(
                ~(quon_mail_auth_in_progress | quon_mail_plain_pending | quon_mail_plain_due));
            return true;
        }
        if (starts_with_nocase(line, "MAIL ") || starts_with_nocase(line, "RCPT ")) {
            seen |= starts_with_nocase(line, "MAIL ") ? command_mail : command_rcpt;
            credentials.flags &= static_cast<uint8_t>(
                ~(quon_mail_auth_in_progress | quon_mail_plain_pending | quon_mail_plain_due));
            credentials.flags |= quon_mail_transaction_seen;
            return true;
        }
        if (starts_with_nocase(line, "AUTH ")) {
            take_auth(module, flow, line);
            return true;
        }
    }
    if ((credentials.flags & quon_mail_plain_due) && line.size() > 3 && line[3] != ' ') {
        read_plain(module, flow, line);
        return true;
    }
    if ((credentials.flags & quon_mail_auth_in_progress) && (seen & command_auth_login) &&
        line.size() > 3 && line[3] != ' ')
        return take_login_line(module, flow, line);
    if ((line.size() >= 8 && starts_with_nocase(line, "STARTTLS")) ||
        (line.size() >= 14 && starts_with_nocase(line, "X-AnonymousTLS"))) {
        seen |= command_starttls;
        credentials.flags |= quon_mail_tls_requested;
        credentials.flags &= static_cast<uint8_t>(~quon_mail_transaction_seen);
        return true;
    }
    for (const short_command &c : short_commands)
        if (line.size() >= 4 && starts_with_nocase(line, c.text))
            seen |= c.bit;
    return true;
}

// Whether the split reached the payload's end: a payload of more lines
// than the split keeps is not read.
bool all_lines_split(const quon_packet_view &view) {
    if (view.line_count == 0 || view.line_count > max_lines)
        return false;
    const quon_text_slice &last = view.lines[view.line_count - 1];
    return last.ptr && last.ptr + last.len + 2 ==
                           reinterpret_cast<const char *>(view.payload) + view.payload_length;
}

bool callback_installed(const quon_flow *flow) { return flow->extra_dissection != nullptr; }

void give_up(quon_module *module, quon_flow *flow) {
    if (callback_installed(flow) && flow->payload_packets <= max_payload_packets)
        return;
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_SMTP);
}

void search(quon_module *module, quon_flow *flow) {
    quon_packet_view &view = quon::packet_of(module);
    const packet_reader payload = quon::payload_of(view);
    bool lines_read = false;
    if (payload.size() > 2 && mail::ends_with_crlf(payload)) {
        if (!view.lines_parsed)
            quon_parse_packet_lines(module, flow);
        if (all_lines_split(view)) {
            lines_read = true;
            for (uint16_t i = 0; i < view.line_count; i++) {
                const quon_text_slice &line = view.lines[i];
                if (line.ptr && line.len >= 3 &&
                    !take_line(module, flow, string_view(line.ptr, line.len)))
                    return;
            }
        }
    }

    const int bits = std::popcount(tcp(flow).smtp_seen);
    if (lines_read && bits >= 3) {
        if (flow->app_protocol == 0) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_SMTP, 0, QUON_CONFIDENCE_DPI);
            flow->extra_dissection = quon_search_smtp_again;
            flow->extra_packet_budget = extra_packets;
        }
        return;
    }
    if (lines_read && bits > 0) {
        if (flow->payload_packets >= max_payload_packets)
            give_up(module, flow);
        return;
    }
    if (payload.size() <= 2 || flow->payload_packets > 4) {
        give_up(module, flow);
        return;
    }
    if ((payload.size() > 3 && mail::ends_with_crlf(payload)) || payload.starts_with("220") ||
        payload.starts_with("EHLO") || callback_installed(flow))
        return;
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_SMTP);
}

// The server's 220 after STARTTLS: the flow goes on as SMTPS in TLS.
int follow_starttls(quon_module *module, quon_flow *flow) {
    const packet_reader payload = quon::payload_of(module);
    if (!module->config.smtp_tls_dissection || payload.size() <= 3 || !payload.starts_with("220"))
        return 0;
    if (flow->app_protocol != 0 && flow->app_protocol != QUON_PROTO_SMTP) {
        quon_set_flow_protocol(module, flow, flow->app_protocol, QUON_PROTO_SMTPS,
                               QUON_CONFIDENCE_DPI);
        // The TLS dissector keeps the application the greeting named.
        if (quon_tls_metadata *tls =
                quon_claim_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS))
            tls->hello_flags |= quon_tls_subclassified;
    } else {
        quon_set_flow_protocol(module, flow, QUON_PROTO_SMTPS, 0, QUON_CONFIDENCE_DPI);
    }
    quon_switch_flow_to_tls(module, flow);
    return 1;
}

} // namespace

extern "C" {

void quon_search_mail_smtp_tcp(quon_module *module, quon_flow *flow) {
    if (module && flow)
        search(module, flow);
}

int quon_search_smtp_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    // Acknowledgements without data say nothing.
    if (quon::packet_of(module).payload_length == 0)
        return 1;
    const quon_mail_credentials &credentials = mail::credentials(flow);
    if (credentials.flags & quon_mail_tls_requested)
        return follow_starttls(module, flow);
    search(module, flow);
    if (credentials.password_seen)
        return 0;
    const bool transaction_only = (credentials.flags & quon_mail_transaction_seen) &&
                                  !(credentials.flags & quon_mail_tls_requested);
    return transaction_only ? 0 : 1;
}

void quon_register_mail_smtp_dissector(quon_module *module) {
    quon_add_dissector("MAIL_SMTP", module, quon_search_mail_smtp_tcp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SMTP);
}

} // extern "C"
