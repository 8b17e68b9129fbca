// Apache Cassandra. Nodes talk to each other in messages that open with
// the internode magic CA 55 2D FA; the 19-byte form of the connection's
// first message is taken alone. Clients speak the CQL native protocol:
// each frame has a 9-byte header (version, flags, stream, opcode, body
// length) and the client's STARTUP message carries a string map of
// options whose key "CQL_VERSION" the search looks for 20 bytes before the
// end of the payload, where the last entry of the map puts it. Drivers
// put the key anywhere in the map, so a STARTUP frame of protocol 3 to 5
// whose whole map is read and holds the key counts as well. A client may
// send OPTIONS first, so the search gives each direction its first two
// payload packets.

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
constexpr uint8_t first_startup_version = 3;
constexpr uint8_t last_startup_version = 5;
constexpr uint8_t startup_opcode = 0x01;
// Compression (0x01) is never on before STARTUP has chosen it; the other
// four flags are tracing, custom payload, warning and beta.
constexpr uint8_t startup_flags = 0x1E;

// A request frame of protocol 3 to 5 carrying STARTUP, whose body is
// exactly a string map (a 16-bit count of key and value strings, each a
// 16-bit length and its bytes) with the key "CQL_VERSION".
bool startup_frame(const quon::packet_reader &payload) {
    const uint8_t version = payload.u8(0);
    if (version < first_startup_version || version > last_startup_version ||
        (payload.u8(1) & ~startup_flags) != 0 || payload.u8(4) != startup_opcode)
        return false;
    const uint64_t end = uint64_t{shortest_frame} + payload.be32(5);
    if (end > payload.size())
        return false;
    const uint16_t entries = payload.be16(shortest_frame);
    uint64_t offset = shortest_frame + 2;
    bool version_key_seen = false;
    for (uint32_t string = 0; string < 2u * entries; string++) {
        if (offset + 2 > end)
            return false;
        const uint16_t string_length = payload.be16(offset);
        offset += 2;
        if (offset + string_length > end)
            return false;
        if (string % 2 == 0 && string_length == version_key.size() &&
            payload.matches(offset, version_key))
            version_key_seen = true;
        offset += string_length;
    }
    return version_key_seen && offset == end;
}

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
        if ((length >= shortest_startup &&
             payload.matches(length - version_key_from_end, version_key)) ||
            startup_frame(payload))
            quon_set_flow_protocol(module, flow, QUON_PROTO_CASSANDRA, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_cassandra_dissector(quon_module *module) {
    quon_add_dissector("Cassandra", module, quon_search_cassandra,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_CASSANDRA);
    // Shorter than a frame header, and not the internode opening, excludes at once.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, shortest_frame, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CASSANDRA, &gate);
}

} // extern "C"
