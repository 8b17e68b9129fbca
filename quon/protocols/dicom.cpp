// DICOM, medical imaging over TCP (port 104 or 11112). A connection opens
// with an A-ASSOCIATE-RQ PDU: type 01, a reserved byte, a 32-bit length of
// what follows the six-byte header, protocol version 0001 and two more
// reserved bytes. The length may announce more than the first segment
// holds. Only IPv4 flows are looked at.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 10;
constexpr size_t pdu_header_length = 6;

} // namespace

extern "C" {

void quon_search_dicom(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint64_t n = payload.size();
    const bool association_request =
        !flow->is_ipv6 && n >= min_length && payload.u8(0) == 0x01 && payload.u8(1) == 0x00 &&
        payload.be32(2) + uint64_t{pdu_header_length} >= n && payload.u8(6) == 0x00 &&
        payload.u8(7) == 0x01 && payload.u8(8) == 0x00 && payload.u8(9) == 0x00;
    if (association_request) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_DICOM, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_dicom_dissector(quon_module *module) {
    quon_add_dissector("DICOM", module, quon_search_dicom,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_DICOM);
    // Only an association request is looked for; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {0x01}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_DICOM, &gate);
}

} // extern "C"
