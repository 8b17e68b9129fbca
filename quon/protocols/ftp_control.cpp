// FTP control connections.
//
// The client sends commands of three or four letters ("USER alice",
// "PASV", "RETR x.png"), the server answers each with a three-digit reply
// code ("331 Please specify the password."). The dissector remembers the
// direction of a recognised command and reads the next packet of the other
// side as its reply. The flow is FTP once a password was sent or a reply
// refused something (400 and above, a failed login among them): a greeting
// and a few commands alone are not enough, since many text protocols look
// alike there.
//
// USER is the clear-text login: the user is kept, of PASS only that it was
// sent. AUTH (TLS or SSL) answered by 234 or 334 makes the flow FTPS and,
// with the ftp tls_dissection knob, hands the rest of it to the TLS
// dissector. Mail's ports are left to the mail dissectors, whose commands
// and replies look the same, and a flow that has not shown FTP within
// eight payload packets of the client is given up. The login is FTP's own
// record, apart from the mail dissectors'.

#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/mail.h"

#include <string_view>

namespace {

using quon::packet_reader;
using std::string_view;
namespace mail = quon::mail;

// The client's payload packets after which a flow that has not shown FTP
// is given up; the server's replies do not count (a FEAT reply may come in
// a segment per line), but all payload packets together are bounded too.
constexpr uint32_t max_client_packets = 8;
constexpr uint32_t max_payload_packets = 48;

// The commands besides USER, PASS and AUTH, tried in this order.
constexpr string_view commands[] = {
    "ABOR", "ACCT", "ADAT", "ALLO", "APPE", "CCC",  "CDUP", "CONF", "CWD",  "DELE",
    "ENC",  "EPRT", "EPSV", "FEAT", "HELP", "HOST", "LANG", "LIST", "LPRT", "LPSV",
    "MDTM", "MIC",  "MKD",  "MLSD", "MLST", "MODE", "NLST", "NOOP", "OPTS", "PASV",
    "PBSZ", "PORT", "PROT", "PWD",  "QUIT", "REIN", "REST", "RETR", "RMD",  "RNFR",
    "RNTO", "SITE", "SIZE", "SMNT", "STAT", "STOR", "STOU", "STRU", "SYST", "TYPE",
    "XCUP", "XMKD", "XPWD", "XRCP", "XRMD", "XRSQ", "XSEM", "XSEN",
};

constexpr bool is_letter(uint8_t c) {
    return quon::ascii_lower(c) >= 'a' && quon::ascii_lower(c) <= 'z';
}

// Every command, USER, PASS and AUTH among them, opens with three letters:
// a payload that does not is no command, whatever follows.
constexpr bool three_letters_each() {
    for (const string_view command : commands)
        for (size_t i = 0; i < 3; i++)
            if (command.size() < 3 || !is_letter(static_cast<uint8_t>(command[i])))
                return false;
    return true;
}
static_assert(three_letters_each());

bool opens_with_letters(const packet_reader &payload) {
    return is_letter(payload.u8(0)) && is_letter(payload.u8(1)) && is_letter(payload.u8(2));
}

quon_tcp_state &tcp(quon_flow *flow) { return flow->l4.tcp; }

// The payload begins with `command` (without case) and either ends there
// or goes on with a separator: "USERS" is not USER.
bool is_command(const packet_reader &payload, string_view command) {
    if (!payload.starts_with_nocase(command))
        return false;
    if (payload.size() == command.size())
        return true;
    const uint8_t next = payload.u8(command.size());
    return next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

bool in_command_table(const packet_reader &payload) {
    const uint8_t first = quon::ascii_lower(payload.u8(0));
    for (const string_view command : commands)
        if (quon::ascii_lower(static_cast<uint8_t>(command.front())) == first &&
            is_command(payload, command))
            return true;
    return false;
}

// USER's argument is the flow's user; the note names it only on FTP's port
// or once the flow is known to be FTP.
void take_user(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    quon_mail_credentials *credentials = mail::claim_ftp_credentials(flow);
    if (!credentials)
        return;
    mail::take_user_argument(*credentials, payload);
    const quon_packet_view &packet = quon::packet_of(module);
    if (quon::either_port_is(packet, 21) || flow->app_protocol == QUON_PROTO_FTP_CONTROL)
        mail::raise_username(module, flow, "FTP ", credentials->user);
}

// A client command: true when it is one, with what it says about the login.
bool take_command(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    if (!opens_with_letters(payload))
        return false;
    if (payload.size() == 3)
        return in_command_table(payload);
    // The login record is made only for a command that writes to it.
    if (is_command(payload, "USER")) {
        take_user(module, flow, payload);
        return true;
    }
    if (is_command(payload, "PASS")) {
        if (quon_mail_credentials *credentials = mail::claim_ftp_credentials(flow))
            credentials->password_seen = 1;
        quon_hide_tracked_packet(flow);
        return true;
    }
    if (is_command(payload, "AUTH")) {
        if (quon_mail_credentials *credentials = mail::claim_ftp_credentials(flow))
            credentials->flags |= quon_mail_auth_in_progress;
        return true;
    }
    return in_command_table(payload);
}

// The three-digit reply code at the payload's start, or 0.
unsigned reply_code(const packet_reader &payload) {
    if (payload.size() <= 2)
        return 0;
    unsigned code = 0;
    for (size_t i = 0; i < 3; i++) {
        const uint8_t digit = payload.u8(i);
        if (digit < '0' || digit > '9')
            return 0;
        code = code * 10 + (digit - '0');
    }
    return code >= 100 && code <= 599 ? code : 0;
}

void release_host_name(quon_flow *flow) {
    quon_release_memory(flow->host_name);
    flow->host_name = nullptr;
}

// The server's answer to the pending command.
void take_reply(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    const unsigned code = reply_code(payload);
    if (code == 234 || code == 334) {
        if (mail::ftp_credentials(flow).flags & quon_mail_auth_in_progress)
            mail::claim_ftp_credentials(flow)->flags |= quon_mail_tls_requested;
    } else if (code >= 400) {
        if (quon_mail_credentials *credentials = mail::claim_ftp_credentials(flow))
            credentials->flags |= quon_mail_auth_failed | quon_mail_transaction_seen;
    }
    const quon_mail_credentials &credentials = mail::ftp_credentials(flow);
    tcp(flow).ftp_direction &= static_cast<uint8_t>(~quon_ftp_command_mask);
    // Only an FTP reply decides.
    if (code == 0)
        return;
    if ((credentials.flags & quon_mail_tls_requested) && module->config.ftp_tls_dissection) {
        release_host_name(flow);
        mail::upgrade_to_tls(module, flow, QUON_PROTO_FTPS, true);
    } else if ((credentials.flags & quon_mail_transaction_seen) || credentials.password_seen) {
        release_host_name(flow);
        quon_set_flow_protocol(module, flow, QUON_PROTO_FTP_CONTROL, 0, QUON_CONFIDENCE_DPI);
    }
}

} // namespace

extern "C" {

void quon_check_ftp_control(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (quon::either_port_is(packet, 25) || quon::either_port_is(packet, 110) ||
        flow->payload_packets_by_direction[flow->initiator_direction] > max_client_packets ||
        flow->payload_packets > max_payload_packets) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const packet_reader payload = quon::payload_of(module);
    const uint8_t pending = tcp(flow).ftp_direction & quon_ftp_command_mask;
    const uint8_t own =
        packet.direction ? quon_ftp_command_direction_1 : quon_ftp_command_direction_0;
    if (pending == quon_ftp_command_none) {
        if (payload.size() < 3 || !take_command(module, flow, payload))
            return;
        tcp(flow).ftp_direction =
            static_cast<uint8_t>((tcp(flow).ftp_direction & ~quon_ftp_command_mask) | own);
        return;
    }
    // A second packet of the command's own side (the rest of a long line,
    // say) waits for the reply with it.
    if (pending != own)
        take_reply(module, flow, payload);
}

void quon_register_ftp_control_dissector(quon_module *module) {
    quon_add_dissector("FTP_CONTROL", module, quon_check_ftp_control,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_FTP_CONTROL);
}

} // extern "C"
