// RMCP, the Remote Management Control Protocol (DMTF ASF), over UDP: a
// 4-byte header of version 06, a reserved 00, a sequence number and a
// class byte whose bit 7 marks an acknowledgement. The class (bits 1-6
// looked at, bit 0 ignored) must be 06 or 07: ASF or IPMI. An
// acknowledgement never carries sequence FF, which means "no
// acknowledgement wanted".

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t rmcp_version = 0x06;
constexpr uint8_t class_ack = 0x80;
constexpr uint8_t class_bits = 0x7e; // bit 0 tells ASF (06) from IPMI (07)
constexpr uint8_t class_asf_or_ipmi = 0x06;
constexpr uint8_t no_ack_sequence = 0xff;

} // namespace

extern "C" {

void quon_search_rmcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint8_t sequence = payload.u8(2);
    const uint8_t message_class = payload.u8(3);
    const bool header = !payload.truncated() && payload.u8(0) == rmcp_version &&
                        payload.u8(1) == 0 && (message_class & class_bits) == class_asf_or_ipmi;
    const bool bad_ack = (message_class & class_ack) && sequence == no_ack_sequence;
    if (header && !bad_ack) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_RMCP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_rmcp_dissector(quon_module *module) {
    quon_add_dissector("RMCP", module, quon_search_rmcp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_RMCP);
    // The four header bytes read.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 4, QUON_GATE_EXCLUDE), {rmcp_version}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_RMCP, &gate);
}

} // extern "C"
