// FastCGI, between a web server and the application processes behind it.
//
// A FastCGI record is an 8-byte header (version 1, type, request id,
// big-endian content length, padding length, reserved) followed by its
// content and padding. A payload counts only when it is a run of whole
// records of known types (1 BEGIN_REQUEST to 11 UNKNOWN_TYPE) that ends
// exactly at its end: one record, or several, as nginx writes a request's
// BEGIN_REQUEST, PARAMS, closing PARAMS and empty STDIN in one segment. The
// records are read in order. The PARAMS
// record (type 4) carries the request's CGI variables as name-value pairs;
// a few of them (host, user agent, URL, method, ...) are read into the
// packet view's header slots as if they were HTTP headers, and the flow
// keeps the method, user agent and URL.
//
// The pairs are read with one-byte name and value lengths, and must end
// exactly at the end of the record. Servers pad PARAMS records to a
// multiple of eight bytes, and long values use the protocol's four-byte
// length form, so real requests usually fail that test: they raise the
// malformed-packet risk and are still FastCGI, without a sub-protocol from
// the host name. A record of another type classifies the flow only from
// its third payload packet on, after which the dissector keeps reading a
// few more packets for the PARAMS record.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t header_length = 8;
constexpr uint8_t type_params = 4;
constexpr uint8_t last_type = 11;
// Packets the extra-dissection callback reads after the classification.
constexpr uint16_t extra_packets = 5;
// Payload packets a record of another type waits for a PARAMS record.
constexpr uint16_t patient_packets = 2;

using slot_pointer = quon_text_slice quon_packet_view::*;

// The CGI variables that stand for HTTP header lines, and their slots.
struct param_slot {
    std::string_view name;
    slot_pointer slot;
};
enum param_index { script_url, http_host, http_accept, http_user_agent, server_software,
                   request_method, param_count };
constexpr param_slot param_slots[param_count] = {
    {"SCRIPT_URL", &quon_packet_view::url_line},
    {"HTTP_HOST", &quon_packet_view::host_line},
    {"HTTP_ACCEPT", &quon_packet_view::accept_line},
    {"HTTP_USER_AGENT", &quon_packet_view::user_agent_line},
    {"SERVER_SOFTWARE", &quon_packet_view::server_line},
    {"REQUEST_METHOD", &quon_packet_view::method_line},
};

// The values found, by param_index; empty when the variable was absent.
struct params_found {
    std::string_view values[param_count];
};

void exclude_fastcgi(quon_module *module, quon_flow *flow) {
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_FASTCGI);
    if (flow->extra_dissection == quon_search_fastcgi_again)
        flow->extra_dissection = nullptr;
}

// A PARAMS value goes to its header slot and to the text lines.
void put_in_view(quon_packet_view &packet, slot_pointer slot, std::string_view value) {
    const quon_text_slice slice = {value.data(), static_cast<uint16_t>(value.size())};
    packet.*slot = slice;
    if (packet.line_count < quon_max_payload_lines)
        packet.lines[packet.line_count++] = slice;
}

// Walks the name-value pairs from the end of the header. True when the
// pairs end exactly at the end of the payload; false when a pair runs past
// it or the walk stops short of it.
bool walk_params(quon_packet_view &packet, const quon::packet_reader &payload,
                 params_found &found) {
    size_t position = header_length;
    for (;;) {
        if (!payload.has(position, 2))
            return false;
        const size_t name_length = payload.u8(position);
        const size_t value_length = payload.u8(position + 1);
        const size_t name_start = position + 2;
        const size_t value_start = name_start + name_length;
        if (!payload.has(value_start, value_length))
            return false;
        const std::string_view name = payload.text(name_start, name_length);
        const std::string_view value = payload.text(value_start, value_length);
        for (size_t i = 0; i < param_count; i++) {
            if (name == param_slots[i].name) {
                put_in_view(packet, param_slots[i].slot, value);
                found.values[i] = value;
                break;
            }
        }
        position = value_start + value_length;
        if (payload.size() - position <= 2)
            return position == payload.size();
    }
}

void copy_truncated(char *out, size_t size, std::string_view value) {
    const size_t length = value.size() < size - 1 ? value.size() : size - 1;
    if (length > 0)
        std::memcpy(out, value.data(), length);
    out[length] = '\0';
}

// Keeps what the PARAMS record told and matches its host name. The master
// protocol that the host name gives, or 0.
uint16_t keep_params(quon_module *module, quon_flow *flow, const params_found &found) {
    // The member shares its union with protocols that keep heap data there.
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE) {
        quon_fastcgi_metadata &fastcgi = flow->protocol_data.fastcgi;
        const std::string_view method = found.values[request_method];
        fastcgi.method =
            quon_parse_http_method(method.data(), static_cast<uint16_t>(method.size()));
        copy_truncated(fastcgi.user_agent, sizeof fastcgi.user_agent,
                       found.values[http_user_agent]);
        copy_truncated(fastcgi.url, sizeof fastcgi.url, found.values[script_url]);
    }
    const std::string_view host = found.values[http_host];
    const char *stored = quon_set_flow_host_name(
        flow, host.data(), host.size(),
        QUON_HOST_CLEAN_TEXT);
    if (!stored)
        return 0;
    const size_t stored_length = std::strlen(stored);
    quon_host_match match{};
    const uint16_t master = quon_match_host_name(module, flow, stored,
                                                 static_cast<uint16_t>(stored_length), &match,
                                                 QUON_PROTO_FASTCGI, true);
    quon_check_host_dga(module, flow, stored, true, false, false);
    if (!quon_valid_hostname(host.data(), host.size())) {
        char note[300];
        std::snprintf(note, sizeof note, "Invalid host %s", stored);
        quon_raise_risk(module, flow, QUON_INVALID_CHARACTERS, note);
        quon_raise_risk(module, flow, QUON_POSSIBLE_EXPLOIT, "Suspicious hostname: attack ?");
    }
    return master;
}

void classify(quon_module *module, quon_flow *flow, uint16_t master) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_FASTCGI, master, QUON_CONFIDENCE_DPI);
    if (!flow->extra_dissection) {
        flow->extra_dissection = quon_search_fastcgi_again;
        flow->extra_packet_budget = extra_packets;
    }
}

// The length of the whole record at `offset` (header, content, padding),
// or 0 when no record of a known type starts there.
uint64_t record_at(const quon::packet_reader &payload, size_t offset) {
    if (!payload.has(offset, header_length) || payload.u8(offset) != 1)
        return 0;
    const uint8_t type = payload.u8(offset + 1);
    if (type < 1 || type > last_type)
        return 0;
    return header_length + uint64_t{payload.be16(offset + 4)} + uint64_t{payload.u8(offset + 6)};
}

// The payload is a run of whole records that ends exactly at its end.
bool whole_records(const quon::packet_reader &payload) {
    uint64_t offset = 0;
    while (offset < payload.size()) {
        const uint64_t length = record_at(payload, offset);
        if (length == 0 || length > payload.size() - offset)
            return false;
        offset += length;
    }
    return !payload.empty();
}

// One record of the payload; false when the flow is not to be read further
// in this packet.
bool search_record(quon_module *module, quon_flow *flow, const quon::packet_reader &record) {
    quon_packet_view &packet = quon::packet_of(module);
    if (record.u8(1) != type_params) {
        if (flow->payload_packets <= patient_packets)
            return true;
        classify(module, flow, 0);
        return true;
    }
    if (record.be16(4) == 0) {
        // The empty PARAMS record that ends the variables: nothing more to read.
        if (flow->extra_dissection == quon_search_fastcgi_again) {
            flow->extra_dissection = nullptr;
            flow->extra_packet_budget = 0;
        }
        return false;
    }
    params_found found;
    uint16_t master = 0;
    if (walk_params(packet, record, found))
        master = keep_params(module, flow, found);
    else
        quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid FastCGI PARAMS header");
    classify(module, flow, master);
    return true;
}

void search_fastcgi(quon_module *module, quon_flow *flow) {
    const quon::packet_reader payload = quon::payload_of(module);
    if (!whole_records(payload)) {
        exclude_fastcgi(module, flow);
        return;
    }
    size_t offset = 0;
    while (offset < payload.size()) {
        const size_t length = static_cast<size_t>(record_at(payload, offset));
        if (!search_record(module, flow, payload.from(offset).first(length)))
            return;
        offset += length;
    }
}

} // namespace

extern "C" {

void quon_search_fastcgi(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    search_fastcgi(module, flow);
}

int quon_search_fastcgi_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon_packet_view &packet = quon::packet_of(module);
    if (packet.payload_length == 0 || packet.retransmission)
        return 1;
    search_fastcgi(module, flow);
    return flow->extra_dissection == quon_search_fastcgi_again ? 1 : 0;
}

void quon_register_fastcgi_dissector(quon_module *module) {
    quon_add_dissector("FastCGI", module, quon_search_fastcgi,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_FASTCGI);
    // A payload of whole records opens with a record header of version 1.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE), {1}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_FASTCGI, &gate);
}

} // extern "C"
