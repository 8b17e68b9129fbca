// EAQ, a Brazilian broadband-quality measurement: its probe sends 16-byte
// UDP datagrams on port 6000 whose first four bytes are the decimal digits
// of a sequence number, one digit a byte. A run of four datagrams whose
// numbers repeat or step by one names the flow; the first of the run only
// gives the number to compare with. The count and the latest number are
// kept in the flow's UDP state.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t eaq_port = 6000;
constexpr size_t eaq_datagram = 16;
constexpr uint8_t run_length = 4;

} // namespace

extern "C" {

void quon_search_eaq(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    if (payload.size() != eaq_datagram || !quon::either_port_is(view, eaq_port)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const uint32_t sequence = 1000u * payload.u8(0) + 100u * payload.u8(1) +
                              10u * payload.u8(2) + payload.u8(3);
    quon_udp_state &udp = flow->l4.udp;
    if (udp.eaq_count > 0) {
        const uint64_t stored = udp.eaq_sequence;
        if (sequence != stored && sequence != stored + 1) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
    }
    udp.eaq_sequence = sequence;
    udp.eaq_count++;
    udp.dissector_marks |= quon_udp_state_in_use;
    if (udp.eaq_count >= run_length)
        quon_set_flow_protocol(module, flow, QUON_PROTO_EAQ, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_eaq_dissector(quon_module *module) {
    quon_add_dissector("EAQ", module, quon_search_eaq,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_EAQ);
    // Only datagrams of the probe's size on its port; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_min_payload({}, eaq_datagram, QUON_GATE_EXCLUDE), {eaq_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_EAQ, &gate);
}

} // extern "C"
