// Beckhoff ADS over TCP (port 48898): a 6-byte AMS/TCP header (two
// reserved zero bytes and the little-endian length of what follows), then
// the 32-byte AMS header: target and source NetId and port, command id
// (LE16 at 22, 0 to 9), state flags (LE16 at 24: 4 request, 5 response),
// the data length (LE32 at 26), the error code (LE32 at 30) and the invoke
// id, then the command's data.
//
// Both lengths are compared in 16 bits: only their low halves need agree
// with the payload, so a length word with stray high bits still matches.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t ams_tcp_header = 6;
constexpr size_t headers = 38; // AMS/TCP header and AMS header
constexpr uint16_t state_request = 4;
constexpr uint16_t state_response = 5;
constexpr uint16_t last_command = 9;
constexpr uint32_t max_error_code = 30;

} // namespace

extern "C" {

void quon_search_beckhoff_ads(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n >= headers && payload.be16(0) == 0 &&
        static_cast<uint16_t>(payload.le32(2)) == static_cast<uint16_t>(n - ams_tcp_header) &&
        static_cast<uint16_t>(payload.le32(26)) == static_cast<uint16_t>(n - headers) &&
        (payload.le16(24) == state_request || payload.le16(24) == state_response) &&
        payload.le16(22) <= last_command && payload.le32(30) <= max_error_code) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_BECKHOFFADS, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_beckhoff_ads_dissector(quon_module *module) {
    quon_add_dissector("BeckhoffADS", module, quon_search_beckhoff_ads,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_BECKHOFFADS);
    // The AMS/TCP header's reserved word is zero; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, headers, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_BECKHOFFADS, &gate);
}

} // extern "C"
