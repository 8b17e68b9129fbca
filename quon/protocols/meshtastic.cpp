// Meshtastic, the LoRa mesh messenger, over its TCP client interface.
//
// A client application talks to a node through a stream of frames: the two
// start bytes 94 C3, a big-endian 16-bit length of at most 512 and one
// Protocol Buffers message (a ToRadio or FromRadio) of that length. A
// segment is taken when it is exactly one frame whose message walks to its
// last byte.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/protobuf.h"

#include "quon/core/dissector.h"

namespace {

constexpr uint8_t frame_start[] = {0x94, 0xC3};
constexpr size_t frame_header = 4;
constexpr uint16_t largest_message = 512;

bool meshtastic_frame(const quon::packet_reader &payload) {
    if (payload.size() < frame_header || !payload.matches(0, frame_start, sizeof(frame_start)))
        return false;
    const uint16_t length = payload.be16(2);
    if (length == 0 || length > largest_message ||
        payload.size() != static_cast<size_t>(length) + frame_header)
        return false;
    const quon::packet_reader message = payload.sub(frame_header, length);
    uint32_t fields = 0, delimited = 0;
    const uint64_t consumed =
        quon_walk_protobuf_fields(message.data(), message.size(), &fields, &delimited);
    return consumed == length && (fields != 0 || delimited != 0);
}

} // namespace

extern "C" {

void quon_search_meshtastic(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (meshtastic_frame(quon::payload_of(module)))
        quon_set_flow_protocol(module, flow, QUON_PROTO_MESHTASTIC, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_meshtastic_dissector(quon_module *module) {
    quon_add_dissector("Meshtastic", module, quon_search_meshtastic,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MESHTASTIC);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 5, QUON_GATE_EXCLUDE), {0x94}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MESHTASTIC, &gate);
}

} // extern "C"
