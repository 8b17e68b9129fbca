// EtherSIO: SAIA-Burgess remote I/O over UDP (port 6060). Frames open with
// the magic "ESIO", a zero byte, the version (0 to 2) and another zero
// byte, in a header of 20 bytes.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 20;
constexpr uint8_t last_version = 2;

} // namespace

extern "C" {

void quon_search_ethersio(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_length && payload.starts_with("ESIO") && payload.u8(4) == 0 &&
        payload.u8(5) <= last_version && payload.u8(6) == 0) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ETHERSIO, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ethersio_dissector(quon_module *module) {
    quon_add_dissector("EtherSIO", module, quon_search_ethersio,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_ETHERSIO);
    // Anything but a long enough "ESIO" header excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {'E'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ETHERSIO, &gate);
}

} // extern "C"
