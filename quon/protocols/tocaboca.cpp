// Toca Boca's multiplayer games over UDP.
//
// Datagrams are at least 13 bytes. Eight bytes of 7D name the flow on any
// packet. The flow's first datagram must be longer than 23 bytes; it names
// the flow when it opens FF FF 00 01 with 02 FF 01 04 at offset 12. Any
// packet may take the general form: at least 32 bytes, opening 00 01 or
// 00 03 (or with 00 02 at offset 2), 01 00 00 00 or 01 FF 00 00 at offset
// 12 and 00 00 00 14 at offset 16.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

using quon::game::verdict;

constexpr size_t min_length = 13;
constexpr uint8_t filler_run[] = {0x7D, 0x7D, 0x7D, 0x7D, 0x7D, 0x7D, 0x7D, 0x7D};
constexpr size_t max_refused_first_length = 23;
constexpr uint8_t first_opening[] = {0xFF, 0xFF, 0x00, 0x01};
constexpr uint8_t first_marker[] = {0x02, 0xFF, 0x01, 0x04};
constexpr size_t min_general_length = 32;
constexpr uint8_t general_kind[] = {0x00, 0x02};
constexpr uint8_t general_markers[][4] = {{0x01, 0x00, 0x00, 0x00}, {0x01, 0xFF, 0x00, 0x00}};
constexpr uint8_t general_length[] = {0x00, 0x00, 0x00, 0x14};

bool general_form(const quon::packet_reader &payload) {
    if (payload.size() < min_general_length)
        return false;
    const bool opening = (payload.u8(0) == 0x00 && (payload.u8(1) == 0x01 || payload.u8(1) == 0x03)) ||
                         quon::game::bytes_at(payload, 2, general_kind);
    const bool marker = quon::game::bytes_at(payload, 12, general_markers[0]) ||
                        quon::game::bytes_at(payload, 12, general_markers[1]);
    return opening && marker && quon::game::bytes_at(payload, 16, general_length);
}

verdict tocaboca_verdict(const quon_flow *flow, const quon::packet_reader &payload) {
    if (payload.size() < min_length)
        return verdict::exclude;
    if (quon::game::bytes_at(payload, 0, filler_run))
        return verdict::classify;
    if (flow->payload_packets == 1) {
        if (payload.size() <= max_refused_first_length)
            return verdict::exclude;
        if (quon::game::bytes_at(payload, 0, first_opening) &&
            quon::game::bytes_at(payload, 12, first_marker))
            return verdict::classify;
    }
    return quon::game::match_or_exclude(general_form(payload));
}

} // namespace

extern "C" {

void quon_search_tocaboca(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow, tocaboca_verdict(flow, quon::payload_of(module)),
                      QUON_PROTO_TOCABOCA);
}

void quon_register_tocaboca_dissector(quon_module *module) {
    quon_add_dissector("TocaBoca", module, quon_search_tocaboca, quon::game::udp_mask, 1,
                       QUON_PROTO_TOCABOCA);
    // Shorter messages are excluded on any packet.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TOCABOCA, &gate);
}

} // extern "C"
