// CNP/IP (ISO/IEC 14908-4): LonWorks control-network packets tunnelled
// over UDP (ports 1628 and 1629). The 20-byte header starts with the
// big-endian length of the whole datagram, the version and the packet
// type (low 5 bits of byte 3: 1 is a data packet), an extended-header
// size of zero and the protocol flags, whose low 5 bits name the
// tunnelled protocol (0 to 2).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 21;
constexpr uint8_t low_five_bits = 0x1F;
constexpr uint8_t data_packet = 1;
constexpr uint8_t last_protocol = 2;

} // namespace

extern "C" {

void quon_search_cnp_ip(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_length && payload.be16(0) == payload.size() &&
        (payload.u8(3) & low_five_bits) == data_packet && payload.u8(4) == 0 &&
        (payload.u8(5) & low_five_bits) <= last_protocol) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_CNP_IP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_cnp_ip_dissector(quon_module *module) {
    quon_add_dissector("CNP-IP", module, quon_search_cnp_ip,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_CNP_IP);
    // A datagram shorter than the header excludes at once.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CNP_IP, &gate);
}

} // extern "C"
