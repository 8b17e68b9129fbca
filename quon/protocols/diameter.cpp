// Diameter (RFC 6733), the AAA protocol of mobile cores, over TCP (or
// SCTP, which the engine does not dissect). The 20-byte header: version 1,
// a 24-bit message length, one flags byte, a 24-bit command code, then the
// application, hop-by-hop and end-to-end ids. The flags byte must hold
// exactly one of R (request), P (proxiable), E (error) and T (retransmitted),
// as the first message of a peer connection does, and the command must be
// one of the base protocol's or of the common applications'.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 20;
constexpr uint8_t version = 1;

constexpr uint8_t single_flags[] = {0x10, 0x20, 0x40, 0x80};

// Command codes (IANA "Command Codes" registry).
constexpr uint32_t commands[] = {
    257, // Capabilities-Exchange
    258, // Re-Auth
    271, // Accounting
    272, // Credit-Control
    274, // Abort-Session
    275, // Session-Termination
    280, // Device-Watchdog
    282, // Disconnect-Peer
};

template <typename T, size_t N> bool one_of(uint32_t value, const T (&values)[N]) {
    for (const T candidate : values)
        if (candidate == value)
            return true;
    return false;
}

bool is_diameter(const quon::packet_reader &payload) {
    return payload.size() >= header_length && payload.u8(0) == version &&
           one_of(payload.u8(4), single_flags) && one_of(payload.be24(5), commands);
}

} // namespace

extern "C" {

void quon_search_diameter(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_diameter(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_DIAMETER, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_diameter_dissector(quon_module *module) {
    quon_add_dissector("Diameter", module, quon_search_diameter,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_DIAMETER);
    // Anything but a version 1 header excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE), {version}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_DIAMETER, &gate);
}

} // extern "C"
