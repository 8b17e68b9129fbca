// Kerberos 5 on port 88, over UDP and TCP.
//
// Every message is one BER element with an application tag naming its
// type (AS-REQ 10, AS-REP 11, TGS-REQ 12, TGS-REP 13, AP-REQ 14, KRB-ERROR
// 30) around one SEQUENCE of context-tagged items. The first two items are
// the protocol version, which must be 5, and the message type again: [1]
// and [2] in requests, [0] and [1] in the others. Over TCP each message
// follows a four-byte big-endian record mark holding its length; a message
// longer than a segment is collected in the flow until it is whole (at
// most 12,003 bytes: bigger records are not taken for Kerberos).
//
// From a flow's messages the dissector keeps the client's name and realm
// (from a request's body, a reply, or an error), the types of the first
// request and the first reply, and the error code of an error. A client
// name of two parts whose first is "host" or "ldap" is a service principal
// standing for a machine: its second part is kept. A name ending in '$' is
// a machine account (Windows names computers "WS01$"): it is kept as the
// host name, without the '$'. After a request the flow is followed for
// five more packets, renewed by each further request, so that the reply
// and the next exchange are read too.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>

namespace {

using quon::packet_reader;

constexpr uint16_t kerberos_port = 88;
constexpr uint8_t kerberos_version = 5;
constexpr size_t record_mark_length = 4;
constexpr uint32_t max_record_length = 11999;
constexpr uint16_t extra_packets = 5;

constexpr uint8_t tag_sequence = 0x30;
constexpr uint8_t tag_utf8_string = 0x0C;
constexpr uint8_t tag_ia5_string = 0x16;
constexpr uint8_t tag_general_string = 0x1B;
constexpr uint8_t class_mask = 0xE0;
constexpr uint8_t application_constructed = 0x60;
constexpr uint8_t context_constructed = 0xA0;
constexpr uint8_t number_mask = 0x1F;

// Message types by their application tag number.
constexpr int as_req = 10;
constexpr int as_rep = 11;
constexpr int tgs_req = 12;
constexpr int tgs_rep = 13;
constexpr int ap_req = 14;
constexpr int krb_error = 30;
constexpr int not_kerberos = 255;

bool known_type(int type) {
    return (type >= as_req && type <= ap_req) || type == krb_error;
}
bool is_request(int type) { return type == as_req || type == tgs_req; }

// One BER element read from the start of some bytes: its identifier, its
// value and how many bytes header and value take.
struct element {
    uint8_t tag = 0;
    packet_reader value;
    size_t size = 0;
};

// The element at the start of `bytes`; false when it is malformed or runs
// past them.
bool read_element(const packet_reader &bytes, element &out) {
    quon_ber_element raw{};
    const int64_t used = quon_ber_read_tlv(bytes.data(), bytes.size(), &raw);
    if (used < 0)
        return false;
    const size_t size = static_cast<size_t>(used);
    out = {raw.tag, bytes.sub(size - raw.value_length, raw.value_length), size};
    return true;
}

// `bytes` as exactly one element.
bool read_single(const packet_reader &bytes, element &out) {
    return read_element(bytes, out) && out.size == bytes.size();
}

bool read_integer(const packet_reader &bytes, int32_t &value) {
    return quon_ber_read_integer(bytes.data(), bytes.size(), &value) == 0;
}

bool is_string_tag(uint8_t tag) {
    return tag == tag_utf8_string || tag == tag_ia5_string || tag == tag_general_string;
}

// The flow's Kerberos record, or NULL when the union holds another
// protocol's data.
quon_kerberos_metadata *record_of(quon_flow *flow) {
    return quon_claim_protocol_record<quon_kerberos_metadata>(flow, QUON_PROTOCOL_DATA_KERBEROS);
}

// Stores a name the way every text of the record is kept: at most 47
// characters, '?' for bytes that are not printable ASCII; lower case unless
// `keep_case` (realms are case-sensitive: "EXAMPLE.COM" and "example.com"
// are two realms).
void store_text(char (&field)[48], const packet_reader &text, bool keep_case = false) {
    const size_t length = std::min(text.size(), sizeof(field) - 1);
    for (size_t i = 0; i < length; i++) {
        const uint8_t c = text.u8(i);
        const uint8_t kept = keep_case ? c : quon::ascii_lower(c);
        field[i] = quon::is_printable(c) ? static_cast<char>(kept) : '?';
    }
    field[length] = '\0';
}

// The name-string of a PrincipalName: the part to keep of its first two
// components, or an empty reader when it has the wrong form.
bool chosen_component(const packet_reader &principal, packet_reader &chosen) {
    element name{};
    if (!read_single(principal, name) || name.tag != tag_sequence)
        return false;
    element item{};
    size_t position = 0;
    while (true) {
        if (!read_element(name.value.from(position), item))
            return false;
        if (item.tag == (context_constructed | 1))
            break;
        position += item.size;
    }
    element strings{};
    if (!read_single(item.value, strings) || strings.tag != tag_sequence)
        return false;
    packet_reader components[2];
    size_t count = 0;
    position = 0;
    element component{};
    while (count < 2 && read_element(strings.value.from(position), component) &&
           is_string_tag(component.tag)) {
        components[count++] = component.value;
        position += component.size;
    }
    if (count == 0)
        return false;
    const packet_reader &first = components[0];
    const bool service_of_machine =
        count == 2 && first.size() == 4 &&
        (first.matches_nocase(0, "host") || first.matches_nocase(0, "ldap"));
    chosen = service_of_machine ? components[1] : first;
    return true;
}

int read_principal(quon_flow *flow, const packet_reader &principal) {
    packet_reader chosen;
    if (!chosen_component(principal, chosen))
        return -1;
    quon_kerberos_metadata *record = record_of(flow);
    if (!record || chosen.empty() || record->hostname[0] != '\0' ||
        record->username[0] != '\0')
        return 0;
    if (chosen.u8(chosen.size() - 1) == '$')
        store_text(record->hostname, chosen.first(chosen.size() - 1));
    else
        store_text(record->username, chosen);
    return 0;
}

int read_realm(quon_flow *flow, const packet_reader &realm) {
    element text{};
    if (!read_single(realm, text) || !is_string_tag(text.tag))
        return -1;
    quon_kerberos_metadata *record = record_of(flow);
    if (record && !text.value.empty() && record->domain[0] == '\0')
        store_text(record->domain, text.value, true);
    return 0;
}

// A request's KDC-REQ-BODY: the client name [1] and the realm [2] come
// before the server name and the rest.
void read_request_body(quon_flow *flow, const packet_reader &item) {
    element body{};
    if (!read_single(item, body) || body.tag != tag_sequence)
        return;
    size_t position = 0;
    element field{};
    while (read_element(body.value.from(position), field) &&
           field.tag <= (context_constructed | 2)) {
        if (field.tag == (context_constructed | 1))
            read_principal(flow, field.value);
        else if (field.tag == (context_constructed | 2))
            read_realm(flow, field.value);
        position += field.size;
    }
}

// The fields of one item (context number `number`) of a message of `type`.
void read_item(quon_flow *flow, int type, uint8_t number, const packet_reader &value) {
    if (is_request(type)) {
        if (number == 4)
            read_request_body(flow, value);
    } else if (type == as_rep || type == tgs_rep) {
        if (number == 3)
            read_realm(flow, value);
        else if (number == 4)
            read_principal(flow, value);
    } else if (type == krb_error) {
        int32_t code = 0;
        quon_kerberos_metadata *record = record_of(flow);
        if (number == 6 && record && record->response_type == 0 && read_integer(value, code))
            record->error_code = code;
        else if (number == 7 || number == 9)
            read_realm(flow, value);
        else if (number == 8)
            read_principal(flow, value);
    }
}

// One whole message: its type, or 255 when it is not a Kerberos 5 message.
int parse_message(quon_flow *flow, const packet_reader &message) {
    element outer{};
    if (!read_single(message, outer) || (outer.tag & class_mask) != application_constructed)
        return not_kerberos;
    const int type = outer.tag & number_mask;
    element sequence{};
    if (!known_type(type) || !read_single(outer.value, sequence) || sequence.tag != tag_sequence)
        return not_kerberos;

    const uint8_t version_number = is_request(type) ? 1 : 0;
    const uint8_t type_number = is_request(type) ? 2 : 1;
    bool version_seen = false;
    bool type_seen = false;
    size_t position = 0;
    element item{};
    while (position < sequence.value.size() &&
           read_element(sequence.value.from(position), item) &&
           (item.tag & class_mask) == context_constructed) {
        position += item.size;
        const uint8_t number = item.tag & number_mask;
        int32_t value = 0;
        if (number == version_number) {
            if (!read_integer(item.value, value) || value != kerberos_version)
                return not_kerberos;
            version_seen = true;
        } else if (number == type_number) {
            if (!read_integer(item.value, value) || value != type)
                return not_kerberos;
            type_seen = true;
        } else if (!version_seen || !type_seen) {
            return not_kerberos;
        } else {
            read_item(flow, type, number, item.value);
        }
    }
    if (!version_seen || !type_seen)
        return not_kerberos;
    if (quon_kerberos_metadata *record = record_of(flow)) {
        if (is_request(type)) {
            if (record->request_type == 0)
                record->request_type = static_cast<uint8_t>(type);
        } else if (type != ap_req && record->response_type == 0) {
            record->response_type = static_cast<uint8_t>(type);
        }
    }
    return type;
}

void release_buffer(quon_flow *flow) {
    quon_release_memory(flow->kerberos_buffer);
    flow->kerberos_buffer = nullptr;
    flow->kerberos_expected = 0;
    flow->kerberos_held = 0;
}

// The first element header of a message cut short by its segment: one of
// the message types, whose header and value make up the whole record.
bool opens_record(const packet_reader &message, uint32_t record_length) {
    uint8_t tag = 0;
    uint32_t value_length = 0;
    const int header =
        quon_ber_read_header(message.data(), message.size(), &tag, &value_length);
    const bool type_tag = (tag >= (application_constructed | as_req) &&
                           tag <= (application_constructed | ap_req)) ||
                          tag == (application_constructed | krb_error);
    return header > 0 && type_tag &&
           uint64_t{static_cast<uint32_t>(header)} + value_length == record_length;
}

// A TCP payload (or a collected record) from its record mark on.
int parse_record(quon_flow *flow, const packet_reader &bytes) {
    const uint32_t record_length = bytes.be32(0);
    if (bytes.truncated())
        return -1;
    const size_t following = bytes.size() - record_mark_length;
    if (record_length > max_record_length || record_length < following)
        return -1;
    if (following == record_length)
        return parse_message(flow, bytes.from(record_mark_length));
    if (!opens_record(bytes.from(record_mark_length), record_length))
        return -1;
    const size_t expected = size_t{record_length} + record_mark_length;
    flow->kerberos_buffer = static_cast<uint8_t *>(quon_allocate_memory(expected));
    if (!flow->kerberos_buffer)
        return -1;
    bytes.copy(0, flow->kerberos_buffer, bytes.size());
    flow->kerberos_expected = static_cast<uint16_t>(expected);
    flow->kerberos_held = static_cast<uint16_t>(bytes.size());
    return 0;
}

int parse_tcp(quon_flow *flow, const packet_reader &payload) {
    if (flow->kerberos_buffer) {
        const size_t room = size_t{flow->kerberos_expected} - flow->kerberos_held;
        if (payload.size() > room) {
            // Not the rest of the held record: start over with this one.
            release_buffer(flow);
        } else {
            payload.copy(0, flow->kerberos_buffer + flow->kerberos_held, payload.size());
            flow->kerberos_held = static_cast<uint16_t>(flow->kerberos_held + payload.size());
            if (flow->kerberos_held < flow->kerberos_expected)
                return 0;
            const int result =
                parse_record(flow, packet_reader(flow->kerberos_buffer, flow->kerberos_expected));
            release_buffer(flow);
            return result;
        }
    }
    return parse_record(flow, payload);
}

void follow_requests(quon_flow *flow) {
    flow->extra_dissection = quon_search_kerberos_again;
    flow->extra_packet_budget = extra_packets;
    flow->extra_packets_done = 0;
}

} // namespace

extern "C" {

int quon_parse_kerberos_message(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    const packet_reader payload = quon::payload_of(view);
    if (view.tcp_header)
        return parse_tcp(flow, payload);
    return parse_message(flow, payload);
}

int quon_kerberos_read_principal(quon_flow *flow, const uint8_t *value, size_t length) {
    return flow ? read_principal(flow, packet_reader(value, length)) : -1;
}

int quon_kerberos_read_realm(quon_flow *flow, const uint8_t *value, size_t length) {
    return flow ? read_realm(flow, packet_reader(value, length)) : -1;
}

void quon_search_kerberos(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    const packet_reader ports =
        view.tcp_header ? quon::tcp_header_of(view) : quon::udp_header_of(view);
    if (ports.be16(0) != kerberos_port && ports.be16(2) != kerberos_port) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const int result = quon_parse_kerberos_message(module, flow);
    if (result < 0) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (result == 0)
        return;
    // A datagram has no framing of its own: on the port it must still be
    // a Kerberos 5 message.
    if (!view.tcp_header && result == not_kerberos) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    // A TCP record on the port with the right framing but a wrong version
    // or type is still taken for Kerberos; only requests are followed.
    quon_set_flow_protocol(module, flow, QUON_PROTO_KERBEROS, 0, QUON_CONFIDENCE_DPI);
    if (is_request(result))
        follow_requests(flow);
    else if (flow->extra_dissection == quon_search_kerberos_again)
        flow->extra_dissection = nullptr;
}

int quon_search_kerberos_again(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    if (view.payload_length == 0 || view.retransmission)
        return 1;
    const int result = quon_parse_kerberos_message(module, flow);
    if (result <= 0)
        return flow->extra_dissection ? 1 : 0;
    if (is_request(result)) {
        follow_requests(flow);
        return 1;
    }
    flow->extra_dissection = nullptr;
    return 0;
}

void quon_register_kerberos_dissector(quon_module *module) {
    quon_add_dissector("Kerberos", module, quon_search_kerberos,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_KERBEROS);
    constexpr quon_dissector_gate gate = quon_gate_ports({}, {88}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_KERBEROS, &gate);
}

int quon_kerberos_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    const quon_kerberos_metadata &record =
        quon_protocol_record_or_none<quon_kerberos_metadata>(flow, QUON_PROTOCOL_DATA_KERBEROS);
    int failed = quon_serializer_open_block(serializer, "kerberos");
    failed |= quon_serializer_put_str(serializer, "hostname", record.hostname);
    failed |= quon_serializer_put_str(serializer, "domain", record.domain);
    failed |= quon_serializer_put_str(serializer, "username", record.username);
    if (record.request_type != 0)
        failed |= quon_serializer_put_u32(serializer, "request_type", record.request_type);
    if (record.response_type != 0) {
        failed |= quon_serializer_put_u32(serializer, "response_type", record.response_type);
        // The binary form has no booleans: there it is the number 0 or 1.
        const bool ok = record.response_type == as_rep || record.response_type == tgs_rep;
        failed |= quon_serializer_get_format(serializer) == QUON_FORMAT_TLV
                      ? quon_serializer_put_u32(serializer, "response_ok", ok ? 1 : 0)
                      : quon_serializer_put_bool(serializer, "response_ok", ok);
        if (record.response_type == krb_error)
            // Written unsigned where it can be, as every other count of
            // the record; a negative code (no KDC sends one) keeps its sign.
            failed |= record.error_code < 0
                          ? quon_serializer_put_i32(serializer, "error_code", record.error_code)
                          : quon_serializer_put_u32(serializer, "error_code",
                                                    static_cast<uint32_t>(record.error_code));
    }
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

} // extern "C"
