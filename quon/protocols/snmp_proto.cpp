// SNMP over UDP ports 161 and 162: a BER SEQUENCE that fills the datagram
// exactly, opening with the INTEGER version (0 for v1, 1 for v2c, 3 for
// v3). The version is kept in the flow's "snmp" record. For v1 and v2c the
// community string follows, then the PDU, whose tag's low nibble is its
// type (2: a response); the flow is followed until a response shows its
// error status, which is kept, and a non-zero status raises the
// error-code risk. v3 messages are encrypted or carry a security header
// before the PDU, so only their version is read.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <cstdio>

namespace {

constexpr uint16_t snmp_port = 161;
constexpr uint16_t snmp_trap_port = 162;
constexpr size_t min_message = 17;
constexpr uint8_t ber_sequence = 0x30;
constexpr uint8_t snmp_v3 = 3;
constexpr uint8_t pdu_response = 2;
constexpr uint16_t extra_packets = 8;

// The flow's record when the per-protocol area is free or SNMP's; NULL
// when another protocol holds it.
quon_snmp_metadata *record_of(quon_flow *flow) {
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE) {
        flow->protocol_data_kind = QUON_PROTOCOL_DATA_SNMP;
        flow->protocol_data.snmp = quon_snmp_metadata{};
    }
    return flow->protocol_data_kind == QUON_PROTOCOL_DATA_SNMP ? &flow->protocol_data.snmp
                                                               : nullptr;
}

// The BER length at `offset` and the size of its field; -1 when it does
// not read.
int64_t ber_length(const quon::packet_reader &payload, size_t offset, uint16_t &field_size) {
    const quon::packet_reader rest = payload.from(offset);
    if (rest.empty())
        return -1;
    field_size = 0;
    return quon_ber_read_length(rest.data(), static_cast<int64_t>(rest.size()), &field_size);
}

} // namespace

extern "C" {

void quon_search_snmp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const size_t n = payload.size();
    const bool on_port = quon::either_port_is(view, snmp_port) ||
                         quon::either_port_is(view, snmp_trap_port);
    uint16_t length_size = 0;
    const int64_t length =
        on_port && n >= min_message && payload.u8(0) == ber_sequence
            ? ber_length(payload, 1, length_size)
            : -1;
    const size_t version_offset = 1 + static_cast<size_t>(length_size) + 2;
    const uint8_t version = payload.u8(version_offset);
    if (length <= 2 || static_cast<uint64_t>(length) + 1 + length_size != n ||
        payload.truncated() || (version != 0 && version != 1 && version != snmp_v3)) {
        // Also from the extra-dissection callback, where the running
        // dissector is not this one.
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_SNMP);
        return;
    }
    quon_snmp_metadata none{};
    quon_snmp_metadata *record = record_of(flow);
    quon_snmp_metadata &snmp = record ? *record : none;
    if (!flow->extra_dissection) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_SNMP, 0, QUON_CONFIDENCE_DPI);
        snmp.version = version;
    }
    if (version == snmp_v3)
        return;
    // Community string: OCTET STRING tag, a one-byte length, the text.
    size_t offset = version_offset + 1;
    if (offset >= n)
        return;
    if (!flow->extra_dissection) {
        flow->extra_dissection = quon_search_snmp_again;
        flow->extra_packet_budget = extra_packets;
    }
    offset += 2 + payload.u8(offset + 1);
    if (payload.truncated() || offset >= n)
        return;
    snmp.primitive = payload.u8(offset) & 0x0f;
    if (snmp.primitive != pdu_response)
        return;
    // PDU length, then the request id (INTEGER tag and BER length).
    uint16_t field_size = 0;
    if (ber_length(payload, offset + 1, field_size) < 0)
        return;
    offset += 1 + field_size + 1;
    const int64_t request_id_length = ber_length(payload, offset, field_size);
    if (request_id_length < 0)
        return;
    offset += field_size + static_cast<uint64_t>(request_id_length);
    // The error status: INTEGER tag, length, value.
    offset += 2;
    if (offset >= n)
        return;
    flow->extra_dissection = nullptr;
    snmp.error_status = payload.u8(offset);
    if (snmp.error_status != 0) {
        char text[32];
        quon_bounded_format(text, sizeof(text), "SNMP Error %d", snmp.error_status);
        quon_raise_risk(module, flow, QUON_ERROR_CODE_DETECTED, text);
    }
}

int quon_search_snmp_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    quon_search_snmp(module, flow);
    return flow->extra_dissection ? 1 : 0;
}

int quon_snmp_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    const quon_snmp_metadata none{};
    const quon_snmp_metadata &snmp =
        flow->protocol_data_kind == QUON_PROTOCOL_DATA_SNMP ? flow->protocol_data.snmp : none;
    int failed = quon_serializer_open_block(serializer, "snmp");
    failed |= quon_serializer_put_u32(serializer, "version", snmp.version);
    failed |= quon_serializer_put_u32(serializer, "primitive", snmp.primitive);
    failed |= quon_serializer_put_u32(serializer, "error_status", snmp.error_status);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_snmp_proto_dissector(quon_module *module) {
    quon_add_dissector("SNMP", module, quon_search_snmp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_SNMP);
    // A BER sequence on the agent or trap port.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, min_message, QUON_GATE_EXCLUDE),
                              {ber_sequence}, QUON_GATE_EXCLUDE),
        {snmp_port, snmp_trap_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SNMP, &gate);
}

} // extern "C"
