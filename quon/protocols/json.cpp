// JSON texts sent as they are over TCP or UDP, or as HTTP bodies (HTTP's
// callback hands its later packets here).
//
// The test looks only at the two ends of a payload. An opening '[' or '{'
// must come within its first 16 bytes, behind blanks, digits and letters
// only, or behind a framing prefix: the record separator of JSON text
// sequences (RFC 7464), or a two- or four-byte length word, in either byte
// order, that counts the bytes after it. From the opener on the first 16
// bytes must be printable text.
// Walking back from the last byte over blanks, digits and letters must
// reach a closing ']' or '}' within 16 bytes, or the start of the payload;
// a payload cut by segmentation therefore still counts when its tail is
// long text.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

namespace {

// How far from either end the brackets are looked for.
constexpr size_t window = 16;
constexpr uint8_t record_separator = 0x1E;

bool blank_or_alphanumeric(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || quon::is_ascii_alnum(c);
}

bool text_byte(uint8_t c) {
    return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r';
}

// The width of a framing prefix at the payload's start, 0 for none.
size_t framing_prefix(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (payload.u8(0) == record_separator)
        return 1;
    if (n > 4 && (payload.be32(0) == n - 4 || payload.le32(0) == n - 4))
        return 4;
    if (n > 2 && (payload.be16(0) == n - 2 || payload.le16(0) == n - 2))
        return 2;
    return 0;
}

bool opens(const quon::packet_reader &payload) {
    const size_t head = payload.size() < window ? payload.size() : window;
    size_t opener = head;
    for (size_t i = framing_prefix(payload); i < head; i++) {
        const uint8_t c = payload.u8(i);
        if (c == '[' || c == '{') {
            opener = i;
            break;
        }
        if (!blank_or_alphanumeric(c))
            return false;
    }
    if (opener == head)
        return false;
    for (size_t i = opener; i < head; i++)
        if (!text_byte(payload.u8(i)))
            return false;
    return true;
}

bool closes(const quon::packet_reader &payload) {
    // Walks back from the last byte; the first byte is never examined.
    for (size_t i = payload.size() - 1, stepped = 0; i > 0 && stepped < window; i--, stepped++) {
        const uint8_t c = payload.u8(i);
        if (c == ']' || c == '}')
            return true;
        if (!blank_or_alphanumeric(c))
            return false;
    }
    return true;
}

} // namespace

extern "C" {

void quon_search_json(quon_module *module, quon_flow *flow) {
    // HTTP's callback calls this directly, also where the protocol is off.
    if (!module || !flow || !quon_protocol_enabled(module, QUON_PROTO_JSON))
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() < 2 || !opens(payload) || !closes(payload)) {
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_JSON);
        return;
    }
    if (flow->app_protocol != 0)
        quon_set_flow_app_protocol(module, flow, QUON_PROTO_JSON, QUON_CONFIDENCE_DPI);
    else
        quon_set_flow_protocol(module, flow, QUON_PROTO_JSON, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_json_dissector(quon_module *module) {
    quon_add_dissector("JSON", module, quon_search_json,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_JSON);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 2, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_JSON, &gate);
}

} // extern "C"
