// Mumble's UDP ping: before voice flows, the client sends a 12-byte ping
// (four zero bytes, then a 64-bit identifier) and the server answers with
// 24 bytes that echo the identifier followed by its user counts and
// bandwidth. The identifier of the initiator's ping is kept until the
// answer comes.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t ping_length = 12;
constexpr size_t answer_length = 24;
constexpr uint8_t zeros[4] = {0, 0, 0, 0};

} // namespace

extern "C" {

void quon_search_mumble(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (quon_packet_from_initiator(module, flow) && payload.size() == ping_length &&
        payload.matches(0, zeros, sizeof(zeros))) {
        flow->mumble_ping_id = payload.be64(4);
        flow->mumble_ping_seen = 1;
        return;
    }
    if (flow->mumble_ping_seen && payload.size() == answer_length &&
        payload.be64(4) == flow->mumble_ping_id) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_MUMBLE, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_mumble_dissector(quon_module *module) {
    quon_add_dissector("Mumble", module, quon_search_mumble,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_MUMBLE);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 12, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MUMBLE, &gate);
}

} // extern "C"
