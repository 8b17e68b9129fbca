// Paltalk's client connection over TCP. Two fixed opening messages are
// known: a 20-byte one with 00 02 00 01 at byte 8 and 5A FD FF FF at 16,
// and a 22-byte one with 24 C2 E8 0B at byte 2 and 5B 73 2B 00 at 17.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

struct opening {
    size_t length;
    size_t first_at;
    uint8_t first[4];
    size_t second_at;
    uint8_t second[4];
};

constexpr opening openings[] = {
    {20, 8, {0x00, 0x02, 0x00, 0x01}, 16, {0x5A, 0xFD, 0xFF, 0xFF}},
    {22, 2, {0x24, 0xC2, 0xE8, 0x0B}, 17, {0x5B, 0x73, 0x2B, 0x00}},
};

bool is_opening(const quon::packet_reader &payload) {
    for (const opening &form : openings)
        if (payload.size() == form.length &&
            payload.matches(form.first_at, form.first, sizeof(form.first)) &&
            payload.matches(form.second_at, form.second, sizeof(form.second)))
            return true;
    return false;
}

} // namespace

extern "C" {

void quon_search_paltalk(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_opening(quon::payload_of(module)))
        quon_set_flow_protocol(module, flow, QUON_PROTO_PALTALK, 0, QUON_CONFIDENCE_DPI);
    else
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_paltalk_dissector(quon_module *module) {
    quon_add_dissector("Paltalk", module, quon_search_paltalk,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_PALTALK);
    // The shorter of the two openings.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, openings[0].length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_PALTALK, &gate);
}

} // extern "C"
