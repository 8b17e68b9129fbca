// RESP, the serialization protocol of Redis and its relatives.
//
// Clients send every command as an array of bulk strings: "*<count>\r\n"
// then "$<length>\r\n<bytes>\r\n" for each argument; replies use the same
// forms ("~" opens a set in RESP3). A segment is RESP when it opens with
// an array, bulk string or set marker followed by a short count (no more
// than three digits) and the line end.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t minimum_length = 10;
constexpr size_t most_digits = 3;

bool is_resp_opening(const quon::packet_reader &payload) {
    if (payload.size() < minimum_length)
        return false;
    const uint8_t marker = payload.u8(0);
    if (marker != '$' && marker != '*' && marker != '~')
        return false;
    size_t digits = 0;
    while (digits < most_digits && quon::is_digit(payload.u8(1 + digits)))
        digits++;
    return payload.matches(1 + digits, "\r\n");
}

} // namespace

extern "C" {

void quon_search_resp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_resp_opening(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_RESP, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_resp_dissector(quon_module *module) {
    quon_add_dissector("RESP", module, quon_search_resp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_RESP);
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE),
                              {'$', '*', '~'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_RESP, &gate);
}

} // extern "C"
