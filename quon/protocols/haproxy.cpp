// The PROXY protocol header that load balancers (HAProxy first) put in
// front of a proxied TCP connection to pass on the client's addresses.
//
// Version 2 is binary and opens with a fixed 12-byte signature. Version 1
// is one text line, "PROXY TCP4 <src> <dst> <sport> <dport>\r\n" (or TCP6),
// which a proxy sends on its own before the first byte of the proxied
// stream. A payload in which that line's CR LF is not the last thing is
// taken for something else: the line then shares its segment with the
// application's data, which a proxy does not send.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr uint8_t v2_signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                      0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
// Shorter than any version 1 line.
constexpr size_t min_v1_length = 9;

} // namespace

extern "C" {

void quon_search_haproxy(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.matches(0, v2_signature, sizeof v2_signature)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_HAPROXY, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (payload.size() < min_v1_length) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const size_t line_end = payload.find(std::string_view("\r\n"));
    if (payload.starts_with("PROXY TCP") && line_end != quon::packet_reader::npos &&
        line_end + 2 == payload.size()) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_HAPROXY, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_haproxy_dissector(quon_module *module) {
    quon_add_dissector("HAProxy", module, quon_search_haproxy,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_HAPROXY);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 9, QUON_GATE_EXCLUDE), {0x0D, 0x50}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_HAPROXY, &gate);
}

} // extern "C"
