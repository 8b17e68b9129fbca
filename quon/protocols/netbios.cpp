// NetBIOS over TCP/IP: the name service (UDP 137), the datagram service
// (UDP 138) and the session service (TCP 139).
//
// Name-service messages share DNS's 12-byte header (flags, then the
// question, answer, authority and additional counts) and carry "first-level
// encoded" names: a length byte of 32, then every byte of the 16-byte
// NetBIOS name as two letters 'A'..'P' (one per nibble), then a zero byte.
// They are told by the shapes of flags and counts that requests, responses
// and registrations take, or else by the layout of the first name.
// Datagrams carry their own length, the sender's address and a type byte;
// one whose data runs beyond the two names holds an SMB "mailslot" message
// (browser announcements), SMBv1 over NetBIOS. The session service opens
// with a 72-byte session request naming the called and the calling host.
// The decoded name (the called name for a session) becomes the host name.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <cstring>

namespace {

constexpr uint16_t name_service_port = 137;
constexpr uint16_t datagram_service_port = 138;
constexpr uint16_t session_service_port = 139;

// A name query or registration: 12-byte header, a 34-byte name, type and
// class.
constexpr size_t name_service_minimum = 50;
// The datagram header before the source name.
constexpr size_t datagram_header = 14;
// Two encoded names (34 bytes each) after the header: a datagram that
// carries more than those is an SMB mailslot message.
constexpr uint16_t datagram_names_only = 82;
constexpr size_t session_request_length = 72;
constexpr uint8_t session_request[] = {0x81, 0x00, 0x00, 0x44};
// Where the called name starts in a session request.
constexpr size_t session_called_name = 4;
// Session packet types before the first message, and the packets looked at
// after the request.
constexpr uint8_t session_positive_response = 0x82;
constexpr uint8_t session_keep_alive = 0x85;
constexpr uint16_t session_extra_packets = 12;

struct name_header {
    uint16_t flags;
    uint16_t questions;
    uint16_t answers;
    uint16_t authorities;
    uint16_t additionals;
};

name_header read_header(const quon::packet_reader &payload) {
    return {payload.be16(2), payload.be16(4), payload.be16(6), payload.be16(8),
            payload.be16(10)};
}

// The flag and count shapes that requests, responses and registrations
// take; these need no look at the name.
bool known_shape(const name_header &h) {
    if (h.questions == 1 && h.answers == 0 && h.authorities == 0) {
        // A broadcast request without the AA, TC and RD bits.
        if ((h.flags & 0x8710) == 0x0010)
            return true;
        if (h.additionals == 0 && (h.flags == 0x0000 || h.flags == 0x0110))
            return true;
        if (h.additionals == 1 &&
            (h.flags == 0x2900 || h.flags == 0x2910 || h.flags == 0x4000 ||
             (h.flags & 0xFF00) == 0x8000))
            return true;
    }
    return h.questions == 0 && h.answers == 1 && h.authorities == 0 && h.additionals == 0 &&
           (h.flags == 0x8400 || h.flags == 0x8500 || h.flags == 0xAD86);
}

// Otherwise the first name must end where its length byte says, followed by
// a type that fits the message and class IN.
bool first_name_fits(const quon::packet_reader &payload, const name_header &h) {
    const uint64_t n = payload.size();
    const uint64_t length = payload.u8(12);
    if (length + 17 >= n) // the class's second byte must be there
        return false;
    if (payload.u8(13 + length) != 0 || payload.be16(length + 16) != 0x0001)
        return false;
    const uint16_t type = payload.be16(length + 14);
    if (h.flags <= 0x07FF)
        return h.questions == 1 && h.answers == 0 && h.authorities == 0 &&
               h.additionals == 0 && n == length + 18 && type == 0x0020;
    if ((h.flags & 0xF800) != 0x8000 || h.questions != 0 || n <= length + 17)
        return false;
    if (h.answers == 1 && h.authorities == 0 && h.additionals == 0)
        return type == 0x0020;
    if (h.answers == 0 && h.authorities == 1 && h.additionals == 1)
        return type == 0x0002;
    return h.answers == 0 && h.authorities == 0 && h.additionals == 0 && type == 0x000A;
}

bool is_name_service(const quon::packet_reader &payload) {
    const name_header header = read_header(payload);
    return known_shape(header) || first_name_fits(payload, header);
}

bool is_datagram_service(const quon_packet_view &packet, const quon::packet_reader &payload) {
    if (!packet.ipv4_header)
        return false;
    const uint64_t datagram_length = payload.be16(10);
    if (datagram_length + datagram_header != payload.size())
        return false;
    const uint8_t type = payload.u8(0);
    if (type < 0x10 || type > 0x16)
        return false;
    const quon::packet_reader ip = quon::ip_header_of(packet);
    return ip.be32(12) == payload.be32(4);
}

// After a session request: the positive response (0x82) and then the first
// session message, which names SMBv1 or SMBv23 when it carries SMB.
int search_session_again(quon_module *module, quon_flow *flow) {
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.empty() || quon::packet_of(module).retransmission)
        return 1;
    if (payload.u8(0) == session_positive_response || payload.u8(0) == session_keep_alive)
        return 1;
    return quon_check_smb_message(module, flow) < 0 ? 1 : 0;
}

void search_helper_at(quon_module *module, quon_flow *flow, size_t name_offset,
                      bool smb_over_netbios) {
    const quon::packet_reader payload = quon::payload_of(module);
    char name[64];
    if (name_offset < payload.size()) {
        const quon::packet_reader encoded = payload.from(name_offset);
        const int length = quon_decode_netbios_name(encoded.data(), encoded.size(), name,
                                                    sizeof(name) - 1);
        if (length > 0 && quon_set_flow_host_name(flow, name, static_cast<size_t>(length),
                                                  QUON_HOST_CLEAN_TEXT))
            quon_check_host_dga(module, flow, flow->host_name, true, false, false);
    }
    if (smb_over_netbios)
        quon_set_flow_protocol(module, flow, QUON_PROTO_SMBV1, QUON_PROTO_NETBIOS,
                               QUON_CONFIDENCE_DPI);
    else
        quon_set_flow_protocol(module, flow, QUON_PROTO_NETBIOS, 0, QUON_CONFIDENCE_DPI);
}

} // namespace

extern "C" {

int quon_decode_netbios_name(const uint8_t *input, size_t available, char *output,
                             size_t size) {
    if (!output || size == 0)
        return -1;
    output[0] = '\0';
    if (!input || available == 0)
        return -1;
    const int64_t characters = input[0] / 2;
    if (characters - 1 >= static_cast<int64_t>(size) - 1 ||
        available - 1 < static_cast<uint64_t>(2 * characters))
        return -1;
    size_t written = 0;
    for (int64_t i = 0; i < characters && written < size - 1; i++) {
        const uint8_t high = input[1 + 2 * i];
        const uint8_t low = input[2 + 2 * i];
        if (high < 'A' || high > 'P' || low < 'A' || low > 'P')
            break;
        const auto character = static_cast<uint8_t>((high - 'A') << 4 | (low - 'A'));
        if (character >= 0x20 && character <= 0x7E)
            output[written++] = static_cast<char>(character);
    }
    while (written > 0 && output[written - 1] == ' ')
        written--;
    output[written] = '\0';
    return static_cast<int>(written);
}

void quon_search_netbios_helper(quon_module *module, quon_flow *flow, bool smb_over_netbios) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    search_helper_at(module, flow, payload.u8(12) == 0x20 ? 12 : 14, smb_over_netbios);
}

void quon_search_netbios(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(module);
    const uint16_t destination = quon::destination_port_of(packet);

    if (packet.udp_header) {
        if (destination == name_service_port && payload.size() >= name_service_minimum &&
            is_name_service(payload)) {
            quon_search_netbios_helper(module, flow, false);
            return;
        }
        if (destination == datagram_service_port && payload.size() >= datagram_header &&
            is_datagram_service(packet, payload)) {
            quon_search_netbios_helper(module, flow, payload.be16(10) > datagram_names_only);
            return;
        }
    }
    if (packet.tcp_header && destination == session_service_port &&
        payload.size() == session_request_length &&
        payload.matches(0, session_request, sizeof(session_request))) {
        search_helper_at(module, flow, session_called_name, false);
        // The session's messages follow: SMB names the flow as on 445.
        if (flow->app_protocol == QUON_PROTO_NETBIOS && !flow->extra_dissection) {
            flow->extra_dissection = search_session_again;
            flow->extra_packet_budget = session_extra_packets;
        }
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_netbios_dissector(quon_module *module) {
    quon_add_dissector("NETBIOS", module, quon_search_netbios,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_NETBIOS);
    // Every message read goes to one of the three service ports.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_min_payload({}, datagram_header, QUON_GATE_EXCLUDE),
        {name_service_port, datagram_service_port, session_service_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NETBIOS, &gate);
}

} // extern "C"
