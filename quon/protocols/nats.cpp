// NATS, the text protocol of the NATS messaging system.
//
// Server and client exchange CRLF-terminated commands: the server opens
// with "INFO {json}", the client answers "CONNECT {json}" and then
// publishes, subscribes and pings. A segment is NATS when it opens with a
// known command and holds a line end. A payload shorter than a command's
// name is compared over its own length, so "PING" and "PONG" lines cut
// short still count. A keep-alive "PING" or "PONG" is also a Redis inline
// command and reply, so it names NATS only on NATS's client port; elsewhere
// the handshake or the other commands do.

#include <arpa/inet.h>

#include <algorithm>
#include <span>
#include <string_view>

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

using namespace std::string_view_literals;

constexpr size_t minimum_length = 5;
// The client port of the NATS server's documentation.
constexpr uint16_t nats_port = 4222;
// Commands of the client and server protocol (the NATS protocol
// reference).
constexpr std::string_view commands[] = {
    "INFO {"sv, "CONNECT {"sv, "PUB "sv, "SUB "sv, "UNSUB "sv, "MSG "sv,
};
// The keep-alives, which Redis sends and answers as well.
constexpr std::string_view keep_alives[] = {"PING"sv, "PONG"sv};

bool starts_with_any(const quon::packet_reader &payload, std::span<const std::string_view> names) {
    for (const std::string_view name : names) {
        const size_t compared = std::min(name.size(), payload.size());
        if (payload.matches(0, name.substr(0, compared)))
            return true;
    }
    return false;
}

bool is_nats_command(const quon_flow *flow, const quon::packet_reader &payload) {
    if (payload.size() < minimum_length || payload.find("\r\n") == quon::packet_reader::npos)
        return false;
    if (starts_with_any(payload, commands))
        return true;
    const bool on_nats_port =
        ntohs(flow->client_port) == nats_port || ntohs(flow->server_port) == nats_port;
    return on_nats_port && starts_with_any(payload, keep_alives);
}

} // namespace

extern "C" {

void quon_search_nats(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_nats_command(flow, quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_NATS, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_nats_dissector(quon_module *module) {
    quon_add_dissector("Nats", module, quon_search_nats,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_NATS);
    // A payload too short for a command, or not opening with one, excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE),
                              {'I', 'C', 'P', 'S', 'U', 'M'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NATS, &gate);
}

} // extern "C"
