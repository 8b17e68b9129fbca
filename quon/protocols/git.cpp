// Git's own transport (git://, TCP port 9418). Everything is sent as
// pkt-lines: four hexadecimal digits giving the line's length, those four
// included, then the data; "0000" is a flush packet that ends a section.
//
// On port 9418 the payload's pkt-lines are walked from the start; each
// length must be exactly four hexadecimal digits (either case) and fit in
// what remains. The walk ends as soon as the next length field would
// reach what is left, which names the flow.
//
// git clone writes a pkt-line's four length digits in a segment of their
// own: a first payload of exactly four hexadecimal digits giving a length
// above 4 waits, and the walk runs on the next payload of that direction as
// if the digits stood before it.

#include "quon/core/dissector.h"
#include "quon/lib/hex_digit.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t git_port = 9418;
constexpr size_t min_length = 5;
constexpr size_t length_digits = 4;

// The pkt-line length at `offset`, or -1 unless four hex digits are there.
int64_t pkt_line_length(const quon::packet_reader &payload, size_t offset) {
    if (!payload.has(offset, length_digits))
        return -1;
    int64_t length = 0;
    for (size_t i = 0; i < length_digits; i++) {
        const int digit = quon::hex_digit_value(payload.u8(offset + i));
        if (digit < 0)
            return -1;
        length = length * 16 + digit;
    }
    return length;
}

// Walks the pkt-lines of `held` bytes (the length digits a first segment
// held, 0 or 4) followed by the payload; `first` is the length those digits
// gave. True when the walk names the flow.
bool walk_pkt_lines(const quon::packet_reader &payload, uint64_t held, int64_t first) {
    uint64_t remaining = held + payload.size();
    uint64_t offset = 0;
    for (;;) {
        const int64_t length =
            offset == 0 && held != 0 ? first : pkt_line_length(payload, offset - held);
        if (length <= 0 || static_cast<uint64_t>(length) > remaining)
            return false;
        offset += static_cast<uint64_t>(length);
        remaining -= static_cast<uint64_t>(length);
        if (offset + 4 >= remaining)
            return true;
    }
}

} // namespace

extern "C" {

void quon_search_git(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (!quon::either_port_is(packet, git_port)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_tcp_state &tcp = flow->l4.tcp;
    const uint16_t pending = tcp.git_pending_length;
    bool named = false;
    if (pending != 0) {
        tcp.git_pending_length = 0;
        named = tcp.git_pending_direction == packet.direction &&
                walk_pkt_lines(payload, length_digits, pending);
    } else if (payload.size() == length_digits) {
        const int64_t length = pkt_line_length(payload, 0);
        if (length > static_cast<int64_t>(length_digits)) {
            tcp.git_pending_length = static_cast<uint16_t>(length);
            tcp.git_pending_direction = packet.direction;
            return;
        }
    } else if (payload.size() >= min_length) {
        named = walk_pkt_lines(payload, 0, 0);
    }
    if (named)
        quon_set_flow_protocol(module, flow, QUON_PROTO_GIT, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_git_dissector(quon_module *module) {
    quon_add_dissector("Git", module, quon_search_git,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_GIT);
    // Git is only looked for on its port.
    constexpr quon_dissector_gate gate = quon_gate_ports({}, {git_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_GIT, &gate);
}

} // extern "C"
