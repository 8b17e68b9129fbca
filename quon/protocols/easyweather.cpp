// EasyWeather: the local UDP protocol of consumer weather stations and
// their gateways (the "CMD_BROADCAST" discovery and its answers). Frames
// open with the header FF FF, then the command 0x12 (broadcast) and the
// high byte of a 16-bit size.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 5;
constexpr uint8_t broadcast_frame[] = {0xFF, 0xFF, 0x12, 0x00};

} // namespace

extern "C" {

void quon_search_easyweather(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_length &&
        payload.matches(0, broadcast_frame, sizeof(broadcast_frame))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_EASYWEATHER, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_easyweather_dissector(quon_module *module) {
    quon_add_dissector("EasyWeather", module, quon_search_easyweather,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_EASYWEATHER);
    // Anything but the broadcast frame excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                              {broadcast_frame[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_EASYWEATHER, &gate);
}

} // extern "C"
