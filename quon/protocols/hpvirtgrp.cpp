// HP's virtual machine group management: a TCP protocol whose first
// message opens with the byte 0x16, a 16-bit big-endian length of the whole
// message and a zero byte. Only a flow's first payload packet is looked
// at; the registration name is cut to the registry's 15 characters.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t minimum_length = 4;
constexpr uint8_t message_type = 0x16;

} // namespace

extern "C" {

void quon_search_hpvirtgrp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (flow->payload_packets == 1 && payload.size() >= minimum_length &&
        payload.u8(0) == message_type && payload.be16(1) == payload.size() &&
        payload.u8(3) == 0) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_HP_VIRTGRP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_hpvirtgrp_dissector(quon_module *module) {
    quon_add_dissector("HP Virtual Machine Group Management", module, quon_search_hpvirtgrp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_HP_VIRTGRP);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 4, QUON_GATE_EXCLUDE), {0x16}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_HP_VIRTGRP, &gate);
}

} // extern "C"
