// POP3 over TCP.
//
// A POP3 client sends four-letter commands ("USER alice", "STAT"), and
// the server answers every one with "+OK" or "-ERR". The dissector keeps
// a bit per command seen and a count of replies modulo 4, and classifies
// the flow when more than two of them were seen, among them a reply, and
// either a password was sent or the count stands at 3. USER and PASS are
// the clear-text login: the user is kept, of the password only the fact;
// while no password was seen the flow stays watched for a few packets.
// STLS answered by +OK makes the flow POPS and hands it to the TLS
// dissector (an -ERR cancels the request).

#include "quon/protocols/dissectors.h"
#include "quon/protocols/mail.h"

#include <bit>
#include <string_view>

namespace {

using quon::packet_reader;
using std::string_view;
namespace mail = quon::mail;

constexpr uint16_t max_payload_packets = 12;
constexpr uint16_t extra_packets = 7;

// Client commands, each with its bit of the flow's command set.
struct command {
    string_view text;
    uint16_t bit;
};
constexpr uint16_t command_user = 0x0004;
constexpr uint16_t command_pass = 0x0008;
constexpr uint16_t command_stls = 0x0400;
constexpr command commands[] = {
    {"AUTH", 0x0001}, {"APOP", 0x0002}, {"USER", command_user}, {"PASS", command_pass},
    {"CAPA", 0x0010}, {"LIST", 0x0020}, {"STAT", 0x0040},      {"UIDL", 0x0080},
    {"RETR", 0x0100}, {"DELE", 0x0200}, {"STLS", command_stls},
};

quon_tcp_state &tcp(quon_flow *flow) { return flow->l4.tcp; }

void count_reply(quon_flow *flow) {
    tcp(flow).pop_reply_count = static_cast<uint8_t>((tcp(flow).pop_reply_count + 1) & 0x03);
}

// Wait while the flow may still turn out POP3, else give up.
void wait_rule(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    const bool line = payload.size() > 2 && mail::ends_with_crlf(payload);
    if (flow->payload_packets < max_payload_packets &&
        (line || tcp(flow).pop_commands != 0 || tcp(flow).pop_reply_count != 0))
        return;
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_POP3);
}

// A client command: its bit, and the login's user and password.
bool take_command(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    for (const command &c : commands) {
        if (!payload.starts_with_nocase(c.text))
            continue;
        tcp(flow).pop_commands |= c.bit;
        quon_mail_credentials &credentials = mail::credentials(flow);
        if (c.bit == command_user) {
            mail::take_user_argument(credentials, payload);
            mail::raise_username(module, flow, "", credentials.user);
        } else if (c.bit == command_pass) {
            credentials.password_seen = 1;
            quon_hide_tracked_packet(flow);
            mail::raise_password(module, flow);
        } else if (c.bit == command_stls) {
            tcp(flow).mail_state |= quon_mail_starttls_requested;
        }
        return true;
    }
    return false;
}

// Runs one payload; true once the flow was handed to TLS.
bool search(quon_module *module, quon_flow *flow) {
    const packet_reader payload = quon::payload_of(module);
    if (payload.size() <= 3) {
        wait_rule(module, flow, payload);
        return false;
    }
    if (payload.starts_with_nocase("+OK")) {
        count_reply(flow);
        if (tcp(flow).mail_state & quon_mail_starttls_requested) {
            mail::upgrade_to_tls(module, flow, QUON_PROTO_POPS,
                                 module->config.pop_tls_dissection != 0);
            return true;
        }
    } else if (payload.size() < 5) {
        wait_rule(module, flow, payload);
        return false;
    } else if (payload.starts_with_nocase("-ERR")) {
        count_reply(flow);
        tcp(flow).mail_state &= static_cast<uint8_t>(~quon_mail_starttls_requested);
    } else if (!take_command(module, flow, payload)) {
        wait_rule(module, flow, payload);
        return false;
    }

    const quon_tcp_state &state = tcp(flow);
    const bool password_seen = mail::credentials(flow).password_seen != 0;
    const int seen = std::popcount(state.pop_commands) + state.pop_reply_count;
    if (mail::ends_with_crlf(payload) && seen > 2 && state.pop_reply_count != 0 &&
        (password_seen || state.pop_reply_count == 3)) {
        if (flow->app_protocol != QUON_PROTO_POP3)
            quon_set_flow_protocol(module, flow, QUON_PROTO_POP3, 0, QUON_CONFIDENCE_DPI);
        if (!password_seen && flow->extra_dissection != quon_search_pop_again) {
            flow->extra_dissection = quon_search_pop_again;
            flow->extra_packet_budget = extra_packets;
        }
        return false;
    }
    wait_rule(module, flow, payload);
    return false;
}

} // namespace

extern "C" {

void quon_search_mail_pop_tcp(quon_module *module, quon_flow *flow) {
    if (module && flow)
        search(module, flow);
}

int quon_search_pop_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    // Acknowledgements without data say nothing.
    if (quon::packet_of(module).payload_length == 0)
        return 1;
    if (search(module, flow))
        return 1; // the TLS dissector's callback follows the flow now
    return mail::credentials(flow).password_seen ? 0 : 1;
}

void quon_register_mail_pop_dissector(quon_module *module) {
    quon_add_dissector("MAIL_POP", module, quon_search_mail_pop_tcp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_POP3);
}

} // extern "C"
