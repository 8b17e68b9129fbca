// Control And Provisioning of Wireless Access Points (RFC 5415): wireless
// access points and their controller. Control messages use UDP port 5246,
// data (802.11 frames) port 5247. Every packet opens with a one-byte
// preamble whose low nibble is the type: 0 for a CAPWAP header, 1 for a
// DTLS record behind a four-byte DTLS preamble. Access points look for a
// controller with discovery requests to the CAPWAP multicast group
// (224.0.1.140, or ff0X::18c over IPv6) or the limited broadcast.
//
// The tests, in order:
// - a discovery request (message type 6 at byte 8 of a header without
//   options) to the control port of a multicast destination;
// - on the control port, the message element length at 13 (clear header)
//   or 15 (behind the DTLS preamble) accounts for the whole datagram;
// - on the data port, from it the header's wireless-binding bits are
//   802.11 (2), to it the first header bytes name a keep-alive or data
//   frame or the same length rule holds.
// A flow that already has a protocol is left alone.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t control_port = 5246;
constexpr uint16_t data_port = 5247;
constexpr uint8_t clear_header = 0;
constexpr uint8_t dtls_header = 1;
constexpr size_t min_discovery = 16;
constexpr uint8_t discovery_request = 6;
constexpr size_t min_clear_control = 15;
constexpr size_t min_dtls_control = 17;
constexpr size_t min_data = 16;
constexpr uint8_t ieee_802_11_binding = 2;

constexpr uint32_t capwap_ipv4_group = 0xE000018C; // 224.0.1.140
constexpr uint32_t limited_broadcast = 0xFFFFFFFF;
constexpr size_t ipv4_destination_offset = 16;
constexpr size_t ipv6_destination_offset = 24;

// ff0X::18c for any scope X: flags 0, then eleven zero bytes and 01 8C.
bool capwap_ipv6_group(const quon::packet_reader &address) {
    if (address.size() != 16 || address.u8(0) != 0xFF || (address.u8(1) & 0xF0) != 0)
        return false;
    for (size_t i = 2; i < 14; i++)
        if (address.u8(i) != 0)
            return false;
    return address.u8(14) == 0x01 && address.u8(15) == 0x8C;
}

bool discovery(const quon::packet_reader &payload, uint16_t destination_port, bool multicast) {
    return destination_port == control_port && multicast && payload.size() >= min_discovery &&
           payload.u8(0) == clear_header && payload.u8(8) == discovery_request;
}

bool control_length(const quon::packet_reader &payload, bool multicast) {
    const uint64_t n = payload.size();
    const uint8_t preamble = payload.u8(0);
    if (preamble == clear_header)
        return n >= min_clear_control && uint64_t{payload.be16(13)} + 13 == n;
    if (multicast && n == min_discovery)
        return false;
    return n >= min_dtls_control && uint64_t{payload.be16(15)} + 17 == n;
}

bool data_frame(const quon::packet_reader &payload, uint16_t source_port,
                uint16_t destination_port) {
    const uint64_t n = payload.size();
    if (n < min_data || payload.u8(0) != clear_header)
        return false;
    if (source_port == data_port && ((payload.u8(9) >> 2) & 0x03) == ieee_802_11_binding)
        return true;
    if (destination_port != data_port)
        return false;
    const uint8_t first = payload.u8(8);
    return first == 1 || first == 4 || first == 6 || uint64_t{payload.be16(13)} + 15 == n;
}

} // namespace

extern "C" {

bool quon_capwap_multicast_destination(const quon_packet_view *packet) {
    if (!packet)
        return false;
    const quon::packet_reader ip = quon::ip_header_of(*packet);
    if (packet->ipv4_header) {
        const uint32_t destination = ip.be32(ipv4_destination_offset);
        return destination == capwap_ipv4_group || destination == limited_broadcast;
    }
    return packet->ipv6_header && capwap_ipv6_group(ip.sub(ipv6_destination_offset, 16));
}

void quon_search_capwap(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->app_protocol != 0)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const uint16_t source_port = quon::source_port_of(packet);
    const uint16_t destination_port = quon::destination_port_of(packet);
    const bool multicast = quon_capwap_multicast_destination(&packet);
    const uint8_t preamble = payload.u8(0);

    bool match = discovery(payload, destination_port, multicast);
    if (!match && (source_port == control_port || destination_port == control_port)) {
        if (source_port == control_port && preamble > dtls_header) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        match = preamble <= dtls_header && control_length(payload, multicast);
    }
    if (!match && (source_port == data_port || (destination_port == data_port && !multicast)))
        match = data_frame(payload, source_port, destination_port);
    if (match) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_CAPWAP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_capwap_dissector(quon_module *module) {
    quon_add_dissector("CAPWAP", module, quon_search_capwap,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_CAPWAP);
    // A clear or DTLS preamble on the control or data port, or exclusion.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, min_clear_control, QUON_GATE_EXCLUDE),
                              {clear_header, dtls_header}, QUON_GATE_EXCLUDE),
        {control_port, data_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CAPWAP, &gate);
}

} // extern "C"
