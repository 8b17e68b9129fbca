// OpenFlow (Open Networking Foundation), the control channel between an
// SDN controller and its switches, over TCP (6653). Every message opens
// with an eight-byte header: version, type, the message's 16-bit length
// and a transaction id. Versions 1 (OpenFlow 1.0), 4 (1.3) and 6 (1.5)
// are recognised, from a segment that holds exactly one message of a type
// the version defines (0 HELLO to 21, 29 and 35: the ofp_type lists of the
// switch specifications 1.0.0, 1.3.5 and 1.5.1). Four bytes of version,
// type and length are also how other protocols frame their messages
// (NetPerfMeter's identification message is "04 00 00 1a"), so off the
// OpenFlow ports a 1.0 or 1.3 connection is recognised only from the HELLO
// that opens it: eight bytes, or for 1.3 a body of hello elements.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

namespace {

constexpr size_t header_length = 8;

struct version_types {
    uint8_t version;
    uint8_t max_type;
};
constexpr version_types versions[] = {{1, 21}, {4, 29}, {6, 35}}; // 1.0, 1.3, 1.5
constexpr uint8_t version_1_0 = 1;
constexpr uint8_t version_1_3 = 4;
constexpr uint8_t type_hello = 0;
// The IANA port and the one controllers used before it was assigned.
constexpr uint16_t openflow_ports[] = {6653, 6633};
// OFPHET_VERSIONBITMAP, the one hello element OpenFlow 1.3 defines.
constexpr uint16_t hello_element_version_bitmap = 1;

bool on_openflow_port(const quon_flow *flow) {
    for (const uint16_t port : openflow_ports)
        if (ntohs(flow->client_port) == port || ntohs(flow->server_port) == port)
            return true;
    return false;
}

// A 1.3 HELLO's body: version-bitmap elements (type, length of at least
// the four header bytes), each padded to a multiple of eight, filling the
// message exactly.
bool hello_elements_fill(const quon::packet_reader &payload) {
    size_t position = header_length;
    while (position < payload.size()) {
        if (payload.size() - position < 4 ||
            payload.be16(position) != hello_element_version_bitmap)
            return false;
        const size_t length = payload.be16(position + 2);
        if (length < 4)
            return false;
        position += (length + 7) / 8 * 8;
    }
    return position == payload.size();
}

bool is_openflow(const quon::packet_reader &payload, const quon_flow *flow) {
    if (payload.size() < header_length || payload.be16(2) != payload.size())
        return false;
    const uint8_t version = payload.u8(0);
    const uint8_t type = payload.u8(1);
    // OpenFlow 1.0's HELLO has no body; a longer one would also be any
    // Diameter message (version 1, a 24-bit length) shorter than 256 bytes.
    if (version == version_1_0 && type == type_hello && payload.size() != header_length)
        return false;
    if ((version == version_1_0 || version == version_1_3) && !on_openflow_port(flow)) {
        if (type != type_hello)
            return false;
        if (version == version_1_3 && !hello_elements_fill(payload))
            return false;
    }
    for (const version_types &known : versions)
        if (version == known.version)
            return type <= known.max_type;
    return false;
}

} // namespace

extern "C" {

void quon_search_openflow(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_openflow(quon::payload_of(module), flow)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_OPENFLOW, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_openflow_dissector(quon_module *module) {
    quon_add_dissector("OpenFlow", module, quon_search_openflow,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_OPENFLOW);
    // The versions known.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE), {1, 4, 6}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_OPENFLOW, &gate);
}

} // extern "C"
