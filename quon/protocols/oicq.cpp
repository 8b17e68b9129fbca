// OICQ, the UDP protocol of early QQ clients. A message starts with 02,
// the protocol version 3B 0B, and a 16-bit command (big-endian): the
// commands from 1 to 181, and 1015.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_message = 7;
constexpr uint8_t message_start = 0x02;
constexpr uint8_t version[] = {0x3B, 0x0B};
constexpr uint16_t highest_command = 181;
constexpr uint16_t extra_command = 1015;

bool known_command(uint16_t command) {
    return (command >= 1 && command <= highest_command) || command == extra_command;
}

} // namespace

extern "C" {

void quon_search_oicq(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_message && payload.u8(0) == message_start &&
        payload.matches(1, version, sizeof(version)) && known_command(payload.be16(3)))
        quon_set_flow_protocol(module, flow, QUON_PROTO_OICQ, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_oicq_dissector(quon_module *module) {
    quon_add_dissector("OICQ", module, quon_search_oicq,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_OICQ);
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_message, QUON_GATE_EXCLUDE),
                              {message_start}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_OICQ, &gate);
}

} // extern "C"
