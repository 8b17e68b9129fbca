// NAT-PMP, the NAT port-mapping protocol (RFC 6886), over UDP port 5351.
//
// Every message starts with version 0 and an opcode: 0 asks for the
// gateway's external address (2 bytes), 1 and 2 ask for a UDP or TCP
// mapping (12 bytes: reserved zero word, internal port, suggested external
// port, lifetime). The answers carry the opcode + 128 and a result code
// (0 to 5): the address response is 12 bytes (time, external address), a
// mapping response 16 (time, internal port, mapped external port,
// lifetime). A flow is NAT-PMP when its messages have these exact forms on
// the protocol's port; on another port a flow that has carried at least 3
// packets with payload and shows a non-zero opcode is taken too. The fields
// of the requests and responses that follow are kept, and values the
// protocol forbids raise the malformed-packet risk.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

namespace {

constexpr uint16_t natpmp_port = 5351;
constexpr uint16_t extra_packets = 5;
constexpr uint16_t min_packets_off_port = 3;
constexpr uint16_t max_result_code = 5;

enum opcode : uint8_t {
    external_address_request = 0,
    map_udp_request = 1,
    map_tcp_request = 2,
    external_address_response = 128,
    map_udp_response = 129,
    map_tcp_response = 130,
};

// The message's opcode when its header and length fit it, else -1.
int valid_opcode(const quon::packet_reader &payload) {
    const size_t size = payload.size();
    if (size < 2 || payload.u8(0) != 0)
        return -1;
    const uint8_t op = payload.u8(1);
    // Reserved zero, or the result code; the 2-byte request has none.
    const uint16_t word = size >= 4 ? payload.be16(2) : 0;
    bool valid = false;
    switch (op) {
    case external_address_request:
        valid = size == 2;
        break;
    case map_udp_request:
    case map_tcp_request:
        valid = size == 12 && word == 0;
        break;
    case external_address_response:
        valid = size == 12 && word <= max_result_code;
        break;
    case map_udp_response:
    case map_tcp_response:
        valid = size == 16 && word <= max_result_code;
        break;
    default:
        break;
    }
    return valid && !payload.truncated() ? op : -1;
}

// The flow's record, taken when the per-protocol area is free; NULL when
// another protocol holds it.
quon_natpmp_metadata *record_of(quon_flow *flow) {
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE) {
        flow->protocol_data_kind = QUON_PROTOCOL_DATA_NATPMP;
        flow->protocol_data.natpmp = quon_natpmp_metadata{};
    }
    return flow->protocol_data_kind == QUON_PROTOCOL_DATA_NATPMP ? &flow->protocol_data.natpmp
                                                                 : nullptr;
}

void malformed(quon_module *module, quon_flow *flow, const char *text) {
    quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, text);
}

} // namespace

extern "C" {

void quon_search_natpmp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const int op = valid_opcode(quon::payload_of(view));
    if (op < 0) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const bool settled_off_port = flow->payload_packets >= min_packets_off_port && op != 0;
    if (!settled_off_port && !quon::either_port_is(view, natpmp_port))
        return;
    quon_set_flow_protocol(module, flow, QUON_PROTO_NAT_PMP, 0, QUON_CONFIDENCE_DPI);
    if (flow->extra_dissection)
        return;
    flow->extra_dissection = quon_search_natpmp_again;
    flow->extra_packet_budget = extra_packets;
    if (quon_search_natpmp_again(module, flow) == 0)
        flow->extra_dissection = nullptr;
}

int quon_search_natpmp_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon::packet_reader payload = quon::payload_of(module);
    const int op = valid_opcode(payload);
    if (op < 0) {
        malformed(module, flow, "Invalid NATPMP Header");
        return 0;
    }
    quon_natpmp_metadata none{};
    quon_natpmp_metadata *record = record_of(flow);
    quon_natpmp_metadata &natpmp = record ? *record : none;
    switch (op) {
    case external_address_response:
        natpmp.result = payload.be16(2);
        natpmp.external_address = htonl(payload.be32(8));
        if (natpmp.result != 0 && natpmp.external_address != 0)
            malformed(module, flow,
                      "Address Response: Result code indicates an error, but External IPv4 "
                      "Address is set");
        break;
    case map_udp_response:
    case map_tcp_response:
        natpmp.internal_port = payload.be16(8);
        natpmp.external_port = payload.be16(10);
        if (natpmp.internal_port == 0 || natpmp.external_port == 0)
            malformed(module, flow, "Port Mapping Response: Internal/External port must not 0");
        break;
    case map_udp_request:
    case map_tcp_request:
        natpmp.internal_port = payload.be16(4);
        natpmp.external_port = payload.be16(6);
        if (natpmp.internal_port == 0)
            malformed(module, flow, "Request Port Mapping: Internal port must not 0");
        break;
    default:
        break;
    }
    return 1;
}

int quon_natpmp_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    const quon_natpmp_metadata none{};
    const quon_natpmp_metadata &natpmp =
        flow->protocol_data_kind == QUON_PROTOCOL_DATA_NATPMP ? flow->protocol_data.natpmp : none;
    char address[16];
    int failed = quon_serializer_open_block(serializer, "natpmp");
    failed |= quon_serializer_put_u32(serializer, "result", natpmp.result);
    failed |= quon_serializer_put_u32(serializer, "internal_port", natpmp.internal_port);
    failed |= quon_serializer_put_u32(serializer, "external_port", natpmp.external_port);
    failed |= quon_serializer_put_str(
        serializer, "external_address",
        quon_ipv4_to_text(ntohl(natpmp.external_address), address, sizeof(address)));
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_natpmp_dissector(quon_module *module) {
    quon_add_dissector("NAT-PMP", module, quon_search_natpmp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_NAT_PMP);
    // The version byte, 0, and an opcode.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 2, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NAT_PMP, &gate);
}

} // extern "C"
