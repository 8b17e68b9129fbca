// MPEG transport streams over UDP, as IPTV and ffmpeg send them: a
// datagram carries whole 188-byte transport packets (usually seven), each
// starting with the sync byte 47 ("G").

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t ts_packet_length = 188;
constexpr uint8_t sync_byte = 0x47;

} // namespace

extern "C" {

void quon_search_mpegts(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    bool stream = n > 0 && n % ts_packet_length == 0;
    for (size_t offset = 0; stream && offset < n; offset += ts_packet_length)
        stream = payload.u8(offset) == sync_byte;
    if (stream && !payload.truncated()) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_MPEG_TS, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_mpegts_dissector(quon_module *module) {
    quon_add_dissector("MPEG_TS", module, quon_search_mpegts,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_MPEG_TS);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 188, QUON_GATE_EXCLUDE), {0x47}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MPEG_TS, &gate);
}

} // extern "C"
