// Activision's game traffic over UDP. Every datagram is at least 18 bytes
// and opens with a 16-bit word that tells its side: the server's packets
// (direction 1) start 0D 02, or a byte 28 once the exchange runs; the
// client's (direction 0) start 0C 02, or 29 later on. The words 46 00 and
// 47 00 may come from either side at any time. The first packet of each
// direction must be the plain 0D 02 / 0C 02 form. The flow is named only
// after five packets with payload fit.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

using quon::game::verdict;

constexpr size_t min_length = 18;
constexpr uint16_t packets_before_classifying = 4;
constexpr uint16_t server_word = 0x0D02; // direction 1
constexpr uint16_t client_word = 0x0C02; // direction 0
constexpr uint8_t server_later_byte = 0x28;
constexpr uint8_t client_later_byte = 0x29;

bool word_fits(uint16_t word, uint8_t direction, bool first_of_direction) {
    const uint16_t opening = direction == 1 ? server_word : client_word;
    if (word == opening)
        return true;
    const uint8_t later = direction == 1 ? server_later_byte : client_later_byte;
    return !first_of_direction && word >> 8 == later;
}

verdict activision_verdict(const quon_flow *flow, const quon_packet_view &view) {
    const quon::packet_reader payload = quon::payload_of(view);
    if (payload.size() < min_length)
        return verdict::exclude;
    const uint16_t word = payload.be16(0);
    if (word != 0x4600 && word != 0x4700) {
        const bool first_of_direction = flow->payload_packets_by_direction[view.direction] == 1;
        if (!word_fits(word, view.direction, first_of_direction))
            return verdict::exclude;
    }
    return flow->payload_packets > packets_before_classifying ? verdict::classify
                                                              : verdict::wait;
}

} // namespace

extern "C" {

void quon_search_activision(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow, activision_verdict(flow, quon::packet_of(module)),
                      QUON_PROTO_ACTIVISION);
}

void quon_register_activision_dissector(quon_module *module) {
    quon_add_dissector("Activision", module, quon_search_activision, quon::game::udp_mask, 1,
                       QUON_PROTO_ACTIVISION);
    // A short datagram, or one whose first word no side sends, excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
        {0x46, 0x47, server_word >> 8, client_word >> 8, server_later_byte, client_later_byte},
        QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ACTIVISION, &gate);
}

} // extern "C"
