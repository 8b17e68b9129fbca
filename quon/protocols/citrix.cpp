// Citrix ICA and its gateway over TCP, recognised in three ways: the
// 6-byte ICA detect string the server sends first (7F 7F "ICA" 00); the
// Common Gateway Protocol opening, the length byte 1A and "CGP/01"; and
// the name of the gateway's proxy service anywhere in a longer payload.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr uint8_t ica_detect[] = {0x7F, 0x7F, 0x49, 0x43, 0x41, 0x00};
constexpr uint8_t cgp_opening[] = {0x1A, 0x43, 0x47, 0x50, 0x2F, 0x30, 0x31};
constexpr std::string_view proxy_service = "Citrix.TcpProxyService";
constexpr size_t min_gateway_length = 23;

bool citrix_payload(const quon::packet_reader &payload) {
    if (payload.size() == sizeof(ica_detect))
        return payload.matches(0, ica_detect, sizeof(ica_detect));
    if (payload.size() < min_gateway_length)
        return false;
    return payload.matches(0, cgp_opening, sizeof(cgp_opening)) ||
           payload.find(proxy_service) != quon::packet_reader::npos;
}

} // namespace

extern "C" {

void quon_search_citrix(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (citrix_payload(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_CITRIX, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_citrix_dissector(quon_module *module) {
    quon_add_dissector("Citrix", module, quon_search_citrix,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_CITRIX);
    // Nothing shorter than the detect string can match.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, sizeof(ica_detect), QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CITRIX, &gate);
}

} // extern "C"
