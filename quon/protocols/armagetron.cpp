// Armagetron Advanced over UDP. A datagram carries messages of a 16-bit
// descriptor, a 16-bit message id and a 16-bit length counted in 16-bit
// words, followed by the data; a 16-bit sender id closes the datagram. The
// dissector takes datagrams that hold exactly one message of the
// descriptors 0x0B, 0x33 or 0x35 (among them the server-information query
// and its answer) with message id 0 and a closing id of 0.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_length = 8;
constexpr uint8_t openings[][4] = {
    {0x00, 0x0B, 0x00, 0x00},
    {0x00, 0x33, 0x00, 0x00},
    {0x00, 0x35, 0x00, 0x00},
};

bool armagetron_match(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < min_length)
        return false;
    bool opening = false;
    for (const auto &candidate : openings)
        opening = opening || quon::game::bytes_at(payload, 0, candidate);
    if (!opening)
        return false;
    const uint64_t words = payload.be16(4);
    return 2 * words + 8 == n && payload.be16(n - 2) == 0;
}

} // namespace

extern "C" {

void quon_search_armagetron(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(armagetron_match(quon::payload_of(module))),
                      QUON_PROTO_ARMAGETRON);
}

void quon_register_armagetron_dissector(quon_module *module) {
    quon_add_dissector("Armagetron", module, quon_search_armagetron, quon::game::udp_mask, 1,
                       QUON_PROTO_ARMAGETRON);
    // Every opening starts with a zero byte; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ARMAGETRON, &gate);
}

} // extern "C"
