// NoMachine (NX) over TCP and UDP.
//
// Over TCP the session opens with a short text greeting, "NXSH-" or "NXD-"
// followed by a version ("NXSH-1.0.0\n"), 11 to 14 bytes in all. Over UDP
// each datagram carries a little-endian header whose word at 2 is 1, word
// at 4 the datagram's length and word at 8 zero. Anything else on the
// flow's first packet rules NoMachine out.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_greeting = 11;
constexpr size_t max_greeting = 14;
constexpr size_t min_datagram = 10;

bool is_greeting(const quon::packet_reader &payload) {
    return payload.size() >= min_greeting && payload.size() <= max_greeting &&
           (payload.starts_with("NXSH-") || payload.starts_with("NXD-"));
}

bool is_datagram(const quon::packet_reader &payload) {
    return payload.size() >= min_datagram && payload.le16(2) == 1 &&
           payload.le16(4) == payload.size() && payload.le16(8) == 0;
}

} // namespace

extern "C" {

void quon_search_nomachine(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const bool found = packet.tcp_header ? is_greeting(payload) : is_datagram(payload);
    if (!found) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_NOMACHINE, 0, QUON_CONFIDENCE_DPI);
    quon_raise_risk(module, flow, QUON_DESKTOP_OR_FILE_SHARING_SESSION, "Found NoMachine");
}

void quon_register_nomachine_dissector(quon_module *module) {
    quon_add_dissector("NoMachine", module, quon_search_nomachine,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_NOMACHINE);
    // The shorter of the datagram and the greeting.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, min_datagram, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NOMACHINE, &gate);
}

} // extern "C"
