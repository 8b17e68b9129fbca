// CryEngine's network layer (CryNetwork) over UDP. A flow to port 61088
// opens with short keep-alives of at most four ASCII digits; ten packets
// of that kind name it. Its game messages are at least 30 bytes: either a
// 3C message whose length sits in byte 0 (plus 10) or byte 4 (plus 6) with
// 01 at offset 16, 07 at 20 and 03 07 at 24, or a 05 message of length
// byte 4 (0x44) plus 6 with 07 at 24 and 03 07 at 28. Datagrams of 5 to 29
// bytes are never CryNetwork.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

using quon::game::verdict;

constexpr uint16_t keepalive_port = 61088;
constexpr size_t max_keepalive_length = 4;
constexpr size_t min_message_length = 30;
constexpr uint16_t keepalives_before_classifying = 9;
constexpr uint8_t version_marker[] = {0x03, 0x07};

verdict keepalive_verdict(const quon_flow *flow, const quon_packet_view &view) {
    const quon::packet_reader payload = quon::payload_of(view);
    if (flow->payload_packets == 1 && quon::destination_port_of(view) != keepalive_port)
        return verdict::exclude;
    if (payload.empty())
        return verdict::wait;
    for (size_t i = 0; i < payload.size(); i++)
        if (payload.u8(i) < '0' || payload.u8(i) > '9')
            return verdict::exclude;
    return flow->payload_packets > keepalives_before_classifying ? verdict::classify
                                                                 : verdict::wait;
}

bool message_match(const quon::packet_reader &payload) {
    const uint64_t n = payload.size();
    const uint64_t by_first_byte = payload.u8(0) + uint64_t{10};
    const uint64_t by_fifth_byte = payload.u8(4) + uint64_t{6};
    if ((n == by_first_byte || n == by_fifth_byte) && payload.u8(0) == 0x3C &&
        payload.u8(16) == 0x01 && payload.u8(20) == 0x07 &&
        quon::game::bytes_at(payload, 24, version_marker))
        return true;
    return n == by_fifth_byte && payload.u8(0) == 0x05 && payload.u8(4) == 0x44 &&
           payload.u8(24) == 0x07 && quon::game::bytes_at(payload, 28, version_marker);
}

verdict crynet_verdict(const quon_flow *flow, const quon_packet_view &view) {
    const quon::packet_reader payload = quon::payload_of(view);
    if (payload.size() <= max_keepalive_length)
        return keepalive_verdict(flow, view);
    if (payload.size() < min_message_length)
        return verdict::exclude;
    return quon::game::match_or_exclude(message_match(payload));
}

} // namespace

extern "C" {

void quon_search_crynet(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow, crynet_verdict(flow, quon::packet_of(module)),
                      QUON_PROTO_CRYNETWORK);
}

void quon_register_crynet_dissector(quon_module *module) {
    quon_add_dissector("CryNetwork", module, quon_search_crynet, quon::game::udp_mask, 1,
                       QUON_PROTO_CRYNETWORK);
    // Keep-alives are digits and messages open with 05 or 3C; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_byte_range(
        quon_gate_first_bytes({}, {0x05, 0x3C}, QUON_GATE_EXCLUDE), '0', '9', QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CRYNETWORK, &gate);
}

} // extern "C"
