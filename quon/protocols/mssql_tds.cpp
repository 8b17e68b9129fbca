// Tabular Data Stream, the client protocol of Microsoft SQL Server and
// Sybase.
//
// Every TDS packet opens with an 8-byte header: type, status, the packet's
// whole length (2 bytes, big-endian), the server process id (2), a packet
// id and a window byte that is always zero. Types 1 to 8 are the old
// queries, logins, RPCs and replies, which number their packets from 1;
// 14 to 18 are transaction manager requests, the login of TDS 7, SSPI
// and the pre-login. Port 102 is left out: ISO-TSAP (S7comm) frames there
// carry a TPKT header of the same shape.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 8;
constexpr uint16_t tsap_port = 102;
constexpr uint8_t statuses[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x09, 0x10};

bool is_known_type(uint8_t type, uint8_t packet_id) {
    return (type >= 1 && type <= 8 && packet_id != 0) || (type >= 14 && type <= 18);
}

bool is_known_status(uint8_t status) {
    for (const uint8_t known : statuses)
        if (status == known)
            return true;
    return false;
}

bool is_tds_packet(const quon::packet_reader &payload) {
    return payload.size() >= header_length && is_known_type(payload.u8(0), payload.u8(6)) &&
           is_known_status(payload.u8(1)) && payload.be16(2) == payload.size() &&
           payload.u8(7) == 0;
}

} // namespace

extern "C" {

void quon_search_mssql_tds(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (quon::destination_port_of(module->packet) == tsap_port ||
        !is_tds_packet(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_MSSQL_TDS, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_mssql_tds_dissector(quon_module *module) {
    quon_add_dissector("MsSQL_TDS", module, quon_search_mssql_tds,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MSSQL_TDS);
    constexpr quon_dissector_gate gate = quon_gate_first_byte_range(
        quon_gate_first_byte_range(quon_gate_min_payload({}, 8, QUON_GATE_EXCLUDE), 1, 8,
                                   QUON_GATE_EXCLUDE),
        14, 18, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MSSQL_TDS, &gate);
}

} // extern "C"
