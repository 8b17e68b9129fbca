// Syslog over UDP or TCP (RFC 3164 and RFC 5424 forms): a message opens
// with its priority in angle brackets, "<34>", at most three digits.
// After it come an optional blank and a word of letters and digits: the
// month of an RFC 3164 time stamp ("Oct"), the version of RFC 5424 ("1"),
// or a tag. The word must end at a blank, "-", ":" (followed by a blank),
// "=" or "[", or at the end of the payload.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_message = 21;
constexpr size_t max_priority_digits = 3;

using quon::is_digit;

// Whether the payload follows the grammar above.
bool is_syslog(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < min_message || payload.u8(0) != '<')
        return false;
    size_t i = 1;
    while (i < n && i <= max_priority_digits && is_digit(payload.u8(i)))
        i++;
    if (i >= n || payload.u8(i) != '>')
        return false;
    i++;
    if (i < n && payload.u8(i) == ' ')
        i++;
    while (i < n && quon::is_ascii_alnum(payload.u8(i)))
        i++;
    if (i == n)
        return true;
    switch (payload.u8(i)) {
    case ' ':
    case '-':
    case '=':
    case '[':
        return true;
    case ':':
        return i + 1 < n && payload.u8(i + 1) == ' ';
    default:
        return false;
    }
}

} // namespace

extern "C" {

void quon_search_syslog(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_syslog(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_SYSLOG, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_syslog_dissector(quon_module *module) {
    quon_add_dissector("Syslog", module, quon_search_syslog,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SYSLOG);
}

} // extern "C"
