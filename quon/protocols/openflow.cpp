// OpenFlow (Open Networking Foundation), the control channel between an
// SDN controller and its switches, over TCP (6653). Every message opens
// with an eight-byte header: version, type, the message's 16-bit length
// and a transaction id. Only version 6 (OpenFlow 1.5) is recognised, from
// a segment that holds exactly one message of a type the version defines
// (0 HELLO to 35).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 8;
constexpr uint8_t version_1_5 = 6;
constexpr uint8_t max_type = 35;

bool is_openflow(const quon::packet_reader &payload) {
    return payload.size() >= header_length && payload.u8(0) == version_1_5 &&
           payload.u8(1) <= max_type && payload.be16(2) == payload.size();
}

} // namespace

extern "C" {

void quon_search_openflow(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_openflow(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_OPENFLOW, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_openflow_dissector(quon_module *module) {
    quon_add_dissector("OpenFlow", module, quon_search_openflow,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_OPENFLOW);
}

} // extern "C"
