// Protocol Buffers without a schema.
//
// A message is a run of fields, each a varint key (field number << 3 |
// wire type) and a value: a varint (type 0), 8 fixed bytes (1), a
// varint length and that many bytes (2) or 4 fixed bytes (5); types 3 and
// 4 (groups) and 6, 7 are not taken. The dissector walks the first fields
// of a payload and decides on the number of fields walked, the number of
// length-delimited ones and the flow's packet count: few fields need more
// packets before the flow is named; many fields with a length-delimited
// one name a TCP flow at once, but a UDP flow that looks like RTP only
// from its second packet on. Field numbers run from 1 to 2^29 - 1, so a
// key fits 32 bits. A payload of printable text (a protocol's text line)
// walks as fields all too easily and is never taken; a message whose first
// key is a control byte (0A, field 1 length-delimited) stays a candidate
// whatever follows it.

#include "quon/protocols/protobuf.h"

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint32_t most_fields = 32;
constexpr unsigned longest_varint_read = 9;
constexpr uint64_t full_varint_length = 10;
constexpr uint64_t smallest_key = 8;                       // field number 1
constexpr uint64_t largest_key = 0xFFFFFFFFull;            // field number 2^29 - 1, wire type 7
constexpr uint64_t largest_length = 2147483647;
constexpr uint32_t many_fields = 8;

// Reads a varint from the reader; see quon_read_protobuf_varint.
bool read_varint(const quon::packet_reader &data, uint64_t &position, uint64_t &value) {
    uint64_t result = 0;
    for (unsigned i = 0; i < longest_varint_read; i++) {
        if (position >= data.size() || !data.has(static_cast<size_t>(position) + i, 1))
            return false;
        const uint8_t byte = data.u8(static_cast<size_t>(position) + i);
        result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            position += i + 1;
            value = result;
            return true;
        }
    }
    position += full_varint_length;
    value = result;
    return true;
}

uint64_t walk(const quon::packet_reader &data, uint32_t &fields, uint32_t &length_delimited) {
    uint64_t position = 0;
    fields = 0;
    length_delimited = 0;
    while (fields < most_fields) {
        uint64_t key = 0;
        if (!read_varint(data, position, key))
            break;
        if (key < smallest_key || key > largest_key)
            return 0;
        uint64_t value = 0;
        switch (key & 7) {
        case 0:
            if (!read_varint(data, position, value))
                return 0;
            break;
        case 1:
        case 5: {
            const uint64_t width = (key & 7) == 1 ? 8 : 4;
            if (position + width > data.size())
                return 0;
            position += width;
            break;
        }
        case 2:
            // A length that runs past the end leaves the position on it, so
            // the next key read fails there too and the walk ends.
            if (read_varint(data, position, value)) {
                if (value == 0 || value > largest_length)
                    return 0;
                position += value;
                length_delimited++;
            }
            break;
        default:
            return 0;
        }
        fields++;
    }
    return position;
}

// Printable text from a printable first byte on: a text line or text
// message, not a serialized message.
bool is_text(const quon::packet_reader &payload) {
    if (payload.empty() || payload.u8(0) < 0x20 || payload.u8(0) > 0x7E)
        return false;
    for (size_t i = 1; i < payload.size(); i++) {
        const uint8_t c = payload.u8(i);
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

// The RTP dissector has counted an RTP or RTCP header on the flow.
bool rtp_sighted(const quon_flow *flow) {
    return flow->rtp_packets_seen != 0 || flow->rtcp_packets_seen != 0;
}

// The first bytes the walk reads a key from: a varint that goes on, or a
// one-byte key of field 1 or more whose wire type the walk knows. Any other
// first byte ends the walk at once and the search excludes.
constexpr quon_dissector_gate first_key_gate() {
    quon_dissector_gate gate = quon_gate_first_byte_range({}, 0x80, 0xFF, QUON_GATE_EXCLUDE);
    for (unsigned key = smallest_key; key < 0x80; key++) {
        const unsigned wire_type = key & 7;
        if (wire_type == 0 || wire_type == 1 || wire_type == 2 || wire_type == 5)
            gate = quon_gate_first_byte_range(gate, static_cast<uint8_t>(key),
                                              static_cast<uint8_t>(key), QUON_GATE_EXCLUDE);
    }
    return gate;
}

} // namespace

int quon_read_protobuf_varint(const uint8_t *data, size_t length, uint64_t *position,
                              uint64_t *value) {
    if (!position)
        return -1;
    uint64_t at = *position;
    uint64_t result = 0;
    if (!read_varint(quon::packet_reader(data, data ? length : 0), at, result))
        return -1;
    *position = at;
    if (value)
        *value = result;
    return 0;
}

uint64_t quon_walk_protobuf_fields(const uint8_t *data, size_t length, uint32_t *fields,
                                   uint32_t *length_delimited) {
    uint32_t walked = 0, delimited = 0;
    const uint64_t consumed = walk(quon::packet_reader(data, data ? length : 0), walked, delimited);
    if (fields)
        *fields = walked;
    if (length_delimited)
        *length_delimited = delimited;
    return consumed;
}

extern "C" {

void quon_search_protobuf(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    uint32_t fields = 0, delimited = 0;
    const uint64_t consumed = is_text(payload) ? 0 : walk(payload, fields, delimited);
    if (consumed == 0) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const uint32_t k = flow->payload_packets;
    const bool whole = payload.size() >= consumed;
    bool set = false, wait = false;
    if (fields < many_fields) {
        if (k < 4)
            wait = whole && fields != 0;
        else if (fields > 1)
            set = true;
        else
            wait = whole && fields == 1 && k <= 8;
    } else if (delimited != 0) {
        set = k >= 2 || packet.tcp_header || !rtp_sighted(flow);
        wait = whole;
    } else {
        set = k > 3;
        wait = whole;
    }
    if (set)
        quon_set_flow_protocol(module, flow, QUON_PROTO_PROTOBUF, 0, QUON_CONFIDENCE_DPI);
    else if (!wait)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_protobuf_dissector(quon_module *module) {
    quon_add_dissector("Protobuf", module, quon_search_protobuf,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_PROTOBUF);
    constexpr quon_dissector_gate gate = first_key_gate();
    quon_gate_dissector(module, QUON_PROTO_PROTOBUF, &gate);
}

} // extern "C"
