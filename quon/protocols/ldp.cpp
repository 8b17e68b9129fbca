// Label Distribution Protocol (RFC 5036): MPLS routers discover each other
// with Hellos over UDP port 646 and exchange label mappings over TCP port
// 646. Every PDU opens with version 1 and the length of what follows the
// four-byte version and length words, then the six-byte LDP id and the
// first message's type. Over UDP that is a Hello (0100); over TCP one of
// the session, address, label and notification messages, or a
// vendor-private one (3E00 to 3EFF).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 20;
constexpr uint16_t version = 1;
constexpr size_t version_and_length = 4;
constexpr size_t message_type_offset = 10;
constexpr uint16_t hello = 0x0100;

struct type_range {
    uint16_t first;
    uint16_t last;
};

// Message types of a session (IANA "LDP Message Type Name Space").
constexpr type_range session_messages[] = {
    {0x0200, 0x0202}, // Initialization, KeepAlive, Capability
    {0x0300, 0x0301}, // Address, Address Withdraw
    {0x0400, 0x0404}, // Label Mapping, Request, Withdraw, Release, Abort Request
    {0x0500, 0x0501}, // two ranges of later extensions
    {0x0700, 0x0703},
    {0x3E00, 0x3EFF}, // vendor-private
};

bool session_message(uint16_t type) {
    for (const type_range &range : session_messages)
        if (type >= range.first && type <= range.last)
            return true;
    return false;
}

bool is_ldp(const quon::packet_reader &payload, bool tcp) {
    if (payload.size() < min_length || payload.be16(0) != version ||
        uint64_t{payload.be16(2)} + version_and_length != payload.size())
        return false;
    const uint16_t type = payload.be16(message_type_offset);
    return tcp ? session_message(type) : type == hello;
}

} // namespace

extern "C" {

void quon_search_ldp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (is_ldp(quon::payload_of(packet), packet.tcp_header != nullptr)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_LDP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ldp_dissector(quon_module *module) {
    quon_add_dissector("LDP", module, quon_search_ldp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_LDP);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 20, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_LDP, &gate);
}

} // extern "C"
