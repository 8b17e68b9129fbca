// Telnet over TCP.
//
// A Telnet session opens with option negotiation: IAC (0xFF), a command
// (WILL, WONT, DO, DONT or SB) and an option code. A flow is Telnet when
// its first payload starts that way and every third byte after it that is
// an IAC is again followed by a command (and, for WILL to DONT, an option
// of at most 40), so that a stream of three-byte negotiations checks out.
//
// The login that follows travels in clear. After the server's login prompt
// ("login: ", or "host login: " as Linux prints it) the client's keystrokes, usually one per packet, spell the user
// name up to the CR or LF that ends it; after "password:" the password
// follows the same way. The user name is kept (at most 31 characters,
// unprintable ones as '?'); of the password only that it was typed, its
// characters are counted and dropped. Packets of the server's direction
// (its echo) are not read as keystrokes.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr uint8_t iac = 0xFF;
constexpr uint8_t command_se = 0xF0;  // end of subnegotiation
constexpr uint8_t command_sb = 0xFA;  // subnegotiation
constexpr uint8_t command_will = 0xFB;
constexpr uint8_t command_dont = 0xFE;
constexpr uint8_t max_first_option = 39;
constexpr uint8_t max_option = 40;
constexpr uint16_t login_budget = 64;
constexpr size_t username_capacity = sizeof(quon_telnet_metadata::username);
constexpr uint8_t max_username_count = username_capacity - 2; // appends while count <= 30
constexpr uint8_t max_password_count = 31;
// Direction value whose packets are the server's echo.
constexpr uint8_t echo_direction = 1;

// The option walk of the first payload.
bool is_negotiation(const quon::packet_reader &payload) {
    if (payload.size() <= 2 || payload.u8(0) != iac || payload.u8(1) < command_sb ||
        payload.u8(1) > command_dont || payload.u8(2) > max_first_option)
        return false;
    for (size_t i = 3; i + 2 < payload.size(); i += 3) {
        if (payload.u8(i) != iac)
            continue;
        const uint8_t command = payload.u8(i + 1);
        if (command >= command_se && command <= command_sb)
            continue;
        if (command >= command_will && command <= command_dont &&
            payload.u8(i + 2) <= max_option)
            continue;
        return false;
    }
    return true;
}

constexpr bool is_line_end(uint8_t c) { return c == '\r' || c == '\n'; }

// A login prompt: "login:" at the start, or at the end before trailing
// blanks, as Linux's login prints it after the host name ("host login: ")
// and often in one segment with the greeting before it.
bool is_login_prompt(const quon::packet_reader &payload) {
    constexpr std::string_view prompt = "login:";
    if (payload.size() <= prompt.size())
        return false;
    if (payload.starts_with_nocase(prompt))
        return true;
    size_t end = payload.size();
    while (end > 0 && (payload.u8(end - 1) == ' ' || payload.u8(end - 1) == '\t'))
        end--;
    return end >= prompt.size() && payload.matches_nocase(end - prompt.size(), prompt);
}

// Appends the packet's keystrokes to the user name.
void append_username(quon_telnet_metadata &telnet, const quon::packet_reader &payload) {
    for (size_t i = 0; i < payload.size() && telnet.count <= max_username_count; i++) {
        const uint8_t c = payload.u8(i);
        if (i + 2 >= payload.size() && is_line_end(c))
            continue;
        telnet.username[telnet.count++] = (c >= 0x20 && c <= 0x7e) ? static_cast<char>(c) : '?';
    }
}

// One packet of the login; false once the password line is complete.
bool follow_login(quon_module *module, quon_flow *flow, const quon::packet_reader &payload,
                  uint8_t direction) {
    quon_telnet_metadata &telnet = flow->protocol_data.telnet;
    if (!(telnet.flags & quon_telnet_login_prompt)) {
        if (is_login_prompt(payload))
            telnet.flags |= quon_telnet_login_prompt;
        return true;
    }
    if (!(telnet.flags & quon_telnet_username_done)) {
        if (is_line_end(payload.u8(0))) {
            telnet.username[telnet.count] = '\0';
            telnet.flags |= quon_telnet_username_done;
            telnet.count = 0;
            char text[64];
            quon_bounded_format(text, sizeof(text), "Found Telnet username (%s)",
                                telnet.username);
            quon_raise_risk(module, flow, QUON_CLEAR_TEXT_CREDENTIALS, text);
            return true;
        }
        if (direction != echo_direction)
            append_username(telnet, payload);
        return true;
    }
    if (!(telnet.flags & quon_telnet_password_prompt)) {
        if (payload.size() > 9 && payload.starts_with_nocase("password:"))
            telnet.flags |= quon_telnet_password_prompt;
        return true;
    }
    if (is_line_end(payload.u8(0))) {
        telnet.flags |= quon_telnet_password_done;
        telnet.password_seen = 1;
        quon_raise_risk(module, flow, QUON_CLEAR_TEXT_CREDENTIALS, "Found password");
        return false;
    }
    if (direction == echo_direction)
        return true;
    // Only how many characters were typed; the characters are not kept.
    quon_hide_tracked_packet(flow);
    const size_t room = max_password_count - telnet.count;
    telnet.count =
        static_cast<uint8_t>(telnet.count + (payload.size() < room ? payload.size() : room));
    return true;
}

} // namespace

extern "C" {

int quon_search_telnet_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_TELNET)
        return 0;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    // A login typed one key at a time brings an ACK for nearly every key;
    // they spend none of the budget.
    if (payload.empty())
        return 1;
    if (payload.u8(0) == iac)
        return 1;
    return follow_login(module, flow, payload, packet.direction) ? 1 : 0;
}

void quon_search_telnet_tcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_negotiation(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    // The login is followed only where the union is free for its record.
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE ||
        flow->protocol_data_kind == QUON_PROTOCOL_DATA_TELNET) {
        flow->protocol_data_kind = QUON_PROTOCOL_DATA_TELNET;
        flow->extra_dissection = quon_search_telnet_again;
        flow->extra_packet_budget = login_budget;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_TELNET, 0, QUON_CONFIDENCE_DPI);
}

int quon_telnet_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow || flow->protocol_data_kind != QUON_PROTOCOL_DATA_TELNET)
        return 0;
    int failed = quon_serializer_open_block(serializer, "telnet");
    failed |= quon_serializer_put_str(serializer, "username", flow->protocol_data.telnet.username);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_telnet_dissector(quon_module *module) {
    quon_add_dissector("Telnet", module, quon_search_telnet_tcp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_TELNET);
    // A negotiation opens with IAC.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 3, QUON_GATE_EXCLUDE), {iac}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TELNET, &gate);
}

} // extern "C"
