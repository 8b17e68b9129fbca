// SoftEther VPN's UDP acceleration messages.
//
// A session starts with a one-byte "A" probe; the client then names its
// address as a short text "IP=<address>,PORT=<port>", and its host in a
// "pack": a big-endian element count, then elements of {name as a 32-bit
// length + 1 and the text, a 32-bit value type, a 32-bit value count, the
// values}. Value types: 0 a 32-bit integer, 1 binary data (a length + 1
// and the bytes), 2 and 3 strings (a length and the text), 4 a 64-bit
// integer. The first element of such a pack is "host_name"; the element
// after "ddns_fqdn" holds the fully qualified name. A pack must end
// exactly with its last element. Lengths and counts are reckoned in 64
// bits, and a length + 1 field of 0 is malformed.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

using quon::packet_reader;
using std::string_view;

constexpr uint16_t extra_packets = 15;
// Probes of one "A" are waited for within the first payload packets.
constexpr uint16_t max_probe_packet = 2;
constexpr size_t min_address_form = 10;
constexpr size_t max_address_form = 29;
constexpr size_t min_pack = 99;
constexpr uint32_t max_value_type = 4;
constexpr uint32_t max_value_count = 4;

enum value_type : uint32_t {
    value_int = 0,
    value_data = 1,
    value_string = 2,
    value_unicode_string = 3,
    value_int64 = 4,
};

// What one packet names; empty views for what it does not.
struct softether_texts {
    string_view client_ip;
    string_view client_port;
    string_view hostname;
    string_view fqdn;
};

// "IP=<address>,PORT=<port>", the whole payload.
bool parse_address_form(const packet_reader &payload, softether_texts &out) {
    if (payload.size() < min_address_form || payload.size() > max_address_form ||
        !payload.starts_with("IP="))
        return false;
    const string_view text = payload.text();
    constexpr string_view port_key = ",PORT=";
    const size_t port_at = text.find(port_key, 3);
    if (port_at == string_view::npos)
        return false;
    const string_view address = text.substr(3, port_at - 3);
    const string_view port = text.substr(port_at + port_key.size());
    if (address.empty() || port.empty())
        return false;
    out.client_ip = address.substr(0, 15);
    out.client_port = port.substr(0, 5);
    return true;
}

// Walks one element at `position`; false when it does not fit the pack.
// `name` is its name, `string` its first string value (if any).
bool parse_element(const packet_reader &pack, uint64_t &position, string_view &name,
                   string_view &string) {
    const uint64_t name_field = pack.be32(position);
    if (pack.truncated() || name_field == 0)
        return false;
    name = pack.text(position + 4, name_field - 1);
    if (name.size() != name_field - 1)
        return false;
    position += 4 + (name_field - 1);
    const uint64_t type = pack.be32(position);
    const uint64_t count = pack.be32(position + 4);
    if (pack.truncated() || type > max_value_type || count > max_value_count)
        return false;
    position += 8;
    string = {};
    for (uint64_t i = 0; i < count; i++) {
        switch (type) {
        case value_int: position += 4; break;
        case value_int64: position += 8; break;
        case value_data: {
            const uint64_t field = pack.be32(position);
            if (field == 0)
                return false;
            position += 4 + (field - 1);
            break;
        }
        default: { // the two string types
            const uint64_t length = pack.be32(position);
            const string_view text = pack.text(position + 4, length);
            if (text.size() != length)
                return false;
            if (i == 0)
                string = text;
            position += 4 + length;
            break;
        }
        }
        if (pack.truncated() || position > pack.size())
            return false;
    }
    return position <= pack.size();
}

bool parse_pack(const packet_reader &pack, softether_texts &out) {
    if (pack.size() < min_pack)
        return false;
    const uint64_t elements = pack.be32(0);
    if (elements == 0 || elements * 8 > pack.size())
        return false;
    uint64_t position = 4;
    bool fqdn_next = false;
    softether_texts found{};
    for (uint64_t i = 0; i < elements; i++) {
        string_view name, string;
        if (!parse_element(pack, position, name, string))
            return false;
        if (i == 0 && name == "host_name")
            found.hostname = string.substr(0, 47);
        if (fqdn_next)
            found.fqdn = string.substr(0, 47);
        fqdn_next = name == "ddns_fqdn";
    }
    if (position != pack.size())
        return false;
    out.hostname = found.hostname;
    out.fqdn = found.fqdn;
    return true;
}

// The flow's SoftEther record, or NULL while the per-protocol area holds
// another protocol's data.
quon_softether_metadata *softether_record(quon_flow *flow) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE &&
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_SOFTETHER)
        return nullptr;
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE) {
        flow->protocol_data.softether = {};
        flow->protocol_data_kind = QUON_PROTOCOL_DATA_SOFTETHER;
    }
    return &flow->protocol_data.softether;
}

template <size_t N> void store(char (&field)[N], string_view text) {
    if (text.empty())
        return;
    const size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Parses the payload as either form; false when it is neither.
bool take_packet(quon_module *module, quon_flow *flow) {
    const packet_reader payload = quon::payload_of(module);
    softether_texts texts{};
    if (!parse_address_form(payload, texts) && !parse_pack(payload, texts))
        return false;
    if (quon_softether_metadata *record = softether_record(flow)) {
        store(record->client_ip, texts.client_ip);
        store(record->client_port, texts.client_port);
        store(record->hostname, texts.hostname);
        store(record->fqdn, texts.fqdn);
    }
    return true;
}

bool all_texts_known(const quon_flow *flow) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_SOFTETHER)
        return false;
    const quon_softether_metadata &s = flow->protocol_data.softether;
    return s.client_ip[0] && s.client_port[0] && s.hostname[0] && s.fqdn[0];
}

} // namespace

extern "C" {

void quon_search_softether(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const packet_reader payload = quon::payload_of(module);
    if (payload.size() == 1) {
        if (payload.u8(0) != 'A' || flow->payload_packets > max_probe_packet)
            quon_exclude_protocol_dissector(module, flow, QUON_PROTO_SOFTETHER);
        return;
    }
    if (!take_packet(module, flow)) {
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_SOFTETHER);
        return;
    }
    if (!flow->extra_dissection) {
        flow->extra_dissection = quon_search_softether_again;
        flow->extra_packet_budget = extra_packets;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_SOFTETHER, 0, QUON_CONFIDENCE_DPI);
}

int quon_search_softether_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    take_packet(module, flow);
    return all_texts_known(flow) ? 0 : 1;
}

void quon_register_softether_dissector(quon_module *module) {
    quon_add_dissector("Softether", module, quon_search_softether,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_SOFTETHER);
    // The one-byte probe, the address form or a pack (its element count fits three bytes).
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes({}, {'A', 'I', 0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SOFTETHER, &gate);
}

int quon_softether_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    quon_softether_metadata none{};
    const quon_softether_metadata &s = flow->protocol_data_kind == QUON_PROTOCOL_DATA_SOFTETHER
                                           ? flow->protocol_data.softether
                                           : none;
    int failed = quon_serializer_open_block(serializer, "softether");
    failed |= quon_serializer_put_str(serializer, "client_ip", s.client_ip);
    failed |= quon_serializer_put_str(serializer, "client_port", s.client_port);
    failed |= quon_serializer_put_str(serializer, "hostname", s.hostname);
    failed |= quon_serializer_put_str(serializer, "fqdn", s.fqdn);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

} // extern "C"
