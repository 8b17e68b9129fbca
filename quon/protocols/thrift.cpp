// Apache Thrift.
//
// A Thrift message opens with a header that names the method called:
// - the binary protocol's strict form: 80 01 (version 1), a zero byte, the
//   message type, the method name as a big-endian 32-bit length and its
//   bytes, then the sequence id; taken over TCP only;
// - the compact protocol: 82, the message type in the top three bits and
//   the version in the low five, the sequence id as a varint of one to
//   five bytes, the name's length and its bytes; taken over UDP only. An
//   RTP packet with two contributing sources also starts with 82. Where
//   the sequence id takes three bytes (2..4, ids from 16,384 to 2,097,151)
//   the header alone decides; RTP's sequence number rarely reads as the
//   first two bytes of such a varint. Any other width says too little, so
//   the message must also be version 1 of a known type, with a nonempty
//   printable name, and end in the zero byte that stops its body's fields
//   (a datagram holds one whole message);
// - over HTTP the message is the body of a POST whose Content-Type is one
//   of Thrift's media types.
// Message types: 1 call, 2 reply, 3 exception, 4 oneway; 0 is invalid.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

using std::string_view;

constexpr size_t smallest_message = 6;
constexpr size_t binary_header = 8;
constexpr size_t compact_name_offset = 6;
constexpr uint8_t binary_strict = 0x80;
constexpr uint8_t compact = 0x82;
constexpr uint8_t exception_message = 3;
constexpr size_t compact_sequence_id_offset = 2;
constexpr size_t longest_varint32 = 5;
constexpr uint8_t compact_version = 1;
constexpr uint8_t oneway_message = 4;
constexpr uint8_t field_stop = 0;

// The media types a Thrift HTTP transport sends; the shortest is 34 bytes.
constexpr std::array<string_view, 3> media_types = {
    "application/vnd.apache.thrift.binary",
    "application/vnd.apache.thrift.compact",
    "application/vnd.apache.thrift.json",
};
constexpr size_t shortest_media_type = 34;

using quon::ends_with_nocase;

void search_http(quon_module *module, quon_flow *flow) {
    quon_parse_packet_lines(module, flow);
    const quon_text_slice &content = quon::packet_of(module).content_line;
    const string_view value = content.ptr ? string_view(content.ptr, content.len) : string_view();
    if (value.size() >= shortest_media_type) {
        for (string_view media_type : media_types) {
            if (ends_with_nocase(value, media_type)) {
                quon_set_flow_protocol(module, flow, QUON_PROTO_THRIFT, QUON_PROTO_HTTP,
                                       QUON_CONFIDENCE_DPI);
                return;
            }
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

// The flow's Thrift record when the per-protocol area is free or Thrift's;
// NULL when another protocol holds it.
quon_thrift_metadata *record_of(quon_flow *flow) {
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE) {
        flow->protocol_data_kind = QUON_PROTOCOL_DATA_THRIFT;
        flow->protocol_data.thrift = quon_thrift_metadata{};
    }
    return flow->protocol_data_kind == QUON_PROTOCOL_DATA_THRIFT ? &flow->protocol_data.thrift
                                                                 : nullptr;
}

void store_message_type(quon_module *module, quon_flow *flow, uint8_t type) {
    quon_thrift_metadata *record = record_of(flow);
    if (record)
        record->message_type = type;
    if (type == 0)
        quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid message type");
    else if (type == exception_message)
        quon_raise_risk(module, flow, QUON_ERROR_CODE_DETECTED, "Apache Thrift Exception");
}

void set_thrift(quon_module *module, quon_flow *flow, const quon::packet_reader &name,
                uint8_t type) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_THRIFT, 0, QUON_CONFIDENCE_DPI);
    quon_store_thrift_method(module, flow, name.data(), name.size());
    store_message_type(module, flow, type);
}

// The bytes of the compact header's sequence id (a varint at 2), or 0 when
// it runs on past five bytes or past the payload.
size_t sequence_id_width(const quon::packet_reader &payload) {
    for (size_t width = 1; width <= longest_varint32; width++) {
        const size_t at = compact_sequence_id_offset + width - 1;
        if (at >= payload.size())
            return 0;
        if ((payload.u8(at) & 0x80) == 0)
            return width;
    }
    return 0;
}

// A compact message whose header alone says too little: version 1, a known
// type, a nonempty printable name and the stop byte of its body at the end.
bool whole_compact_message(const quon::packet_reader &payload, size_t name_offset) {
    const uint8_t version_and_type = payload.u8(1);
    const uint8_t type = static_cast<uint8_t>(version_and_type >> 5);
    const size_t name_length = payload.u8(name_offset - 1);
    const quon::packet_reader name = payload.sub(name_offset, name_length);
    return (version_and_type & 0x1F) == compact_version && type != 0 && type <= oneway_message &&
           name_length != 0 && payload.size() > name_offset + name_length &&
           payload.u8(payload.size() - 1) == field_stop &&
           quon_all_printable(name.data(), name.size());
}

void search_message(quon_module *module, quon_flow *flow) {
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (payload.size() < smallest_message) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const uint8_t first = payload.u8(0);
    if (first == binary_strict) {
        if (payload.size() < binary_header || !packet.tcp_header) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        const uint64_t name_length = payload.be32(4);
        if (payload.size() < name_length + binary_header || payload.u8(1) > 1 ||
            payload.u8(3) > 4) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        set_thrift(module, flow, payload.sub(binary_header, static_cast<size_t>(name_length)),
                   payload.u8(3));
        return;
    }
    if (first == compact) {
        const uint8_t version_and_type = payload.u8(1);
        const uint8_t type = static_cast<uint8_t>(version_and_type >> 5);
        const size_t width = sequence_id_width(payload);
        if (!packet.udp_header || width == 0 || (version_and_type & 0x1F) > 1 ||
            version_and_type > 0x9F) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        const size_t name_offset = compact_sequence_id_offset + width + 1;
        const size_t name_length = payload.u8(name_offset - 1);
        const quon::packet_reader name = payload.sub(name_offset, name_length);
        const bool whole = width == 3 ? payload.size() >= name_length + compact_name_offset
                                      : whole_compact_message(payload, name_offset);
        if (!whole) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        set_thrift(module, flow, name, type);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

} // namespace

extern "C" {

void quon_store_thrift_method(quon_module *module, quon_flow *flow, const uint8_t *name,
                              size_t length) {
    if (!module || !flow)
        return;
    quon_thrift_metadata *record = record_of(flow);
    if (length > 0 && (!name || !quon_all_printable(name, length))) {
        if (record)
            record->method_name[0] = '\0';
        quon_raise_risk(module, flow, QUON_INVALID_CHARACTERS, "Invalid method name");
        return;
    }
    if (!record)
        return;
    const size_t kept = length < sizeof(record->method_name) - 1 ? length
                                                                 : sizeof(record->method_name) - 1;
    if (kept > 0)
        std::memcpy(record->method_name, name, kept);
    record->method_name[kept] = '\0';
}

void quon_search_thrift(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->app_protocol == QUON_PROTO_HTTP || flow->master_protocol == QUON_PROTO_HTTP)
        search_http(module, flow);
    else
        search_message(module, flow);
}

void quon_register_thrift_dissector(quon_module *module) {
    quon_add_dissector("Thrift", module, quon_search_thrift,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_THRIFT);
    // A message opens with the strict binary or the compact marker.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, smallest_message, QUON_GATE_EXCLUDE),
                              {binary_strict, compact}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_THRIFT, &gate);
}

} // extern "C"
