// Remote Desktop Protocol over TCP and UDP.
//
// Over TCP a session opens with an X.224 connection request inside a TPKT
// frame (version 3, a 16-bit length over the whole frame):
//
//   03 00 LL LL | LI E0 dst-ref src-ref class | cookie or negotiation
//
// The variable part starts at offset 11: an optional routing line
// "Cookie: mstshash=NAME\r\n", then an optional 8-byte negotiation request
// (type 1, flags, length 8 little-endian, requested protocols as a
// little-endian 32-bit mask whose bit 0 asks for TLS). The server answers
// with a connection confirm (D0) whose negotiation response has type 2.
// When the client asks for TLS, the TLS handshake follows at once on the
// same connection: its records are handed to the TLS dissector, with names
// kept from sub-classifying the flow, since it stays RDP.
//
// A request alone on a young flow is not enough: the flow is RDP once its
// confirm, or any later packet, follows. A later answer that is HTTP on a
// port that is not RDP's shows the request was something else.
//
// Over UDP (port 3389) the transport's SYN carries 0xFFFFFFFF as its
// acknowledgement, the SYN flag and two MTUs of at most 1600; the server's
// SYN+ACK acknowledges the client's initial sequence number, so its first
// three bytes repeat bytes 8-10 of the SYN. Without a SYN, each side's
// first packet starts with the sequence number that its next packet
// repeats (the datagrams carry their own acknowledgement fields).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

#include <string_view>

namespace {

constexpr uint16_t rdp_port = 3389;
constexpr uint8_t tpkt_connection_request = 0xE0;
constexpr uint8_t tpkt_connection_confirm = 0xD0;
constexpr uint8_t negotiation_request = 1;
constexpr uint8_t negotiation_response = 2;
constexpr uint8_t negotiation_length = 8;
constexpr std::string_view cookie = "Cookie:";
constexpr size_t variable_part = 11; // first byte after the X.224 fixed part
// Packets a flow must have seen before a request alone classifies it.
constexpr uint16_t young_flow_packets = 4;
constexpr uint16_t tls_callback_budget = 5;
constexpr uint8_t tls_handshake_record = 22;
constexpr uint16_t max_udp_mtu = 1600;
constexpr size_t min_udp_payload = 10;

void set_rdp(quon_module *module, quon_flow *flow) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_RDP, 0, QUON_CONFIDENCE_DPI);
    quon_raise_risk(module, flow, QUON_DESKTOP_OR_FILE_SHARING_SESSION, "Found RDP");
}

// Whether the connection request asks for TLS security: bit 0 of the
// requested-protocols mask of a negotiation request that follows the
// variable part's start or the cookie line's CR LF.
bool requests_tls(const quon::packet_reader &payload) {
    size_t negotiation = variable_part;
    if (payload.matches(variable_part, cookie)) {
        const size_t line_end = payload.find("\r\n", variable_part);
        if (line_end == quon::packet_reader::npos)
            return false;
        negotiation = line_end + 2;
    }
    const quon::packet_reader request = payload.sub(negotiation, negotiation_length);
    return request.size() == negotiation_length && request.u8(0) == negotiation_request &&
           request.le16(2) == negotiation_length && (request.u8(4) & 0x01) != 0;
}

// The connection request or confirm of a TPKT frame; true when the packet
// was handled (classified, or the request remembered).
bool handle_tpkt(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    const uint8_t code = payload.u8(5);
    if (quon_packet_from_initiator(module, flow)) {
        if (code != tpkt_connection_request)
            return false;
        const bool negotiation = payload.u8(11) == negotiation_request &&
                                 payload.u8(13) == negotiation_length;
        const bool with_cookie = payload.size() > 17 && payload.matches(variable_part, cookie);
        if (!negotiation && !with_cookie)
            return false;
        quon_tcp_state &tcp = flow->l4.tcp;
        if (requests_tls(payload)) {
            tcp.rdp_flags |= quon_rdp_tls_expected;
            flow->tls_flags |= quon_tls_rdp_session;
            flow->extra_dissection = quon_search_rdp_again;
            flow->extra_packet_budget = tls_callback_budget;
        }
        if (flow->packets_seen > young_flow_packets || (tcp.rdp_flags & quon_rdp_tls_expected)) {
            set_rdp(module, flow);
            return true;
        }
        tcp.rdp_flags |= quon_rdp_request_seen;
        return true;
    }
    if (code == tpkt_connection_confirm && payload.u8(11) == negotiation_response &&
        payload.u8(13) == negotiation_length) {
        set_rdp(module, flow);
        return true;
    }
    return false;
}

void search_rdp_tcp(quon_module *module, quon_flow *flow) {
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const bool tpkt = quon_is_tpkt_frame(&packet);
    if (tpkt && payload.size() > 13 && uint64_t{payload.u8(4)} + 5 == payload.size() &&
        handle_tpkt(module, flow, payload))
        return;
    if (!(flow->l4.tcp.rdp_flags & quon_rdp_request_seen)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const bool rdp_port_used =
        ntohs(flow->client_port) == rdp_port || ntohs(flow->server_port) == rdp_port;
    if (!quon_packet_from_initiator(module, flow) && !rdp_port_used && payload.size() > 4 &&
        payload.starts_with("HTTP/")) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    set_rdp(module, flow);
    if (!tpkt)
        quon_raise_risk(module, flow, QUON_PROBING_ATTEMPT, "Mismatching client/server protocol");
}

// A transport SYN (of the client) or SYN+ACK (of the server): the SYN flag
// (or, for the answer, the ACK flag) and two MTUs of at most 1600.
bool udp_syn(const quon::packet_reader &payload, uint8_t flag_bits) {
    return payload.size() > 15 && (payload.u8(7) & flag_bits) != 0 &&
           payload.be16(12) <= max_udp_mtu && payload.be16(14) <= max_udp_mtu;
}

void search_rdp_udp(quon_module *module, quon_flow *flow) {
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const uint16_t source = quon::source_port_of(packet);
    const uint16_t destination = quon::destination_port_of(packet);
    if ((source != rdp_port && destination != rdp_port) || payload.size() < min_udp_payload) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_rdp_udp_state &rdp = flow->l4.udp.rdp;
    // Until it decides, the dissector keeps its state in the UDP area.
    flow->l4.udp.dissector_marks |= quon_udp_state_in_use;
    const uint16_t word = payload.be16(0);
    const uint8_t byte = payload.u8(2);
    if (destination == rdp_port) {
        if (rdp.client_mark == 0) {
            if (payload.be32(0) == 0xFFFFFFFF && udp_syn(payload, 0x01)) {
                rdp.server_word = payload.be16(8);
                rdp.server_byte = payload.u8(10);
                rdp.echo_expected = 1;
            } else {
                rdp.client_word = word;
                rdp.client_byte = byte;
                rdp.client_mark = 1;
            }
            return;
        }
        if (word != rdp.client_word || byte != rdp.client_byte) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        rdp.client_mark = 2;
        if (rdp.server_mark == 2)
            set_rdp(module, flow);
        return;
    }
    if (rdp.server_mark == 0) {
        if (rdp.echo_expected && word == rdp.server_word && byte == rdp.server_byte &&
            udp_syn(payload, 0x03)) {
            set_rdp(module, flow);
            return;
        }
        rdp.server_word = word;
        rdp.server_byte = byte;
        rdp.echo_expected = 0;
        rdp.server_mark = 1;
        return;
    }
    if (word != rdp.server_word || byte != rdp.server_byte) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    rdp.server_mark = 2;
    if (rdp.client_mark == 2)
        set_rdp(module, flow);
}

} // namespace

extern "C" {

// Hands the TLS handshake that follows a TLS-expecting request to the TLS
// dissector.
int quon_search_rdp_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.empty())
        return 1;
    if (payload.size() > 1 && payload.u8(0) == tls_handshake_record)
        return quon_search_tls_again(module, flow);
    return 1;
}

void quon_search_rdp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (quon::packet_of(module).tcp_header)
        search_rdp_tcp(module, flow);
    else
        search_rdp_udp(module, flow);
}

void quon_register_rdp_dissector(quon_module *module) {
    quon_add_dissector("RDP", module, quon_search_rdp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_RDP);
}

} // extern "C"
