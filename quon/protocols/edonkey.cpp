// eDonkey, the file-sharing network of eMule and aMule.
//
// Every TCP message starts with a one-byte protocol marker (0xE3 for the
// original protocol, 0xC5 for eMule's extensions, 0xD4 for its
// zlib-packed messages) and a little-endian 32-bit length of what follows
// the 5-byte header; a first segment that holds exactly one message is
// eDonkey.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 5;
constexpr size_t minimum_length = 6;
constexpr uint8_t marker_edonkey = 0xE3;
constexpr uint8_t marker_emule = 0xC5;
constexpr uint8_t marker_packed = 0xD4;

bool is_message(const quon::packet_reader &payload) {
    if (payload.size() < minimum_length)
        return false;
    const uint8_t marker = payload.u8(0);
    if (marker != marker_edonkey && marker != marker_emule && marker != marker_packed)
        return false;
    return uint64_t{payload.le32(1)} + header_length == payload.size();
}

} // namespace

extern "C" {

void quon_search_edonkey(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_message(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_EDONKEY, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_edonkey_dissector(quon_module *module) {
    quon_add_dissector("eDonkey", module, quon_search_edonkey,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_EDONKEY);
    // Anything but a marked message excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE),
                              {marker_edonkey, marker_emule, marker_packed}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_EDONKEY, &gate);
}

} // extern "C"
