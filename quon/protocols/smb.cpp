// SMB over TCP port 445 ("direct hosting"), and (from the NetBIOS
// dissector) in a NetBIOS session on port 139 after its session request.
//
// Every message has a 4-byte NetBIOS session header: a zero type byte and
// a 24-bit length, then the SMB header, whose first four bytes name the
// dialect: FF "SMB" for SMBv1, FE "SMB" for SMB 2 and 3. A client that
// still speaks SMBv1 opens with a multi-protocol negotiate (command 0x72)
// that also offers the SMB2 dialects, so the dialect is settled only by
// the next message. SMBv1 is insecure; its command 0x25 (a transaction,
// the named-pipe form that printers and browsers use) is not flagged.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t smb_port = 445;
constexpr size_t minimum_length = 41;
constexpr uint8_t smb1_magic[] = {0xFF, 'S', 'M', 'B'};
constexpr uint8_t smb2_magic[] = {0xFE, 'S', 'M', 'B'};
constexpr uint8_t negotiate_command = 0x72;
constexpr uint8_t transaction_command = 0x25;

} // namespace

extern "C" {

int quon_check_smb_message(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon::packet_reader payload = quon::payload_of(module);
    // The session header's length may announce more than this segment
    // holds, never less.
    if (payload.size() < minimum_length || payload.u8(0) != 0x00 ||
        uint64_t{payload.be24(1)} + 4 < payload.size())
        return 0;
    if (payload.matches(4, smb1_magic, sizeof(smb1_magic))) {
        const uint8_t command = payload.u8(8);
        if (command == negotiate_command)
            return -1;
        quon_set_flow_protocol(module, flow, QUON_PROTO_SMBV1, QUON_PROTO_NETBIOS,
                               QUON_CONFIDENCE_DPI);
        if (command != transaction_command)
            quon_raise_risk(module, flow, QUON_SMB_INSECURE_VERSION, "Found SMBv1");
        return 1;
    }
    if (payload.matches(4, smb2_magic, sizeof(smb2_magic))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_SMBV23, QUON_PROTO_NETBIOS,
                               QUON_CONFIDENCE_DPI);
        return 1;
    }
    return 0;
}

void quon_search_smb(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (quon::either_port_is(quon::packet_of(module), smb_port) &&
        quon_check_smb_message(module, flow) != 0)
        return;
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_smb_dissector(quon_module *module) {
    quon_add_dissector("SMB", module, quon_search_smb,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SMBV23);
    // Only the SMB port is looked at.
    constexpr quon_dissector_gate gate = quon_gate_ports({}, {smb_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SMBV23, &gate);
}

} // extern "C"
