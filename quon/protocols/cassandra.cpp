// Apache Cassandra. Nodes talk to each other in messages that open with
// the internode magic CA 55 2D FA; the 19-byte form of the connection's
// first message is taken alone. Clients speak the CQL native protocol:
// each frame has a 9-byte header (version, flags, stream, opcode, body
// length) and the client's STARTUP message carries a string map of
// options whose key "CQL_VERSION" the search looks for 20 bytes before the
// end of the payload, where the last entry of the map puts it. A client
// may send OPTIONS first, so the search gives each direction its first
// two payload packets.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t internode_magic[] = {0xCA, 0x55, 0x2D, 0xFA};
constexpr size_t internode_length = 19;
constexpr size_t shortest_frame = 9;
constexpr size_t shortest_startup = 61;
constexpr size_t version_key_from_end = 20;
constexpr std::string_view version_key = "CQL_VERSION";
constexpr uint16_t max_payload_packets = 7;
constexpr uint16_t max_packets_per_direction = 2;

} // namespace

extern "C" {

void quon_search_cassandra(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const size_t length = payload.size();
    if (length == internode_length &&
        payload.matches(0, internode_magic, sizeof(internode_magic))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_CASSANDRA, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (length < shortest_frame) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (flow->payload_packets <= max_payload_packets &&
        flow->payload_packets_by_direction[view.direction] <= max_packets_per_direction) {
        if (length >= shortest_startup &&
            payload.matches(length - version_key_from_end, version_key))
            quon_set_flow_protocol(module, flow, QUON_PROTO_CASSANDRA, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_cassandra_dissector(quon_module *module) {
    quon_add_dissector("Cassandra", module, quon_search_cassandra,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_CASSANDRA);
}

} // extern "C"
