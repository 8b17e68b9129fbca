// Git's own transport (git://, TCP port 9418). Everything is sent as
// pkt-lines: four hexadecimal digits giving the line's length, those four
// included, then the data; "0000" is a flush packet that ends a section.
//
// On port 9418 the payload's pkt-lines are walked from the start; each
// length must be exactly four hexadecimal digits (either case) and fit in
// what remains. The walk ends as soon as the next length field would
// reach what is left, which names the flow.

#include "quon/core/dissector.h"
#include "quon/lib/hex_digit.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t git_port = 9418;
constexpr size_t min_length = 5;

// The pkt-line length at `offset`, or -1 unless four hex digits are there.
int64_t pkt_line_length(const quon::packet_reader &payload, size_t offset) {
    if (!payload.has(offset, 4))
        return -1;
    int64_t length = 0;
    for (size_t i = 0; i < 4; i++) {
        const int digit = quon::hex_digit_value(payload.u8(offset + i));
        if (digit < 0)
            return -1;
        length = length * 16 + digit;
    }
    return length;
}

} // namespace

extern "C" {

void quon_search_git(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (!quon::either_port_is(packet, git_port) || payload.size() < min_length) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    uint64_t remaining = payload.size();
    uint64_t offset = 0;
    for (;;) {
        const int64_t length = pkt_line_length(payload, offset);
        if (length <= 0 || static_cast<uint64_t>(length) > remaining) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        offset += static_cast<uint64_t>(length);
        remaining -= static_cast<uint64_t>(length);
        if (offset + 4 >= remaining) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_GIT, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
}

void quon_register_git_dissector(quon_module *module) {
    quon_add_dissector("Git", module, quon_search_git,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_GIT);
}

} // extern "C"
