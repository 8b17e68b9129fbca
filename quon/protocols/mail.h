// What the clear-text mail dissectors (IMAP, POP3, SMTP) and FTP share: the
// credential record of the flow's TCP state, the tests of their text lines
// and the hand-over to TLS after an upgrade command.
#ifndef QUON_PROTOCOLS_MAIL_H
#define QUON_PROTOCOLS_MAIL_H

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace quon::mail {

inline quon_mail_credentials &credentials(quon_flow *flow) {
    return flow->l4.tcp.mail_credentials;
}

// FTP's login record, a heap block made zeroed on first use and released
// with the flow; NULL when memory ran out.
quon_mail_credentials *claim_ftp_credentials(quon_flow *flow);

// FTP's login record, or an empty one while FTP kept nothing.
const quon_mail_credentials &ftp_credentials(const quon_flow *flow);

// `keyword` at `offset`, without case, with at least one byte after it: a
// keyword that ends the payload is not a whole command or reply.
inline bool keyword_at(const packet_reader &payload, size_t offset, std::string_view keyword) {
    return payload.has(offset, keyword.size() + 1) && payload.matches_nocase(offset, keyword);
}

inline bool ends_with_crlf(const packet_reader &payload) {
    return payload.size() >= 2 && payload.matches(payload.size() - 2, "\r\n");
}

// Keeps at most 31 characters of `name` as the flow's user.
inline void set_user(quon_mail_credentials &credentials, std::string_view name) {
    const size_t length = name.copy(credentials.user, sizeof credentials.user - 1);
    credentials.user[length] = '\0';
}

// The user of a USER command (POP3, FTP): the text from offset 5 up to the
// first control byte, inside the payload only, so that a bare "USER"
// names nobody.
inline void take_user_argument(quon_mail_credentials &credentials, const packet_reader &payload) {
    const std::string_view rest = payload.from(5).text();
    size_t length = 0;
    while (length < rest.size() && static_cast<uint8_t>(rest[length]) >= 0x20)
        length++;
    set_user(credentials, rest.substr(0, length));
}

// Clears bytes that held a credential; a plain memset of memory that is
// never read again may be dropped by the compiler.
inline void wipe(void *bytes, size_t length) {
    volatile uint8_t *p = static_cast<volatile uint8_t *>(bytes);
    for (size_t i = 0; i < length; i++)
        p[i] = 0;
}

// Base64-decodes `text` into a heap buffer, shows the bytes to `use`, then
// wipes and releases the buffer: decoded SASL responses carry passwords.
// Nothing is shown when the text does not decode.
template <typename Use> void with_decoded(std::string_view text, Use use) {
    size_t length = 0;
    uint8_t *decoded = quon_decode_base64(text.data(), text.size(), &length);
    if (!decoded)
        return;
    use(packet_reader(decoded, length));
    wipe(decoded, length);
    quon_release_memory(decoded);
}

// The base64 text of a line: up to the first control byte, at most `limit`
// characters. A longer text is cut to whole four-character groups, which
// is what the decoder takes.
inline std::string_view base64_text(std::string_view text, size_t limit) {
    size_t length = 0;
    while (length < text.size() && static_cast<uint8_t>(text[length]) >= 0x20)
        length++;
    if (length > limit)
        length = limit - limit % 4;
    return text.substr(0, length);
}

// The most base64 characters decoded of a PLAIN response.
constexpr size_t max_plain_text = 254;

// A SASL PLAIN response, "authzid NUL authcid NUL password" in base64 (SMTP
// AUTH PLAIN, IMAP AUTHENTICATE PLAIN): the user is the authentication
// identity between the two NULs, of the password only the fact (and the
// packet that carries it is hidden from the payload track). True when a
// user was found.
inline bool read_plain_response(quon_flow *flow, quon_mail_credentials &credentials,
                                std::string_view line) {
    bool found = false;
    with_decoded(base64_text(line, max_plain_text), [&](const packet_reader &decoded) {
        const size_t first = decoded.find(0);
        if (first == packet_reader::npos)
            return;
        const size_t second = decoded.find(0, first + 1);
        if (second == packet_reader::npos || second == first + 1)
            return;
        set_user(credentials, decoded.text(first + 1, second - first - 1));
        found = true;
        if (second + 1 < decoded.size()) {
            credentials.password_seen = 1;
            quon_hide_tracked_packet(flow);
        }
    });
    return found;
}

// QUON_CLEAR_TEXT_CREDENTIALS "Found <label>username (<user>)"; `label` is
// "IMAP ", "SMTP " or "".
inline void raise_username(quon_module *module, quon_flow *flow, const char *label,
                           const char *user) {
    char note[64];
    quon_bounded_format(note, sizeof note, "Found %susername (%s)", label, user);
    quon_raise_risk(module, flow, QUON_CLEAR_TEXT_CREDENTIALS, note);
}

inline void raise_password(quon_module *module, quon_flow *flow) {
    quon_raise_risk(module, flow, QUON_CLEAR_TEXT_CREDENTIALS, "Found password");
}

// Sets the TLS form of the protocol and, when the protocol's tls_dissection
// knob is on, hands the rest of the flow to the TLS dissector.
inline void upgrade_to_tls(quon_module *module, quon_flow *flow, uint16_t tls_form,
                           bool tls_dissection) {
    quon_set_flow_protocol(module, flow, tls_form, 0, QUON_CONFIDENCE_DPI);
    if (tls_dissection)
        quon_switch_flow_to_tls(module, flow);
}

} // namespace quon::mail

#endif
