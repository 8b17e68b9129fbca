// Z39.50, the library-catalogue search protocol (TCP port 210). Every APDU
// is one BER element with a context tag: initRequest [20], initResponse
// [21], searchRequest [22] and onwards; the fields inside it are small BER
// elements.
//
// Among the flow's first eight payload packets, a packet qualifies when
// its APDU tag is 20 or above and the walk over its inner elements (a tag
// byte and a one-byte length each, from offset 2) passes five or six of
// them. After a seen handshake the first payload packet must be an init
// request or response. The fourth qualifying packet names the flow when
// both sides have spoken.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 6;
constexpr uint16_t max_payload_packets = 8;
constexpr uint8_t lowest_tag = 20; // initRequest
constexpr uint8_t init_request = 20;
constexpr uint8_t init_response = 21;
constexpr uint8_t long_form_tag = 0x1F;
constexpr int max_elements = 6;
constexpr int min_elements = 5;
constexpr uint8_t count_to_set = 3;

// Inner elements passed by the walk, or -1 when one does not fit.
int walk_elements(const quon::packet_reader &payload) {
    const uint64_t n = payload.size();
    uint64_t offset = 2;
    int passed = 0;
    while (passed < max_elements && offset < n) {
        if ((payload.u8(offset) & long_form_tag) == long_form_tag)
            break;
        if (!payload.has(offset + 1, 1))
            return -1;
        const uint64_t end = offset + 2 + payload.u8(offset + 1);
        if (end > n)
            return -1;
        passed++;
        if (end == n)
            break;
        offset = end;
    }
    return passed;
}

} // namespace

extern "C" {

void quon_search_z3950(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint16_t k = flow->payload_packets;
    const uint8_t tag = payload.u8(0) & long_form_tag;
    if (payload.size() < min_length || k < 1 || k > max_payload_packets || tag < lowest_tag ||
        (k == 1 && quon_tcp_handshake_seen(flow) && tag != init_request &&
         tag != init_response)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const int passed = walk_elements(payload);
    if (passed < 0) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (passed < min_elements)
        return;
    const uint8_t count = flow->l4.tcp.z3950_count;
    if (count < count_to_set) {
        flow->l4.tcp.z3950_count = static_cast<uint8_t>(count + 1);
        return;
    }
    if (flow->payload_packets_by_direction[0] > 0 && flow->payload_packets_by_direction[1] > 0)
        quon_set_flow_protocol(module, flow, QUON_PROTO_Z3950, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_z3950_dissector(quon_module *module) {
    quon_add_dissector("Z3950", module, quon_search_z3950,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_Z3950);
    // Too short, or a tag below initRequest, is excluded on any packet.
    constexpr quon_dissector_gate gate = [] {
        quon_dissector_gate tags = quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE);
        for (unsigned high = 0; high < 256; high += 32)
            tags = quon_gate_first_byte_range(tags, static_cast<uint8_t>(high + lowest_tag),
                                              static_cast<uint8_t>(high + long_form_tag),
                                              QUON_GATE_EXCLUDE);
        return tags;
    }();
    quon_gate_dissector(module, QUON_PROTO_Z3950, &gate);
}

} // extern "C"
