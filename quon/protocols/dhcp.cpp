// DHCP over IPv4 (BOOTP's message with the DHCP magic cookie).
//
// A message is a 236-byte fixed part (op, hardware type, addresses, server
// name, boot file), the cookie 63 82 53 63, then options as code, length,
// value. A flow is DHCP when a datagram between ports 67 and 68 carries the
// cookie and a message-type option (53) with one of the eight types of the
// base protocol (DISCOVER 1 to INFORM 8). Pad options (0) are read like any
// other code, with a length byte after them, so a zero-length option ends
// the search.
//
// From the message that classifies the flow the dissector keeps the codes
// of its options from the message type on ("53,55,60,12,255" style), the
// parameter request list (option 55, which says much about the client's
// software: the DHCP fingerprint), the vendor class identifier (option 60)
// and the host name (option 12) as the flow's host name.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

using quon::packet_reader;

constexpr uint16_t server_port = 67;
constexpr uint16_t client_port = 68;
constexpr size_t cookie_offset = 236;
constexpr size_t options_offset = 240;
constexpr size_t min_message_length = 244;
// The message size every client must accept; option bytes past it are
// not looked at.
constexpr size_t max_message_length = 548;
constexpr uint8_t cookie[4] = {0x63, 0x82, 0x53, 0x63};

constexpr uint8_t option_end = 255;
constexpr uint8_t option_message_type = 53;
constexpr uint8_t option_parameter_request_list = 55;
constexpr uint8_t option_vendor_class = 60;
constexpr uint8_t option_host_name = 12;
constexpr uint8_t max_message_type = 8;
// The fingerprint stops after the value that takes it past this many
// characters.
constexpr size_t fingerprint_limit = 45;

bool dhcp_port(uint16_t port) { return port == server_port || port == client_port; }

// One option of the options area: its code and its value, whose length is
// the length byte cut to the bytes left in the area.
struct option {
    uint8_t code;
    packet_reader value;
};

// The option at `position` of the area; false when fewer than two bytes
// (code and length) remain.
bool option_at(const packet_reader &area, size_t position, option &out) {
    if (!area.has(position, 2))
        return false;
    const size_t left = area.size() - position - 2;
    const size_t length = std::min<size_t>(area.u8(position + 1), left);
    out = {area.u8(position), area.sub(position + 2, length)};
    return true;
}

// Appends `value` in decimal, after a "," unless `comma` is false, to the
// text of `buffer` whose would-be length is `written` (snprintf's way:
// what does not fit is cut, but counted). Returns the new would-be length.
template <size_t N> size_t append_number(char (&buffer)[N], size_t written, unsigned value,
                                         bool comma) {
    char digits[8];
    size_t length = 0;
    if (comma)
        digits[length++] = ',';
    length = static_cast<size_t>(std::to_chars(digits + length, digits + sizeof(digits), value).ptr -
                                 digits);
    if (written < N - 1) {
        const size_t room = N - 1 - written;
        const size_t copied = std::min(length, room);
        std::memcpy(buffer + written, digits, copied);
        buffer[written + copied] = '\0';
    }
    return written + length;
}

void write_fingerprint(quon_dhcp_metadata &dhcp, const packet_reader &list) {
    std::memset(dhcp.fingerprint, 0, sizeof(dhcp.fingerprint));
    size_t written = 0;
    for (size_t i = 0; i < list.size() && written <= fingerprint_limit; i++)
        written = append_number(dhcp.fingerprint, written, list.u8(i), i > 0);
    dhcp.fingerprint[sizeof(dhcp.fingerprint) - 1] = '\0';
}

void write_class_ident(quon_dhcp_metadata &dhcp, const packet_reader &value) {
    const size_t length = std::min(value.size(), sizeof(dhcp.class_ident) - 1);
    value.copy(0, dhcp.class_ident, length);
    dhcp.class_ident[length] = '\0';
}

// The walk that records the message, from its message-type option on.
void record_options(quon_flow *flow, const packet_reader &area, size_t position) {
    // The record shares the union with other protocols' data: write it
    // only when it is free or already DHCP's.
    quon_dhcp_metadata *record =
        quon_claim_protocol_record<quon_dhcp_metadata>(flow, QUON_PROTOCOL_DATA_DHCP);
    if (!record)
        return;
    quon_dhcp_metadata &dhcp = *record;
    dhcp = quon_dhcp_metadata{};
    size_t written = 0;
    option current{};
    while (option_at(area, position, current) && current.code != option_end) {
        if (current.value.empty()) {
            position += 2;
            continue;
        }
        if (written >= sizeof(dhcp.options))
            break;
        written = append_number(dhcp.options, written, current.code, position > 0);
        switch (current.code) {
        case option_parameter_request_list:
            write_fingerprint(dhcp, current.value);
            break;
        case option_vendor_class:
            write_class_ident(dhcp, current.value);
            break;
        case option_host_name:
            quon_set_flow_host_name(flow, current.value.text().data(), current.value.size(),
                                    QUON_HOST_CLEAN_TEXT);
            break;
        default:
            break;
        }
        position += current.value.size() + 2;
    }
}

} // namespace

extern "C" {

void quon_search_dhcp_udp(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    const packet_reader payload = quon::payload_of(view);
    const packet_reader ports = quon::udp_header_of(view);
    if (payload.size() < min_message_length || !dhcp_port(ports.be16(0)) ||
        !dhcp_port(ports.be16(2)) || !payload.matches(cookie_offset, cookie, sizeof(cookie))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const packet_reader area =
        payload.sub(options_offset, std::min(payload.size(), max_message_length) - options_offset);
    size_t position = 0;
    option current{};
    while (option_at(area, position, current) && current.code != option_end &&
           !current.value.empty()) {
        if (current.code == option_message_type && current.value.u8(0) <= max_message_type) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_DHCP, 0, QUON_CONFIDENCE_DPI);
            record_options(flow, area, position);
            return;
        }
        position += current.value.size() + 2;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_dhcp_dissector(quon_module *module) {
    quon_add_dissector("DHCP", module, quon_search_dhcp_udp,
                       QUON_SELECT_IPV4_UDP_PAYLOAD, 1,
                       QUON_PROTO_DHCP);
    // Only whole messages between DHCP's ports; anything else excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_min_payload({}, min_message_length, QUON_GATE_EXCLUDE),
                        {server_port, client_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_DHCP, &gate);
}

int quon_dhcp_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    const quon_dhcp_metadata &dhcp =
        quon_protocol_record_or_none<quon_dhcp_metadata>(flow, QUON_PROTOCOL_DATA_DHCP);
    int failed = quon_serializer_open_block(serializer, "dhcp");
    failed |= quon_serializer_put_str(serializer, "fingerprint", dhcp.fingerprint);
    // "class_ident" (the fingerprint record says "class_identifier"): the exported key.
    failed |= quon_serializer_put_str(serializer, "class_ident", dhcp.class_ident);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

} // extern "C"
