// Usenet news over NNTP (TCP port 119). The server speaks first: "200 " or
// "201 " and a greeting line (posting allowed or not). The greeting's
// direction is kept; the flow is named by what the client sends next: a
// login ("AUTHINFO USER name"), "MODE READER" or "HELP", each exactly one
// line.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr size_t min_greeting_length = 11;
constexpr std::string_view login_command = "AUTHINFO USER ";
constexpr size_t min_login_length = 21;
constexpr std::string_view mode_reader = "MODE READER\r\n";
constexpr std::string_view help = "HELP\r\n";

bool is_greeting(const quon::packet_reader &payload) {
    return payload.size() >= min_greeting_length &&
           (payload.starts_with("200 ") || payload.starts_with("201 "));
}

bool is_client_opening(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    return (n >= min_login_length && payload.starts_with(login_command)) ||
           (n == mode_reader.size() && payload.starts_with(mode_reader)) ||
           (n == help.size() && payload.starts_with(help));
}

} // namespace

extern "C" {

void quon_search_usenet(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const uint8_t stage = flow->l4.tcp.usenet_stage;
    if (stage == 0) {
        if (is_greeting(payload)) {
            flow->l4.tcp.usenet_stage = static_cast<uint8_t>(1 + packet.direction);
            return;
        }
    } else if (stage - 1 != packet.direction && is_client_opening(payload)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_USENET, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_usenet_dissector(quon_module *module) {
    quon_add_dissector("Usenet", module, quon_search_usenet,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_USENET);
    // A greeting or a client opening.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, help.size(), QUON_GATE_EXCLUDE),
                              {'2', 'A', 'M', 'H'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_USENET, &gate);
}

} // extern "C"
