// CORBA's inter-ORB protocols.
//
// GIOP messages (and ZIOP, their compressed form) over TCP open with the
// magic "GIOP" or "ZIOP" in a 12-byte header, followed by at least a
// request or reply header; MIOP packets, GIOP for multicast over UDP, open
// with "MIOP" in a longer header of their own.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr size_t smallest_tcp_message = 24;
constexpr size_t smallest_miop_packet = 33;

bool corba_payload(const quon_packet_view &packet) {
    const quon::packet_reader payload = quon::payload_of(packet);
    if (packet.tcp_header)
        return payload.size() >= smallest_tcp_message &&
               (payload.starts_with("GIOP") || payload.starts_with("ZIOP"));
    return payload.size() >= smallest_miop_packet && payload.starts_with("MIOP");
}

} // namespace

extern "C" {

void quon_search_corba(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (corba_payload(quon::packet_of(module)))
        quon_set_flow_protocol(module, flow, QUON_PROTO_CORBA, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_corba_dissector(quon_module *module) {
    quon_add_dissector("Corba", module, quon_search_corba,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_CORBA);
    // GIOP and ZIOP over TCP, MIOP over UDP; anything else excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, smallest_tcp_message, QUON_GATE_EXCLUDE),
                              {'G', 'Z', 'M'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CORBA, &gate);
}

} // extern "C"
