// The export of the clear-text login that the mail dissectors (IMAP, POP3,
// SMTP) and FTP keep in the flow's TCP state.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/mail.h"

#include <cstring>

namespace quon::mail {

quon_mail_credentials *claim_ftp_credentials(quon_flow *flow) {
    quon_mail_credentials *&record = flow->l4.tcp.ftp_credentials;
    if (!record)
        record = static_cast<quon_mail_credentials *>(
            quon_allocate_zeroed(1, sizeof(quon_mail_credentials)));
    return record;
}

const quon_mail_credentials &ftp_credentials(const quon_flow *flow) {
    static const quon_mail_credentials none{};
    return flow->l4.tcp.ftp_credentials ? *flow->l4.tcp.ftp_credentials : none;
}

} // namespace quon::mail

extern "C" {

int quon_mail_json(quon_serializer *serializer, const char *name, const quon_flow *flow) {
    if (!serializer || !name || !flow)
        return -1;
    // Only TCP flows hold the record; the user is cut at its 31 characters
    // whatever the bytes say.
    char user[sizeof(quon_mail_credentials::user)] = "";
    uint8_t flags = 0;
    if (flow->l4_protocol == quon_ip_tcp) {
        // FTP keeps its login apart from the mail dissectors'.
        const quon_mail_credentials &credentials = std::strcmp(name, "ftp") == 0
                                                       ? quon::mail::ftp_credentials(flow)
                                                       : flow->l4.tcp.mail_credentials;
        std::memcpy(user, credentials.user, sizeof user - 1);
        flags = credentials.flags;
    }
    int failed = quon_serializer_open_block(serializer, name);
    failed |= quon_serializer_put_str(serializer, "user", user);
    failed |= quon_serializer_put_u32(serializer, "auth_failed",
                                      (flags & quon_mail_auth_failed) ? 1 : 0);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

} // extern "C"
