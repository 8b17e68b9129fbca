// NATS, the text protocol of the NATS messaging system.
//
// Server and client exchange CRLF-terminated commands: the server opens
// with "INFO {json}", the client answers "CONNECT {json}" and then
// publishes, subscribes and pings. A segment is NATS when it opens with a
// known command and holds a line end. A payload shorter than a command's
// name is compared over its own length, so "PING" and "PONG" lines cut
// short still count.

#include <algorithm>
#include <string_view>

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

using namespace std::string_view_literals;

constexpr size_t minimum_length = 5;
// Commands of the client and server protocol (the NATS protocol
// reference).
constexpr std::string_view commands[] = {
    "INFO {"sv, "CONNECT {"sv, "PUB "sv, "SUB "sv, "UNSUB "sv, "MSG "sv, "PING"sv, "PONG"sv,
};

bool is_nats_command(const quon::packet_reader &payload) {
    if (payload.size() < minimum_length || payload.find("\r\n") == quon::packet_reader::npos)
        return false;
    for (const std::string_view command : commands) {
        const size_t compared = std::min(command.size(), payload.size());
        if (payload.matches(0, command.substr(0, compared)))
            return true;
    }
    return false;
}

} // namespace

extern "C" {

void quon_search_nats(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_nats_command(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_NATS, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_nats_dissector(quon_module *module) {
    quon_add_dissector("Nats", module, quon_search_nats,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_NATS);
}

} // extern "C"
