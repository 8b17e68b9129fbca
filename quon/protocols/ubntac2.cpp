// Ubiquiti's device discovery on UDP port 10001: the discovery tool asks
// with a version-1 packet (01 00 and a zero length), devices answer with
// version 1 (01 00) or version 2 (02 06) packets.
//
// After the 4-byte header (version, command, 16-bit big-endian length of
// what follows) come records of one type byte, a 16-bit big-endian length
// and the value. Type 3 is the firmware version text, which is kept; a
// record that ends exactly at the end of the packet is read like any
// other, one that runs past it ends the walk.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>

namespace {

constexpr uint16_t discovery_port = 10001;
constexpr size_t header_length = 4;
constexpr size_t record_header = 3;
constexpr uint8_t firmware_version = 3;

void read_version(quon_flow *flow, const quon::packet_reader &payload) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE &&
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_UBNTAC2)
        return;
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_UBNTAC2;
    quon_ubntac2_metadata &ubnt = flow->protocol_data.ubntac2;
    ubnt = {};
    const uint64_t end = payload.size();
    uint64_t at = header_length;
    while (at + record_header <= end) {
        const uint8_t type = payload.u8(at);
        const uint64_t length = payload.be16(at + 1);
        const uint64_t value_at = at + record_header;
        if (value_at + length > end)
            return;
        if (type == firmware_version) {
            const size_t copied = std::min<uint64_t>(length, sizeof(ubnt.version) - 1);
            payload.copy(value_at, ubnt.version, copied);
            ubnt.version[copied] = '\0';
            return;
        }
        at = value_at + length;
    }
}

} // namespace

extern "C" {

void quon_search_ubntac2(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const uint16_t opening = payload.be16(0);
    if (payload.size() >= header_length && quon::either_port_is(packet, discovery_port) &&
        (opening == 0x0100 || opening == 0x0206) &&
        uint64_t{payload.be16(2)} + header_length == payload.size()) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_UBNTAC2, 0, QUON_CONFIDENCE_DPI);
        read_version(flow, payload);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

int quon_ubntac2_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    int failed = quon_serializer_open_block(serializer, "ubntac2");
    const char *version =
        flow->protocol_data_kind == QUON_PROTOCOL_DATA_UBNTAC2 ? flow->protocol_data.ubntac2.version
                                                               : "";
    failed |= quon_serializer_put_str(serializer, "version", version);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_ubntac2_dissector(quon_module *module) {
    quon_add_dissector("UBNTAC2", module, quon_search_ubntac2,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_UBNTAC2);
    // The two openings on the discovery port.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE),
                              {0x01, 0x02}, QUON_GATE_EXCLUDE),
        {discovery_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_UBNTAC2, &gate);
}

} // extern "C"
