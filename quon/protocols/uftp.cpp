// UFTP, an encrypted multicast file-transfer protocol.
//
// Every message opens with a 16-byte header: the protocol version (0x40
// for UFTP 4, 0x50 for UFTP 5), the message function, a sequence number,
// the source and group ids, the group instance, the round-trip time, the
// group size and a reserved zero byte. The message body that follows
// repeats the function in its first byte.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t minimum_length = 24;
constexpr uint8_t version_family = 0x40;
constexpr uint8_t version_minor_bit = 0x10;
constexpr uint8_t highest_function = 0x21;

bool is_uftp_message(const quon::packet_reader &payload) {
    return payload.size() >= minimum_length &&
           (payload.u8(0) & ~version_minor_bit) == version_family &&
           payload.u8(1) <= highest_function && payload.u8(15) == 0 &&
           payload.u8(16) == payload.u8(1);
}

} // namespace

extern "C" {

void quon_search_uftp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_uftp_message(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_UFTP, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_uftp_dissector(quon_module *module) {
    quon_add_dissector("UFTP", module, quon_search_uftp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_UFTP);
    // A version 4 header.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE),
        {version_family, version_family | version_minor_bit}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_UFTP, &gate);
}

} // extern "C"
