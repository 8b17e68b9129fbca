// RSH, the BSD remote shell, over TCP port 514.
//
// The client first sends the port of its standard-error channel as decimal
// digits and a NUL ("1023\0", or "0\0" for none; at most 65535), then
// three NUL-terminated strings, in a packet of their own or behind the
// port text in the same one: its local user name, the user name on the
// server and the command. The user names are plain printable text (not
// empty when they share the port's packet); the command may hold any
// byte. The request is read only on a flow with one end on port 514.
// Names and command travel in clear, so the flow records them and raises
// the clear-text credentials risk. A connection on the RSH port that only
// shows line-ended output is taken for RSH too once it has carried more
// than five payload packets, without names.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

#include <cstring>
#include <span>

namespace {

constexpr uint16_t rsh_port = 514;
constexpr uint16_t payload_packets_for_output = 5;
constexpr size_t max_port_text = 6; // five digits and the NUL
constexpr int32_t highest_port = 65535;
constexpr size_t risk_text_size = 64;

using quon::is_printable;

// The member may be written only when no other protocol holds the union.
quon_rsh_metadata *rsh_record(quon_flow *flow) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE &&
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_RSH)
        return nullptr;
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_RSH;
    return &flow->protocol_data.rsh;
}

// The NUL-terminated string at `start`: its length, or npos when it runs to
// the end of the payload or holds an unprintable byte.
size_t printable_string(const quon::packet_reader &payload, size_t start) {
    const size_t end = payload.find(0, start);
    if (end == quon::packet_reader::npos)
        return quon::packet_reader::npos;
    for (size_t i = start; i < end; i++)
        if (!is_printable(payload.u8(i)))
            return quon::packet_reader::npos;
    return end - start;
}

// Copies at most out.size() - 1 bytes of the string at `start` (up to its
// NUL or the payload's end) and terminates it.
void copy_string(const quon::packet_reader &payload, size_t start, std::span<char> out) {
    size_t length = 0;
    while (length + 1 < out.size() && payload.has(start + length, 1) &&
           payload.u8(start + length) != 0) {
        out[length] = static_cast<char>(payload.u8(start + length));
        length++;
    }
    out[length] = '\0';
}

// The port number of a stderr port text: one to five digits making a
// number up to 65535, ended by the NUL at `end`; -1 for anything else.
int32_t port_text_value(const quon::packet_reader &payload, size_t end) {
    if (end == 0 || end + 1 > max_port_text || !payload.has(end, 1) || payload.u8(end) != 0)
        return -1;
    int32_t value = 0;
    for (size_t i = 0; i < end; i++) {
        const uint8_t digit = payload.u8(i);
        if (digit < '0' || digit > '9')
            return -1;
        value = value * 10 + (digit - '0');
    }
    return value <= highest_port ? value : -1;
}

// The stderr port alone: its digits and the NUL ending the payload ("0\0"
// when the client wants no stderr channel).
bool is_port_packet(const quon::packet_reader &payload) {
    return payload.size() >= 2 && port_text_value(payload, payload.size() - 1) >= 0;
}

// Where the request starts when the port text and the request share the
// first packet (clients that send them with one write): just after the
// port's NUL. npos when the packet does not start with a port text.
size_t request_after_port(const quon::packet_reader &payload) {
    const size_t end = payload.find(0);
    if (end == quon::packet_reader::npos || end + 1 >= payload.size() ||
        port_text_value(payload, end) < 0)
        return quon::packet_reader::npos;
    return end + 1;
}

bool ends_request(const quon::packet_reader &payload) {
    return payload.size() > 2 && payload.u8(payload.size() - 1) == 0;
}

// `named`: both user names must hold at least one character (the form
// that shares the port's packet, whose bytes are otherwise too loose).
void read_request(quon_module *module, quon_flow *flow, const quon::packet_reader &payload,
                  bool named) {
    const size_t client_length = printable_string(payload, 0);
    if (client_length == quon::packet_reader::npos || (named && client_length == 0)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const size_t server_start = client_length + 1;
    const size_t server_length = printable_string(payload, server_start);
    const size_t command_start = server_start + server_length + 1;
    if (server_length == quon::packet_reader::npos || (named && server_length == 0) ||
        command_start >= payload.size()) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_RSH, 0, QUON_CONFIDENCE_DPI);
    quon_rsh_metadata *rsh = rsh_record(flow);
    if (!rsh)
        return;
    copy_string(payload, 0, rsh->client_username);
    copy_string(payload, server_start, rsh->server_username);
    copy_string(payload, command_start, rsh->command);
    char text[risk_text_size];
    quon_bounded_format(text, sizeof(text), "User '%s' executing '%s'", rsh->server_username,
                        rsh->command);
    quon_raise_risk(module, flow, QUON_CLEAR_TEXT_CREDENTIALS, text);
}

} // namespace

extern "C" {

void quon_search_rsh(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const bool rsh_port_used =
        ntohs(flow->client_port) == rsh_port || ntohs(flow->server_port) == rsh_port;
    if (rsh_port_used && !payload.empty() && payload.u8(payload.size() - 1) == '\n') {
        if (flow->payload_packets > payload_packets_for_output) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_RSH, 0, QUON_CONFIDENCE_DPI);
            if (quon_rsh_metadata *rsh = rsh_record(flow))
                std::memset(rsh, 0, sizeof(*rsh));
        }
        return;
    }
    // The request is read only on the RSH port: elsewhere NUL-ended
    // strings are common in binary protocols.
    if (!rsh_port_used) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    switch (flow->payload_packets) {
    case 1: {
        if (is_port_packet(payload))
            return;
        const size_t request = request_after_port(payload);
        if (request != quon::packet_reader::npos && ends_request(payload.from(request)))
            read_request(module, flow, payload.from(request), true);
        else
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    case 2:
        if (ends_request(payload))
            read_request(module, flow, payload, false);
        else
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    default:
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
}

int quon_rsh_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow || flow->protocol_data_kind != QUON_PROTOCOL_DATA_RSH)
        return 0;
    const quon_rsh_metadata &rsh = flow->protocol_data.rsh;
    int failed = quon_serializer_open_block(serializer, "rsh");
    failed |= quon_serializer_put_str(serializer, "client_username", rsh.client_username);
    failed |= quon_serializer_put_str(serializer, "server_username", rsh.server_username);
    failed |= quon_serializer_put_str(serializer, "command", rsh.command);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_rsh_dissector(quon_module *module) {
    quon_add_dissector("RSH", module, quon_search_rsh,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_RSH);
    // Off the RSH port the search excludes.
    constexpr quon_dissector_gate gate = quon_gate_ports({}, {rsh_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_RSH, &gate);
}

} // extern "C"
