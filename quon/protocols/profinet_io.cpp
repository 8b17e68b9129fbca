// PROFINET IO's connection set-up and acyclic services (connect, read,
// write, control) travel as DCE/RPC calls over UDP, so the flow is
// DCE/RPC first and this dissector runs on DCE/RPC's flows only. The
// connectionless header names, at 8, the object the call is for; a
// PROFINET IO device or controller is the object DEA00000-6C97-11D1-8271-
// followed by instance, device and vendor ids. The UUID's first three
// fields are in the byte order of the header's data representation byte
// (p[4]: 10 little-endian, 00 big-endian).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 44;
constexpr size_t object_offset = 8;
constexpr uint32_t object_time_low = 0xDEA00000;
constexpr uint16_t object_time_mid = 0x6C97;
constexpr uint16_t object_time_high = 0x11D1;

bool profinet_object(const quon::packet_reader &payload) {
    const bool little_endian = payload.u8(4) > 0x0F;
    const uint32_t time_low =
        little_endian ? payload.le32(object_offset) : payload.be32(object_offset);
    const uint16_t time_mid =
        little_endian ? payload.le16(object_offset + 4) : payload.be16(object_offset + 4);
    const uint16_t time_high =
        little_endian ? payload.le16(object_offset + 6) : payload.be16(object_offset + 6);
    return time_low == object_time_low && time_mid == object_time_mid &&
           time_high == object_time_high;
}

} // namespace

extern "C" {

void quon_search_profinet_io(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (flow->app_protocol == QUON_PROTO_DCERPC && payload.size() >= min_length &&
        profinet_object(payload)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_PROFINET_IO, QUON_PROTO_DCERPC,
                               QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_profinet_io_dissector(quon_module *module) {
    quon_add_dissector("PROFINET_IO", module, quon_search_profinet_io,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_PROFINET_IO);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_PROFINET_IO, &gate);
}

} // extern "C"
