// OpenFlow (Open Networking Foundation), the control channel between an
// SDN controller and its switches, over TCP (6653). Every message opens
// with an eight-byte header: version, type, the message's 16-bit length
// and a transaction id. Versions 1 (OpenFlow 1.0), 4 (1.3) and 6 (1.5)
// are recognised, from a segment that holds exactly one message of a type
// the version defines (0 HELLO to 21, 29 and 35: the ofp_type lists of the
// switch specifications 1.0.0, 1.3.5 and 1.5.1).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 8;

struct version_types {
    uint8_t version;
    uint8_t max_type;
};
constexpr version_types versions[] = {{1, 21}, {4, 29}, {6, 35}}; // 1.0, 1.3, 1.5
constexpr uint8_t version_1_0 = 1;
constexpr uint8_t type_hello = 0;

bool is_openflow(const quon::packet_reader &payload) {
    if (payload.size() < header_length || payload.be16(2) != payload.size())
        return false;
    // OpenFlow 1.0's HELLO has no body; a longer one would also be any
    // Diameter message (version 1, a 24-bit length) shorter than 256 bytes.
    if (payload.u8(0) == version_1_0 && payload.u8(1) == type_hello &&
        payload.size() != header_length)
        return false;
    for (const version_types &known : versions)
        if (payload.u8(0) == known.version)
            return payload.u8(1) <= known.max_type;
    return false;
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
