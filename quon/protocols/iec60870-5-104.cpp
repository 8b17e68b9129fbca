// IEC 60870-5-104: telecontrol over TCP port 2404. A segment carries one
// or more APDUs, each the start byte 0x68, a length byte L (the control
// field and the ASDU, at least 4 in use) and L more bytes. The APDUs must
// chain up to the end of the segment exactly.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t start_byte = 0x68;
constexpr size_t apci_header = 2;

// True when the payload is a whole chain of APDUs.
bool is_apdu_chain(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    size_t offset = 0;
    while (n - offset >= apci_header) {
        const uint8_t length = payload.u8(offset + 1);
        if (payload.u8(offset) != start_byte || length == 0)
            return false;
        offset += apci_header + length;
        if (offset == n)
            return true;
        if (offset > n)
            return false;
    }
    return false;
}

} // namespace

extern "C" {

void quon_search_iec60870(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_apdu_chain(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_IEC60870, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_iec60870_5_104_dissector(quon_module *module) {
    quon_add_dissector("IEC60870", module, quon_search_iec60870,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_IEC60870);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 3, QUON_GATE_EXCLUDE), {0x68}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_IEC60870, &gate);
}

} // extern "C"
