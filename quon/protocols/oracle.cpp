// Oracle's TNS (Transparent Network Substrate) on its listener port 1521.
// Every TNS packet opens with an 8-byte header: the packet length (16
// bits, big-endian, the whole packet), the packet checksum, the packet
// type, a flags byte and the header checksum; a client leaves both
// checksums and the flags zero. A client's connection
// starts with a CONNECT packet (type 1) that fills its segment.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t listener_port = 1521;
constexpr size_t header_length = 8;
constexpr uint8_t connect_type = 1;

} // namespace

extern "C" {

void quon_search_oracle(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    if (quon::either_port_is(view, listener_port) && payload.size() >= header_length &&
        payload.be16(0) == payload.size() && payload.be16(2) == 0 &&
        payload.u8(4) == connect_type && payload.be24(5) == 0) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ORACLE, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_oracle_dissector(quon_module *module) {
    quon_add_dissector("Oracle", module, quon_search_oracle,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ORACLE);
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE),
                        {listener_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ORACLE, &gate);
}

} // extern "C"
