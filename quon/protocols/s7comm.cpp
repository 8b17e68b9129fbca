// S7 communication of Siemens controllers over ISO transport (TPKT and a
// COTP data TPDU) on TCP port 102. The S7 header follows the three COTP
// bytes at offset 7: protocol id 32 for classic S7Comm, with the PDU type
// (ROSCTR) at 8 and a zero redundancy id at 9..10; 72 for S7CommPlus,
// whose frames also end in a four-byte trailer that starts with 72 again.
// The COTP connection request and confirm come first and carry neither,
// so anything else on port 102 waits. A segment may hold several TPKT
// frames (version 3, a zero reserved byte, a 16-bit length that counts the
// header) as long as they end exactly at its end; each whole frame is
// looked at as a segment of its own would be.
//
// When S7Comm is monitored (the "monitoring" knob), the flow stays under
// watch for its whole life and every S7 PDU is counted by type and, for
// jobs, by function code.

#include "quon/protocols/s7comm.h"

#include "quon/core/quon.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t iso_tsap_port = 102;
constexpr size_t min_length = 18;
constexpr size_t tpkt_header_length = 4;
constexpr uint8_t tpkt_version = 3;
constexpr size_t s7_header_offset = 7; // behind TPKT (4) and COTP DT (3)
constexpr uint8_t s7comm_protocol_id = 0x32;
constexpr uint8_t s7commplus_protocol_id = 0x72;

// PDU types (ROSCTR) of the S7 header.
enum : uint8_t {
    pdu_job = 1,
    pdu_ack = 2,
    pdu_ack_data = 3,
    pdu_userdata = 7,
};

// Ack and Ack_Data carry a two-byte error field: a 12-byte header.
constexpr size_t ack_header_length = 12;
constexpr size_t job_function_offset = 10;

bool known_pdu_type(uint8_t type) {
    return type == pdu_job || type == pdu_ack || type == pdu_ack_data || type == pdu_userdata;
}

// The flow's counters, taking the per-protocol union when it is free; NULL
// when another dissector holds it.
quon_s7comm_stats *stats_of(quon_flow *flow) {
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE) {
        flow->protocol_data.s7comm = {};
        flow->protocol_data_kind = QUON_PROTOCOL_DATA_S7COMM;
    }
    return flow->protocol_data_kind == QUON_PROTOCOL_DATA_S7COMM ? &flow->protocol_data.s7comm
                                                                 : nullptr;
}

// The length of the TPKT frame at `offset`, or 0 when none starts there or
// it runs past the payload.
size_t tpkt_frame_length(const quon::packet_reader &payload, size_t offset) {
    if (!payload.has(offset, tpkt_header_length + 1) || payload.u8(offset) != tpkt_version ||
        payload.u8(offset + 1) != 0)
        return 0;
    const size_t length = payload.be16(offset + 2);
    return length > tpkt_header_length && payload.has(offset, length) ? length : 0;
}

// The payload is one or more whole TPKT frames that end exactly at its end.
bool whole_tpkt_frames(const quon::packet_reader &payload) {
    size_t offset = 0;
    while (offset < payload.size()) {
        const size_t length = tpkt_frame_length(payload, offset);
        if (length == 0)
            return false;
        offset += length;
    }
    return offset != 0;
}

// Calls `visit` with each frame of a payload of whole frames, in order,
// until it returns true.
template <typename Visit> void for_each_frame(const quon::packet_reader &payload, Visit visit) {
    for (size_t offset = 0, length = 0; offset < payload.size(); offset += length) {
        length = tpkt_frame_length(payload, offset);
        if (length == 0 || visit(payload.sub(offset, length)))
            return;
    }
}

// The S7 PDU of every frame that carries one is counted.
void count_frames(quon_flow *flow, const quon::packet_reader &payload) {
    quon_s7comm_stats *stats = stats_of(flow);
    if (!stats)
        return;
    for_each_frame(payload, [&](const quon::packet_reader &frame) {
        if (frame.size() >= min_length && frame.u8(s7_header_offset) == s7comm_protocol_id)
            quon_count_s7comm_pdu(stats, frame.from(s7_header_offset));
        return false;
    });
}

// The protocol a whole frame shows, or 0 while it shows none (the
// connection set-up, or another use of the port).
uint16_t frame_protocol(const quon::packet_reader &frame) {
    const size_t n = frame.size();
    if (n < min_length)
        return 0;
    const uint8_t protocol_id = frame.u8(s7_header_offset);
    if (protocol_id == s7commplus_protocol_id && frame.u8(n - 4) == s7commplus_protocol_id)
        return QUON_PROTO_S7COMMPLUS;
    if (protocol_id != s7comm_protocol_id || !known_pdu_type(frame.u8(8)) || frame.be16(9) != 0)
        return 0;
    return QUON_PROTO_S7COMM;
}

} // namespace

void quon_count_s7comm_pdu(quon_s7comm_stats *stats, const quon::packet_reader &pdu) {
    if (!stats || pdu.size() < 2)
        return;
    const size_t length = pdu.size();
    const uint8_t type = pdu.u8(1);
    if ((type == pdu_ack || type == pdu_ack_data) && length < ack_header_length)
        return;
    switch (type) {
    case pdu_job:
        stats->job++;
        if (pdu.be16(6) != 0 && length > job_function_offset) {
            switch (pdu.u8(job_function_offset)) {
            case 0x04: stats->read_variable++; break;
            case 0x05: stats->write_variable++; break;
            case 0xF0: stats->setup_communication++; break;
            case 0x1A: stats->request_download++; break;
            case 0x1B: stats->download_block++; break;
            case 0x28: stats->plc_control++; break;
            case 0x29: stats->plc_stop++; break;
            default: stats->other_function++; break;
            }
        }
        break;
    case pdu_ack: stats->ack++; break;
    case pdu_ack_data: stats->ack_data++; break;
    case pdu_userdata: stats->userdata++; break;
    default: break;
    }
}

extern "C" {

int quon_search_s7comm_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (!packet.retransmission && packet.tcp_header && whole_tpkt_frames(payload))
        count_frames(flow, payload);
    return 1;
}

void quon_search_s7comm(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (!packet.tcp_header || !whole_tpkt_frames(payload) ||
        !quon::either_port_is(packet, iso_tsap_port)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    uint16_t protocol = 0;
    for_each_frame(payload, [&](const quon::packet_reader &frame) {
        protocol = frame_protocol(frame);
        return protocol != 0;
    });
    if (protocol == 0)
        return; // not yet
    quon_set_flow_protocol(module, flow, protocol, 0, QUON_CONFIDENCE_DPI);
    if (protocol != QUON_PROTO_S7COMM || !quon_protocol_monitored(module, QUON_PROTO_S7COMM))
        return;
    count_frames(flow, payload);
    flow->state = QUON_FLOW_MONITORING;
    flow->extra_dissection = quon_search_s7comm_again;
}

void quon_register_s7comm_dissector(quon_module *module) {
    quon_add_dissector("S7Comm", module, quon_search_s7comm,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_S7COMM);
    // Whole TPKT frames on the ISO-TSAP port.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, tpkt_header_length + 1, QUON_GATE_EXCLUDE),
                              {tpkt_version}, QUON_GATE_EXCLUDE),
        {iso_tsap_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_S7COMM, &gate);
}

} // extern "C"
