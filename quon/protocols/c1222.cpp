// ANSI C12.22: metering messages (port 1153 over TCP and UDP) carried as
// one BER-encoded ACSE PDU: tag 0x60 with a one-byte length covering the
// rest, whose first element is the called AP title ([2], 0xA2) holding an
// object identifier (0x06).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 50;
constexpr uint8_t acse_pdu = 0x60;
constexpr uint8_t called_ap_title = 0xA2;
constexpr uint8_t object_identifier = 0x06;

} // namespace

extern "C" {

void quon_search_c1222(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n >= min_length && payload.u8(0) == acse_pdu && payload.u8(1) + size_t{2} == n &&
        payload.u8(2) == called_ap_title && payload.u8(4) == object_identifier) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ANSI_C1222, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_c1222_dissector(quon_module *module) {
    quon_add_dissector("ANSI_C1222", module, quon_search_c1222,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ANSI_C1222);
    // Anything but a long enough ACSE PDU excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {acse_pdu}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ANSI_C1222, &gate);
}

} // extern "C"
