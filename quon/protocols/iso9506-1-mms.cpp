// MMS (ISO 9506-1) over ISO transport on TCP port 102, as IEC 61850 and
// other control systems use it. The association opens, after the COTP
// connection, with the initiator's data TPDU (02 F0 80) holding a session
// CONNECT or ACCEPT SPDU (type at most 0x0E) whose one-byte length covers
// the rest of the segment, and inside it, at the very end, the MMS
// initiate-request: its first parameter, localDetailCalling (80 02 or
// 80 03), lies 37, 38 or 40 bytes before the end in the layouts clients
// send. The connection request and confirm come first, so the dissector
// looks at the first few packets of each side.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 61;
constexpr uint8_t data_tpdu[] = {0x02, 0xF0, 0x80};
constexpr uint8_t max_spdu_type = 0x0E;
constexpr size_t spdu_offset = 9; // behind TPKT, COTP and the SPDU header
constexpr uint16_t max_waiting_packets = 2;

bool has_initiate_request(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    const uint8_t two_bytes[] = {0x80, 0x02};
    const uint8_t three_bytes[] = {0x80, 0x03};
    return payload.matches(n - 37, two_bytes, 2) || payload.matches(n - 38, three_bytes, 2) ||
           payload.matches(n - 40, two_bytes, 2);
}

} // namespace

extern "C" {

void quon_search_iso9506_1_mms(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t n = payload.size();
    if (n >= min_length && quon_is_tpkt_frame(&packet) &&
        quon_packet_from_initiator(module, flow) &&
        payload.matches(4, data_tpdu, sizeof(data_tpdu)) && payload.u8(7) <= max_spdu_type &&
        payload.u8(8) + spdu_offset == n && has_initiate_request(payload)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ISO9506_1_MMS, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (flow->payload_packets_by_direction[packet.direction] > max_waiting_packets)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_iso9506_1_mms_dissector(quon_module *module) {
    quon_add_dissector("ISO9506-1-MMS", module, quon_search_iso9506_1_mms,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ISO9506_1_MMS);
}

} // extern "C"
