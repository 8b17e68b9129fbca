// Among Us over UDP: the client's hello opens with the fixed eight bytes
// 08 00 01 00 80 D0 02 03 (a reliable hello message and the client's
// version), in a datagram of at least 10 bytes.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

namespace {

constexpr size_t min_length = 10;
constexpr uint8_t hello[] = {0x08, 0x00, 0x01, 0x00, 0x80, 0xD0, 0x02, 0x03};

} // namespace

extern "C" {

void quon_search_among_us(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    quon::game::apply(
        module, flow,
        quon::game::match_or_exclude(payload.size() >= min_length &&
                                     quon::game::bytes_at(payload, 0, hello)),
        QUON_PROTO_AMONGUS);
}

void quon_register_among_us_dissector(quon_module *module) {
    quon_add_dissector("AmongUs", module, quon_search_among_us, quon::game::udp_mask, 1,
                       QUON_PROTO_AMONGUS);
    // Anything but the hello excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {hello[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_AMONGUS, &gate);
}

} // extern "C"
