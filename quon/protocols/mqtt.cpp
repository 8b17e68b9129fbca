// MQTT, the publish/subscribe protocol of brokers such as mosquitto.
//
// Every control packet opens with a fixed header: a byte with the packet
// type in its high nibble and type-specific flags in its low nibble, then
// the remaining length as a base-128 number of one to four bytes (low
// seven bits first, the top bit saying another byte follows). A segment is
// MQTT when it holds exactly one packet whose flags and length fit its
// type: most types must carry zero flags, PUBREL, SUBSCRIBE and
// UNSUBSCRIBE the fixed flags 0010, PUBLISH a QoS below 3 and no DUP flag
// at QoS 0; acknowledgements have their fixed sizes. The fixed header is
// loose (0x30 also opens a BER SEQUENCE, "22" a text reply), so off the
// MQTT ports only a CONNECT that names the protocol ("MQTT", or "MQIsdp"
// of version 3.1) names the flow.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

// The registered ports, MQTT and MQTT over TLS.
constexpr uint16_t mqtt_ports[] = {1883, 8883};
// The protocol name at the start of CONNECT's variable header, behind its
// two-byte length.
constexpr std::string_view protocol_names[] = {"\x00\x04MQTT"sv, "\x00\x06MQIsdp"sv};

constexpr uint16_t highest_packet_count = 10;
constexpr size_t longest_length_field = 4;

enum packet_type : uint8_t {
    connect = 1,
    connack = 2,
    publish = 3,
    puback = 4,
    pubrec = 5,
    pubrel = 6,
    pubcomp = 7,
    subscribe = 8,
    suback = 9,
    unsubscribe = 10,
    unsuback = 11,
    pingreq = 12,
    pingresp = 13,
    disconnect = 14,
};

constexpr uint8_t fixed_flags_of_requests = 0x2;
constexpr uint8_t dup_flag = 0x08;

// The fixed header's size and the remaining length; false when the
// payload ends inside the length or it runs past four bytes.
bool read_fixed_header(const quon::packet_reader &payload, size_t &header, uint64_t &remaining) {
    remaining = 0;
    for (size_t i = 0; i < longest_length_field; i++) {
        if (!payload.has(1 + i, 1))
            return false;
        const uint8_t byte = payload.u8(1 + i);
        remaining |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80)) {
            header = 2 + i;
            return true;
        }
    }
    return false;
}

bool fits_its_type(uint8_t first, size_t n) {
    const uint8_t type = first >> 4;
    const uint8_t flags = first & 0x0f;
    switch (type) {
    case connect:
        return flags == 0;
    case suback:
        return flags == 0 && n > 4;
    case pingreq:
    case pingresp:
    case disconnect:
        return flags == 0 && n == 2;
    case connack:
    case puback:
    case pubrec:
    case pubcomp:
    case unsuback:
        return flags == 0 && n == 4;
    case publish: {
        const uint8_t qos = (flags >> 1) & 0x3;
        if (qos == 3)
            return false;
        if (qos > 0)
            return n >= 7;
        return !(flags & dup_flag) && n >= 5;
    }
    case pubrel:
        return flags == fixed_flags_of_requests && n == 4;
    case subscribe:
        return flags == fixed_flags_of_requests && n > 7;
    case unsubscribe:
        return flags == fixed_flags_of_requests && n > 6;
    default: // 0 and 15 are reserved
        return false;
    }
}

bool on_mqtt_port(const quon_flow *flow) {
    for (const uint16_t port : mqtt_ports)
        if (ntohs(flow->client_port) == port || ntohs(flow->server_port) == port)
            return true;
    return false;
}

// On a flow with an end on an MQTT port any control packet counts;
// elsewhere only a CONNECT with the protocol's name does.
bool is_control_packet(const quon_flow *flow, const quon::packet_reader &payload) {
    const size_t n = payload.size();
    size_t header = 0;
    uint64_t remaining = 0;
    if (n < 2 || !read_fixed_header(payload, header, remaining) || header + remaining != n ||
        !fits_its_type(payload.u8(0), n))
        return false;
    if (payload.u8(0) >> 4 != connect)
        return on_mqtt_port(flow);
    for (const std::string_view name : protocol_names)
        if (payload.matches(header, name))
            return true;
    return on_mqtt_port(flow);
}

} // namespace

extern "C" {

void quon_search_mqtt(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->payload_packets > highest_packet_count ||
        !is_control_packet(flow, quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_MQTT, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_mqtt_dissector(quon_module *module) {
    quon_add_dissector("MQTT", module, quon_search_mqtt,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MQTT);
    // The type and flags byte of each control packet the search accepts.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_first_byte_range(quon_gate_min_payload({}, 2, QUON_GATE_EXCLUDE), 0x30, 0x3F,
                                   QUON_GATE_EXCLUDE),
        {0x10, 0x20, 0x40, 0x50, 0x62, 0x70, 0x82, 0x90, 0xA2, 0xB0, 0xC0, 0xD0, 0xE0},
        QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MQTT, &gate);
}

} // extern "C"
