// SMPP, the short-message peer-to-peer protocol between SMS centres and
// their clients over TCP. Every PDU opens with a 16-byte header: command
// length, command id (the top bit marks a response), command status and
// sequence number, all big-endian.
//
// One of the flow's first three payload packets must be a whole PDU, or a
// chain of whole PDUs ending exactly at the segment's end; its command id
// must be a known request or response whose length and status fit it
// (a bind carries at least a NUL-terminated system id, password, system
// type and three one-byte fields: 26 bytes).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 16;
constexpr uint16_t max_payload_packets = 3;

// The chain of PDUs from the start of the payload ends exactly at n: each
// starts with its nonzero 32-bit length.
bool pdu_chain_fits(const quon::packet_reader &payload) {
    const uint64_t n = payload.size();
    uint64_t offset = 0;
    while (offset < n) {
        if (!payload.has(offset, 4))
            return false;
        const uint32_t length = payload.be32(offset);
        if (length == 0)
            return false;
        offset += length;
    }
    return offset == n;
}

// The command id is known and its length and status fit it.
bool command_fits(uint32_t command_id, uint32_t length, bool status_zero) {
    switch (command_id) {
    case 0x00000000: // reserved id, taken as it stands
        return true;
    case 0x00000001: // bind_receiver
    case 0x00000002: // bind_transmitter
    case 0x00000009: // bind_transceiver
        return status_zero && length >= 26;
    case 0x00000003: // query_sm
    case 0x0000000B: // outbind
        return status_zero && length >= 20;
    case 0x00000004: // submit_sm
    case 0x00000005: // deliver_sm
    case 0x00000021: // submit_multi
        return status_zero && length > 32;
    case 0x00000006: // unbind
    case 0x00000015: // enquire_link
        return status_zero && length <= 16;
    case 0x00000007: // replace_sm
        return status_zero && length > 24;
    case 0x00000008: // cancel_sm
        return status_zero && length > 23;
    case 0x00000102: // alert_notification
        return status_zero && length > 21;
    case 0x00000103: // data_sm
        return status_zero && length >= 26;
    case 0x80000000: // generic_nack and the responses without a body
    case 0x80000006:
    case 0x80000007:
    case 0x80000008:
    case 0x80000015:
        return length <= 16;
    case 0x80000001: // bind responses carry the system id
    case 0x80000002:
    case 0x80000009:
        return length > 17;
    case 0x80000003: // query_sm_resp
        return length > 20;
    case 0x80000004: // submit_sm_resp: the message id, or nothing on an error
        return (!status_zero && length <= 16) || (status_zero && length > 17);
    case 0x80000005: // deliver_sm_resp
        return length > 16;
    case 0x80000021: // submit_multi_resp
        return length >= 26;
    case 0x8000000B:
    case 0x80000102:
        return true;
    case 0x80000103: // data_sm_resp
        return length > 17;
    default:
        return false;
    }
}

} // namespace

extern "C" {

void quon_search_smpp_tcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->app_protocol == QUON_PROTO_SMPP)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint64_t n = payload.size();
    if (n < header_length || flow->payload_packets > max_payload_packets) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const uint32_t length = payload.be32(0);
    const bool whole = length == n || (length + uint64_t{4} < n && pdu_chain_fits(payload));
    if (!whole)
        return;
    const uint32_t command_id = payload.be32(4);
    const uint8_t top = static_cast<uint8_t>(command_id >> 24);
    const bool status_zero = payload.be32(8) == 0;
    if ((top != 0x00 && top != 0x80) || !command_fits(command_id, length, status_zero)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_SMPP, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_smpp_dissector(quon_module *module) {
    quon_add_dissector("SMPP", module, quon_search_smpp_tcp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SMPP);
    // Shorter than a PDU header is not SMPP.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SMPP, &gate);
}

} // extern "C"
