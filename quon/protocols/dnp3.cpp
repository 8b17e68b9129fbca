// DNP3 over TCP (port 20000): every link-layer frame starts with the start
// octets 05 64, then the length, control and addresses; the header block
// with its CRC is 10 bytes.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 10;

} // namespace

extern "C" {

void quon_search_dnp3(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_length && payload.u8(0) == 0x05 && payload.u8(1) == 0x64) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_DNP3, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_dnp3_dissector(quon_module *module) {
    quon_add_dissector("DNP3", module, quon_search_dnp3,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_DNP3);
    // Anything but a link-layer start excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {0x05}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_DNP3, &gate);
}

} // extern "C"
