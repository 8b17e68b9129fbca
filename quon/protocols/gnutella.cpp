// Gnutella, the decentralised file-sharing network.
//
// Over TCP a servent opens a connection with the handshake request
// "GNUTELLA CONNECT/<version>" followed by HTTP-like header lines; the
// User-Agent line names the client, which is kept. Over UDP a message has
// the 23-byte descriptor header (16-byte GUID, type, TTL, hops and the
// little-endian payload length at offset 19) before its payload; the
// datagrams recognised are those whose length word is right and that carry
// the gtk-gnutella vendor code "GTKG" or the 82 51 4B 40 trailer, and the
// "GND" semi-reliable UDP layer, whose fragments start "GND" and a 0x10 flag
// byte.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr std::string_view tcp_handshake = "GNUTELLA CONNECT/";
constexpr size_t tcp_minimum = 18;
constexpr size_t udp_header = 23;
constexpr size_t udp_length_offset = 19;
constexpr size_t udp_minimum = 24;
constexpr size_t vendor_offset = 24;
constexpr std::string_view vendor_gtkg = "GTKG";
constexpr uint8_t udp_trailer[] = {0x82, 0x51, 0x4B, 0x40};
constexpr uint8_t gnd_opening[] = {'G', 'N', 'D', 0x10};

bool is_udp_message(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < udp_minimum || uint64_t{payload.le32(udp_length_offset)} + udp_header != n)
        return false;
    return (n >= vendor_offset + vendor_gtkg.size() && payload.matches(vendor_offset, vendor_gtkg)) ||
           payload.matches(n - sizeof(udp_trailer), udp_trailer, sizeof(udp_trailer));
}

bool is_gnd_fragment(const quon::packet_reader &payload) {
    return payload.matches(0, gnd_opening, sizeof(gnd_opening));
}

void search_tcp(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    if (payload.size() < tcp_minimum || !payload.starts_with(tcp_handshake)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_app_protocol(module, flow, QUON_PROTO_GNUTELLA, QUON_CONFIDENCE_DPI);
    quon_parse_packet_lines(module, flow);
    const quon_text_slice &agent = quon::packet_of(module).user_agent_line;
    if (agent.ptr && agent.len > 0)
        quon_set_flow_user_agent(flow, agent.ptr, agent.len);
}

} // namespace

extern "C" {

void quon_search_gnutella(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (packet.tcp_header) {
        search_tcp(module, flow, payload);
        return;
    }
    if (!is_udp_message(payload) && !is_gnd_fragment(payload)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_app_protocol(module, flow, QUON_PROTO_GNUTELLA, QUON_CONFIDENCE_DPI);
}

void quon_register_gnutella_dissector(quon_module *module) {
    quon_add_dissector("Gnutella", module, quon_search_gnutella,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_GNUTELLA);
    // Nothing shorter than the GND opening matches either transport.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, sizeof(gnd_opening), QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_GNUTELLA, &gate);
}

} // extern "C"
