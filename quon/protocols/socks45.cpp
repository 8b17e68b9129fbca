// SOCKS 4 and 5 proxies.
//
// A SOCKS4 client opens with its request (version 4, command 1 CONNECT or
// 2 BIND, port, address, a user id ended by a zero byte) and the proxy
// answers with 8 bytes: a zero byte, then a result from 90 (granted) to 93.
// A SOCKS5 client opens with a greeting listing its authentication methods
// (05 01 00: only "no authentication"; 05 02 00 01: that or GSSAPI; curl
// with a user name and password offers 05 03 00 01 02, RFC 1929's method
// 02 among them) and a proxy that accepts "no authentication" answers
// 05 00, one that asks for the user name and password 05 02. A flow is
// SOCKS when
// the answer comes from the other direction than the opening; anything else
// from that direction forgets the opening.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t max_payload_packets = 9;
constexpr size_t socks4_reply_length = 8;

bool is_socks4_request(const quon::packet_reader &payload) {
    const size_t size = payload.size();
    const uint8_t command = payload.u8(1);
    return size > socks4_reply_length && payload.u8(0) == 4 && (command == 1 || command == 2) &&
           payload.u8(size - 1) == 0;
}

bool is_socks4_reply(const quon::packet_reader &payload) {
    const uint8_t result = payload.u8(1);
    return payload.size() == socks4_reply_length && payload.u8(0) == 0 && result >= 90 &&
           result <= 93;
}

// Version 5, a count of methods and as many methods, each of them "no
// authentication" (00), GSSAPI (01) or "user name and password" (02).
bool is_socks5_greeting(const quon::packet_reader &payload) {
    constexpr uint8_t max_method = 2;
    const size_t count = payload.u8(1);
    if (payload.size() < 3 || payload.u8(0) != 5 || count < 1 || count > max_method + 1 ||
        payload.size() != count + 2)
        return false;
    for (size_t i = 0; i < count; i++)
        if (payload.u8(2 + i) > max_method)
            return false;
    return true;
}

// "No authentication" (00) or "user name and password" (02) chosen.
bool is_socks5_choice(const quon::packet_reader &payload) {
    return payload.size() == 2 && payload.u8(0) == 5 && (payload.u8(1) == 0 || payload.u8(1) == 2);
}

void set_socks(quon_module *module, quon_flow *flow) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_SOCKS, 0, QUON_CONFIDENCE_DPI);
}

} // namespace

extern "C" {

void quon_search_socks(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->payload_packets > max_payload_packets) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const uint8_t side = static_cast<uint8_t>(view.direction + 1);

    if (flow->socks4_request != 0) {
        if (flow->socks4_request != side) {
            if (is_socks4_reply(payload))
                set_socks(module, flow);
            else
                flow->socks4_request = 0;
        }
    } else if (is_socks4_request(payload)) {
        flow->socks4_request = side & 3;
    }
    if (flow->app_protocol == QUON_PROTO_SOCKS)
        return;

    if (flow->socks5_greeting != 0) {
        if (flow->socks5_greeting != side) {
            if (is_socks5_choice(payload))
                set_socks(module, flow);
            else
                flow->socks5_greeting = 0;
        }
    } else if (is_socks5_greeting(payload)) {
        flow->socks5_greeting = side & 3;
    }
}

void quon_register_socks45_dissector(quon_module *module) {
    quon_add_dissector("SOCKS", module, quon_search_socks,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SOCKS);
}

} // extern "C"
