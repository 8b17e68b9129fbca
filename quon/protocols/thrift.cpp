// Apache Thrift.
//
// A Thrift message opens with a header that names the method called:
// - the binary protocol's strict form: 80 01 (version 1), a zero byte, the
//   message type, the method name as a big-endian 32-bit length and its
//   bytes, then the sequence id; taken over TCP only;
// - the compact protocol: 82, the message type in the top three bits and
//   the version in the low five, the sequence id as a varint, the name's
//   length and its bytes; taken over UDP only, and only where the sequence
//   id takes three bytes (2..4), which puts the name's length at 5. An RTP
//   packet with two contributing sources also starts with 82; its sequence
//   number rarely reads as the first two bytes of such a varint;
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
        const size_t name_length = payload.u8(5);
        const bool three_byte_sequence_id =
            (payload.u8(2) & 0x80) && (payload.u8(3) & 0x80) && !(payload.u8(4) & 0x80);
        if (!packet.udp_header || payload.size() < name_length + compact_name_offset ||
            (version_and_type & 0x1F) > 1 || version_and_type > 0x9F ||
            !three_byte_sequence_id) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        set_thrift(module, flow, payload.sub(compact_name_offset, name_length),
                   static_cast<uint8_t>(version_and_type >> 5));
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
}

} // extern "C"
