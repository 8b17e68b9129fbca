// Syslog over UDP or TCP (RFC 3164 and RFC 5424 forms): a message opens
// with its priority in angle brackets, "<34>", at most three digits.
// After it come an optional blank and a word of letters and digits: the
// month of an RFC 3164 time stamp ("Oct"), the version of RFC 5424 ("1"),
// or a tag. The word must end at a blank, "-", ":" (followed by a blank),
// "=" or "[", or at the end of the payload.
//
// Over TCP a sender may frame its messages by octet counting (RFC 6587):
// the message's length in decimal digits (no leading zero) and a blank
// before each message, "51 <13>Oct 11 ..." (rsyslog, logger --tcp
// --octet-count). The first framed message, up to its length or the end of
// the payload, must then follow the grammar.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_message = 21;
constexpr size_t max_priority_digits = 3;
// Digits of an octet count (messages below a gigabyte).
constexpr size_t max_count_digits = 9;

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

// The first message of an octet-counted payload: what follows "<length> ",
// cut at the length; an empty reader when the payload has no such frame.
quon::packet_reader counted_message(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n == 0 || payload.u8(0) < '1' || payload.u8(0) > '9')
        return {};
    uint64_t length = 0;
    size_t i = 0;
    while (i < n && i < max_count_digits && is_digit(payload.u8(i)))
        length = length * 10 + (payload.u8(i++) - '0');
    if (i >= n || payload.u8(i) != ' ')
        return {};
    const quon::packet_reader message = payload.from(i + 1);
    return length < message.size() ? message.first(static_cast<size_t>(length)) : message;
}

} // namespace

extern "C" {

void quon_search_syslog(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (is_syslog(payload) ||
        (quon::packet_of(module).tcp_header && is_syslog(counted_message(payload)))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_SYSLOG, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_syslog_dissector(quon_module *module) {
    quon_add_dissector("Syslog", module, quon_search_syslog,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SYSLOG);
    // A priority, or over TCP an octet count before it.
    constexpr quon_dissector_gate gate = quon_gate_first_byte_range(
        quon_gate_first_bytes(quon_gate_min_payload({}, min_message, QUON_GATE_EXCLUDE), {'<'},
                              QUON_GATE_EXCLUDE),
        '1', '9', QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SYSLOG, &gate);
}

} // extern "C"
