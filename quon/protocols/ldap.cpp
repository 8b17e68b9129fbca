// LDAP over TCP and UDP (connection-less LDAP).
//
// Every LDAP message is a BER SEQUENCE of a message id (an INTEGER) and a
// protocol operation, whose identifier is application class and
// constructed or primitive with its number naming the operation
// (BindRequest 0 to IntermediateResponse 25). The first message of a flow
// is matched on that envelope: SEQUENCE, a positive length, an INTEGER of
// one short length, and an operation identifier with the application bits
// set and a number below 26. Only the message id's length byte is used to
// step over it; ids of any size fit in one length byte.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t tag_sequence = 0x30;
constexpr uint8_t tag_integer = 0x02;
constexpr uint8_t application_bits = 0x60;
constexpr uint8_t operation_mask = 0x1F;
constexpr uint8_t operation_count = 26;

bool is_ldap_message(const quon::packet_reader &payload) {
    if (payload.size() < 2 || payload.u8(0) != tag_sequence)
        return false;
    uint16_t length_of_length = 0;
    const quon::packet_reader after_tag = payload.from(1);
    const int64_t length = quon_ber_read_length(after_tag.data(),
                                                static_cast<int64_t>(after_tag.size()),
                                                &length_of_length);
    if (length <= 0)
        return false;
    const size_t id_at = 1 + size_t{length_of_length};
    if (!payload.has(id_at, 2) || payload.u8(id_at) != tag_integer)
        return false;
    const size_t operation_at = id_at + 2 + payload.u8(id_at + 1);
    if (!payload.has(operation_at, 1))
        return false;
    const uint8_t operation = payload.u8(operation_at);
    return (operation & application_bits) == application_bits &&
           (operation & operation_mask) < operation_count;
}

} // namespace

extern "C" {

void quon_search_ldap(quon_module *module, quon_flow *flow) {
    if (is_ldap_message(quon::payload_of(module)))
        quon_set_flow_protocol(module, flow, QUON_PROTO_LDAP, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ldap_dissector(quon_module *module) {
    quon_add_dissector("LDAP", module, quon_search_ldap,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_LDAP);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 5, QUON_GATE_EXCLUDE), {0x30}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_LDAP, &gate);
}

} // extern "C"
