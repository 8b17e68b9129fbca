// XDMCP, the X display manager's control protocol, and X11 connections.
//
// An X server asks a display manager for a login session with a Query to
// UDP port 177: version 1, opcode 2, and a big-endian length of what
// follows the 6-byte header. Over TCP the flow is the X11 connection
// itself, from a client to ports 6000-6005: a little-endian ('l') setup
// request of 48 bytes that carries an 18-character authorisation name and
// 16 bytes of data, which is MIT-MAGIC-COOKIE-1 with its cookie.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t xdmcp_port = 177;
constexpr uint16_t first_x11_port = 6000;
constexpr uint16_t last_x11_port = 6005;
constexpr size_t x11_setup_length = 48;
constexpr uint16_t cookie_name_length = 18; // "MIT-MAGIC-COOKIE-1"
constexpr uint16_t cookie_length = 16;
constexpr size_t xdmcp_header = 6;
constexpr uint16_t xdmcp_version = 1;
constexpr uint16_t xdmcp_query = 2;

bool is_x11_setup(const quon::packet_reader &payload, uint16_t destination) {
    return destination >= first_x11_port && destination <= last_x11_port &&
           payload.size() == x11_setup_length && payload.u8(0) == 'l' && payload.u8(1) == 0 &&
           payload.le16(6) == cookie_name_length && payload.le16(8) == cookie_length;
}

bool is_xdmcp_query(const quon::packet_reader &payload, uint16_t destination) {
    return destination == xdmcp_port && payload.size() >= xdmcp_header &&
           uint64_t{payload.be16(4)} + xdmcp_header == payload.size() &&
           payload.be16(0) == xdmcp_version && payload.be16(2) == xdmcp_query;
}

} // namespace

extern "C" {

void quon_search_xdmcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const uint16_t destination = quon::destination_port_of(packet);
    const bool found = packet.tcp_header ? is_x11_setup(payload, destination)
                                         : is_xdmcp_query(payload, destination);
    if (!found) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_XDMCP, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_xdmcp_dissector(quon_module *module) {
    quon_add_dissector("XDMCP", module, quon_search_xdmcp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_XDMCP);
    // An X11 setup opens with 'l', an XDMCP query with its version word.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, xdmcp_header, QUON_GATE_EXCLUDE), {'l', 0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_XDMCP, &gate);
}

} // extern "C"
