// OpenWire, the native protocol of Apache ActiveMQ.
//
// Each command is a 4-byte size and that many bytes. Both sides open the
// connection with a WireFormatInfo command (type 1) whose first field is
// the magic "ActiveMQ".

#include <string_view>

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t minimum_length = 23;
constexpr size_t size_field = 4;
constexpr uint8_t wire_format_info = 0x01;
constexpr std::string_view magic = "ActiveMQ";

bool is_wire_format_info(const quon::packet_reader &payload) {
    return payload.size() >= minimum_length &&
           static_cast<uint64_t>(payload.be32(0)) + size_field == payload.size() &&
           payload.u8(4) == wire_format_info && payload.matches(5, magic);
}

} // namespace

extern "C" {

void quon_search_openwire(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_wire_format_info(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_OPENWIRE, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_openwire_dissector(quon_module *module) {
    quon_add_dissector("OpenWire", module, quon_search_openwire,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_OPENWIRE);
    // The size word of a payload under 64 KiB starts with a zero byte.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_OPENWIRE, &gate);
}

} // extern "C"
