// Nano, a block-lattice crypto-currency.
//
// Every node message starts with an 8-byte header: the magic "R" and the
// network letter "C" (the live network), the maximum, used and minimum
// protocol versions, the message type and two bytes of extensions. The
// first segment of a connection is recognised by the magic, a maximum
// version byte of 0x14, a used version from 18 to 20, a minimum version of
// 18 or 19 and a message type of at most 15, in a message of at least 33
// bytes. A recognised flow leaves its address pair in the mining cache.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/mining.h"

namespace {

constexpr size_t minimum_length = 33;
constexpr uint8_t version_maximum = 0x14;
constexpr uint8_t version_using_lowest = 18;
constexpr uint8_t version_using_highest = 20;
constexpr uint8_t version_minimum_lowest = 18;
constexpr uint8_t version_minimum_highest = 19;
constexpr uint8_t highest_message_type = 15;

bool is_node_message(const quon::packet_reader &payload) {
    return payload.size() >= minimum_length && payload.u8(0) == 'R' && payload.u8(1) == 'C' &&
           payload.u8(2) == version_maximum && payload.u8(3) >= version_using_lowest &&
           payload.u8(3) <= version_using_highest && payload.u8(4) >= version_minimum_lowest &&
           payload.u8(4) <= version_minimum_highest && payload.u8(5) <= highest_message_type;
}

} // namespace

extern "C" {

void quon_search_nano(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_node_message(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_NANO, 0, QUON_CONFIDENCE_DPI);
    quon_remember_mining_pair(module, flow, QUON_PROTO_NANO);
}

void quon_register_nano_dissector(quon_module *module) {
    quon_add_dissector("Nano", module, quon_search_nano,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_NANO);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE), {'R'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NANO, &gate);
}

} // extern "C"
