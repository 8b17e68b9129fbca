// LINE's voice and video calls over UDP.
//
// LINE frames its call packets with a header of its own. On flows whose
// addresses already belong to LINE, some header forms are fixed enough to
// name the flow at once: by the datagram's length and its first bytes (B6
// signalling headers of 8, 16, 46 and 110 bytes, D0 headers whose second
// byte is B3, B4, DA or DB, and the long D8/D9 and DA/DB media headers
// whose bytes 4 and 5 are 06 02).
//
// Every other flow is tested on a sequence byte: byte 3 of each datagram
// goes up by one per packet in each direction. The dissector remembers the
// byte of each direction's first packet and counts that direction's
// packets; four in a row each way make the call, unless both directions
// started from the same byte, which a counter or a constant looks like
// just as well. RTP and RTCP between them do not count; a flow that keeps
// carrying them is left to RTP.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

// Packets per direction that the sequence test wants.
constexpr uint8_t sequence_packets = 4;
// How long RTP and RTCP are waited through, in payload packets.
constexpr uint16_t media_packets = 9;
// Shorter datagrams never carry the sequence byte's header.
constexpr size_t sequence_minimum = 11;
// The long media headers.
constexpr size_t long_header_minimum = 150;
constexpr size_t longer_header_minimum = 738;

void classify_line(quon_module *module, quon_flow *flow) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_LINECALL, 0, QUON_CONFIDENCE_DPI);
}

void sequence_test(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    const uint8_t direction = quon::packet_of(module).direction;
    const uint8_t sequence = payload.u8(3);
    if (flow->line_packets[direction] == 0) {
        flow->line_packets[direction] = 1;
        flow->line_first_byte3[direction] = sequence;
        return;
    }
    if (quon_probe_rtp_header(module, payload.data(), payload.size(), nullptr) != 0) {
        if (flow->payload_packets > media_packets)
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const uint8_t expected =
        static_cast<uint8_t>(flow->line_first_byte3[direction] + flow->line_packets[direction]);
    if (sequence != expected) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    flow->line_packets[direction]++;
    if (flow->line_packets[0] < sequence_packets || flow->line_packets[1] < sequence_packets)
        return;
    if (flow->line_first_byte3[0] == flow->line_first_byte3[1])
        QUON_EXCLUDE_DISSECTOR(module, flow);
    else
        classify_line(module, flow);
}

void length_rule(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    if (payload.size() < sequence_minimum) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    sequence_test(module, flow, payload);
}

bool d0_second_byte(uint8_t byte) {
    return byte == 0xDA || byte == 0xDB || byte == 0xB3 || byte == 0xB4;
}

void d0_test(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    if (d0_second_byte(payload.u8(1)))
        classify_line(module, flow);
    else
        length_rule(module, flow, payload);
}

// The fixed headers of flows whose addresses are LINE's.
void fixed_headers(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    static constexpr uint8_t header_8[4] = {0xB6, 0x07, 0x00, 0x04};
    static constexpr uint8_t header_16[4] = {0xB6, 0x09, 0x00, 0x0C};
    static constexpr uint8_t header_46[4] = {0xB6, 0x12, 0x00, 0x06};
    static constexpr uint8_t header_110[4] = {0xB6, 0x18, 0x00, 0x6A};
    const size_t n = payload.size();
    const uint8_t first = payload.u8(0);
    const uint8_t second = payload.u8(1);

    if (n == 110 && first == 0xB6) {
        if (payload.matches(0, header_110, sizeof(header_110)))
            classify_line(module, flow);
        else
            sequence_test(module, flow, payload);
        return;
    }
    if (n == 8) {
        if (payload.matches(0, header_8, sizeof(header_8)))
            classify_line(module, flow);
        else if (first == 0xD0)
            d0_test(module, flow, payload);
        else
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (n == 46 || n == 16) {
        const uint8_t *header = n == 46 ? header_46 : header_16;
        if (payload.matches(0, header, 4) || (first == 0xD0 && d0_second_byte(second)))
            classify_line(module, flow);
        else
            sequence_test(module, flow, payload);
        return;
    }
    if (n < 2) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (n < long_header_minimum && n != 110) {
        if (first == 0xD0)
            d0_test(module, flow, payload);
        else
            length_rule(module, flow, payload);
        return;
    }
    if (n >= long_header_minimum && (first == 0xD8 || first == 0xD9)) {
        if (((second & 0xF0) == 0xE0 || (second & 0xB0) == 0x90) && payload.u8(4) == 6 &&
            payload.u8(5) == 2)
            classify_line(module, flow);
        else
            sequence_test(module, flow, payload);
        return;
    }
    if (n >= longer_header_minimum && (first == 0xDA || first == 0xDB) && payload.u8(4) == 6) {
        if (payload.u8(5) == 2)
            classify_line(module, flow);
        else
            sequence_test(module, flow, payload);
        return;
    }
    if (first == 0xD0)
        d0_test(module, flow, payload);
    else
        sequence_test(module, flow, payload);
}

} // namespace

extern "C" {

void quon_search_line(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    if (view.ipv4_header && flow->guessed_protocol_by_ip == QUON_PROTO_LINE)
        fixed_headers(module, flow, payload);
    else
        length_rule(module, flow, payload);
}

void quon_register_line_dissector(quon_module *module) {
    quon_add_dissector("LineCall", module, quon_search_line,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_LINECALL);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 2, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_LINECALL, &gate);
}

} // extern "C"
