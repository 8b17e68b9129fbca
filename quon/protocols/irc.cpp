// IRC over TCP. Every message is a text line ended by LF (CR LF on the
// wire; some clients add a NUL). A flow is IRC once three payloads have
// been recognised as IRC lines: a client's registration (USER, NICK,
// PASS), a server's prefixed NOTICE or PRIVMSG, a server's prefixed
// numeric reply (":irc.example.net 001 alice :Welcome ..."), capability
// negotiation (CAP, which IRCv3 clients send first), or one of the common
// commands. A payload that is no such line ends the search.
//
// Registration travels in clear text: the user name of a USER line of
// IRC's form ("USER <user> <mode> <unused> :<real name>"; FTP's and POP3's
// one-argument USER is not IRC's) and the presence of a PASS line are
// raised as clear-text credentials. The password itself is never copied.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <span>
#include <string_view>

namespace {

constexpr size_t min_line = 8;
constexpr uint8_t classifying_line = 3;
constexpr size_t max_user_name = 31;

constexpr std::string_view registration_commands[] = {"USER ", "NICK ", "PASS "};
constexpr std::string_view other_commands[] = {
    "PONG ", "HELLO ",  "YOURIP ",  "PING ",    "JOIN ",
    "MODE ", "NOTICE ", "PRIVMSG ", "VERSION ", "CAP ",
};
// Blanks that separate the four arguments of IRC's USER line.
constexpr size_t user_blanks = 3;

bool ends_line(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    return payload.u8(n - 1) == '\n' || (payload.u8(n - 1) == 0 && payload.u8(n - 2) == '\n');
}

bool starts_with_any(const quon::packet_reader &payload, std::span<const std::string_view> words) {
    for (const std::string_view word : words)
        if (payload.starts_with(word))
            return true;
    return false;
}

using quon::is_digit;

// A prefixed line whose command is a three-digit numeric reply or CAP.
bool is_prefixed_reply(const quon::packet_reader &payload) {
    const size_t blank = payload.find(std::string_view(" "));
    if (blank == payload.npos)
        return false;
    const size_t command = blank + 1;
    if (payload.matches(command, "CAP "))
        return true;
    return is_digit(payload.u8(command)) && is_digit(payload.u8(command + 1)) &&
           is_digit(payload.u8(command + 2)) && payload.u8(command + 3) == ' ' &&
           !payload.truncated();
}

bool recognised(const quon::packet_reader &payload) {
    if (payload.size() < min_line || !ends_line(payload))
        return false;
    if (starts_with_any(payload, registration_commands))
        return true;
    if (payload.u8(0) == ':' &&
        (payload.find(std::string_view("NOTICE")) != payload.npos ||
         payload.find(std::string_view("PRIVMSG")) != payload.npos || is_prefixed_reply(payload)))
        return true;
    return starts_with_any(payload, other_commands);
}

// The USER line at `user_at` has IRC's four arguments: three blanks before
// the end of the line.
bool has_irc_user_form(const quon::packet_reader &payload, size_t user_at) {
    size_t blanks = 0;
    for (size_t i = user_at; i < payload.size(); i++) {
        const uint8_t c = payload.u8(i);
        if (c == '\r' || c == '\n')
            break;
        if (c == ' ' && ++blanks == user_blanks)
            return true;
    }
    return false;
}

// The user name after "USER ", up to the first blank, CR or LF and at most
// max_user_name characters.
void raise_user_name(quon_module *module, quon_flow *flow, const quon::packet_reader &payload,
                     size_t user_at) {
    char user[max_user_name + 1];
    size_t length = 0;
    for (size_t i = user_at; i < payload.size() && length < max_user_name; i++) {
        const uint8_t c = payload.u8(i);
        if (c == ' ' || c == '\r' || c == '\n')
            break;
        user[length++] = static_cast<char>(c);
    }
    user[length] = '\0';
    char note[64];
    quon_bounded_format(note, sizeof(note), "Found IRC username (%s)", user);
    quon_raise_risk(module, flow, QUON_CLEAR_TEXT_CREDENTIALS, note);
}

} // namespace

extern "C" {

void quon_search_irc_tcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (!recognised(payload)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    constexpr std::string_view user = "USER ";
    const size_t user_at = payload.find(user);
    if (user_at != payload.npos && has_irc_user_form(payload, user_at + user.size()))
        raise_user_name(module, flow, payload, user_at + user.size());
    if (payload.starts_with("PASS ")) {
        quon_hide_tracked_packet(flow);
        quon_raise_risk(module, flow, QUON_CLEAR_TEXT_CREDENTIALS, "Found IRC password");
    }
    flow->irc_lines = static_cast<uint8_t>((flow->irc_lines + 1) & 3);
    if (flow->irc_lines == classifying_line)
        quon_set_flow_protocol(module, flow, QUON_PROTO_IRC, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_irc_dissector(quon_module *module) {
    quon_add_dissector("IRC", module, quon_search_irc_tcp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_IRC);
    // The first letters of the commands the search knows, and a prefix.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 8, QUON_GATE_EXCLUDE),
        {':', 'C', 'H', 'J', 'M', 'N', 'P', 'U', 'V', 'Y'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_IRC, &gate);
}

} // extern "C"
