// Valve's Source engine server queries over UDP. Every out-of-band packet
// opens with FF FF FF FF and a type character. The querying side sends
// "T" (server information), "U" (players) or "V" (rules) in 9 to 29
// bytes; the server answers a challenge with a 9-byte "A" packet, and
// players, rules and information with packets of 31 bytes or more typed
// "D", "E" or "I".

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr uint32_t out_of_band = 0xFFFFFFFF;
constexpr size_t min_query_length = 9;
constexpr size_t max_query_length = 29;
constexpr size_t challenge_length = 9;
constexpr size_t min_answer_length = 31;

bool source_engine_match(const quon_module *module, const quon_flow *flow) {
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (payload.be32(0) != out_of_band)
        return false;
    const uint8_t type = payload.u8(4);
    if (quon_packet_from_initiator(module, flow))
        return n >= min_query_length && n <= max_query_length &&
               (type == 'T' || type == 'U' || type == 'V');
    if (quon_packet_from_responder(module, flow))
        return (n == challenge_length && type == 'A') ||
               (n >= min_answer_length && (type == 'D' || type == 'E' || type == 'I'));
    return false;
}

} // namespace

extern "C" {

void quon_search_source_engine(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(source_engine_match(module, flow)),
                      QUON_PROTO_SOURCE_ENGINE);
}

void quon_register_source_engine_dissector(quon_module *module) {
    quon_add_dissector("Source_Engine", module, quon_search_source_engine, quon::game::udp_mask,
                       1, QUON_PROTO_SOURCE_ENGINE);
    // Out-of-band messages only.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_query_length, QUON_GATE_EXCLUDE), {0xFF}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SOURCE_ENGINE, &gate);
}

} // extern "C"
