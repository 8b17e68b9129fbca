// Memcached's text protocol, over TCP and over UDP.
//
// Commands and replies are lines of text: "get <key>\r\n", "STORED\r\n",
// "END\r\n" and so on. Over UDP every datagram opens with an 8-byte frame
// header: request id, sequence number, the number of datagrams of the
// message (never zero) and a reserved word of zero. One line of text is
// too little to go by, so a flow is Memcached once two of its packets
// opened with a known command or reply; each transport counts its own.

#include <array>
#include <string_view>

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

using namespace std::string_view_literals;

constexpr size_t minimum_tcp_length = 5;
constexpr size_t minimum_udp_length = 13;
constexpr size_t udp_frame_header = 8;
constexpr uint8_t packets_to_set = 2;
constexpr uint16_t waiting_packets = 5;

// Commands and replies of the text protocol (its protocol.txt), each with
// what must follow its keyword.
constexpr std::string_view openings[] = {
    "set "sv,         "add "sv,           "replace "sv,       "append "sv,   "prepend "sv,
    "cas "sv,         "get "sv,           "gets "sv,          "delete "sv,   "incr "sv,
    "decr "sv,        "touch "sv,         "gat "sv,           "gats "sv,     "stats"sv,
    "ERROR\r\n"sv,    "CLIENT_ERROR "sv,  "SERVER_ERROR "sv,  "STORED\r\n"sv, "NOT_STORED\r\n"sv,
    "EXISTS\r\n"sv,   "NOT_FOUND\r\n"sv,  "END\r\n"sv,        "DELETED\r\n"sv, "TOUCHED\r\n"sv,
    "STAT "sv,
};

// The bytes some opening starts with: most payloads fail on the first.
constexpr std::array<bool, 256> opening_firsts = [] {
    std::array<bool, 256> firsts{};
    for (const std::string_view opening : openings)
        firsts[static_cast<uint8_t>(opening.front())] = true;
    return firsts;
}();

bool is_memcached_text(const quon::packet_reader &text) {
    if (text.empty() || !opening_firsts[text.u8(0)])
        return false;
    for (const std::string_view opening : openings)
        if (text.starts_with(opening))
            return true;
    return false;
}

} // namespace

extern "C" {

void quon_search_memcached(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const bool udp = module->packet.udp_header != nullptr;
    quon::packet_reader text = payload;
    if (udp) {
        if (payload.size() < minimum_udp_length ||
            (payload.u8(4) == 0 && payload.u8(5) == 0) || payload.be16(6) != 0) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        text = payload.from(udp_frame_header);
    } else if (payload.size() < minimum_tcp_length) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (is_memcached_text(text)) {
        uint8_t &count = udp ? flow->l4.udp.memcached_count : flow->l4.tcp.memcached_count;
        if (count < UINT8_MAX)
            count++;
        if (count >= packets_to_set) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_MEMCACHED, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    } else if (flow->payload_packets > waiting_packets) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    // A UDP flow whose count has started holds state here while it waits;
    // dissectors that try any UDP flow leave it alone.
    if (udp && flow->l4.udp.memcached_count > 0)
        flow->l4.udp.dissector_marks |= quon_udp_state_in_use;
}

void quon_register_memcached_dissector(quon_module *module) {
    quon_add_dissector("MEMCACHED", module, quon_search_memcached,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MEMCACHED);
    // Shorter than a TCP command and than a UDP frame header with one.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 5, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MEMCACHED, &gate);
}

} // extern "C"
