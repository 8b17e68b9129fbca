// ATG: the serial command interface of automatic tank gauges (the fuel
// level monitors of filling stations), reachable over TCP port 10001.
// A command is SOH, a letter that picks its form ("I" or "S" for computer
// format, "i" or "s" for display format), a six-character function code
// and the data; the gauge answers in the same frame and every exchange
// ends in CR LF.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 8;
constexpr uint16_t gauge_port = 10001;
constexpr uint8_t start_of_heading = 0x01;

bool is_format_letter(uint8_t letter) {
    return letter == 'I' || letter == 'S' || letter == 'i' || letter == 's';
}

} // namespace

extern "C" {

void quon_search_atg(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t n = payload.size();
    if (n >= min_length && quon::either_port_is(packet, gauge_port) &&
        payload.u8(0) == start_of_heading && is_format_letter(payload.u8(1)) &&
        payload.matches(n - 2, "\r\n")) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ATG, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_atg_dissector(quon_module *module) {
    quon_add_dissector("ATG", module, quon_search_atg,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ATG);
    // Anything but a command on the gauge's port excludes.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                              {start_of_heading}, QUON_GATE_EXCLUDE),
        {gauge_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ATG, &gate);
}

} // extern "C"
