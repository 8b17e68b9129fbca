// Dofus over TCP on port 5555: the first message is one length-prefixed
// record, whose length byte counts the bytes after it, with 0A as its
// second byte and a third byte two below the length.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

#include <arpa/inet.h>

namespace {

constexpr uint16_t dofus_port = 5555;
constexpr size_t min_length = 4;
constexpr uint8_t record_type = 0x0A;

bool dofus_match(const quon_flow *flow, const quon::packet_reader &payload) {
    if (ntohs(flow->client_port) != dofus_port && ntohs(flow->server_port) != dofus_port)
        return false;
    const uint64_t n = payload.size();
    const uint64_t length = payload.u8(0);
    return n >= min_length && length + 1 == n && payload.u8(1) == record_type &&
           length == payload.u8(2) + uint64_t{2};
}

} // namespace

extern "C" {

void quon_search_dofus(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    quon::game::apply(module, flow,
                      quon::game::match_or_exclude(dofus_match(flow, quon::payload_of(module))),
                      QUON_PROTO_DOFUS);
}

void quon_register_dofus_dissector(quon_module *module) {
    quon_add_dissector("Dofus", module, quon_search_dofus, quon::game::tcp_mask, 1,
                       QUON_PROTO_DOFUS);
    // Anything but a record on the game's port excludes.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {dofus_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_DOFUS, &gate);
}

} // extern "C"
