// Syncthing's local discovery.
//
// A Syncthing instance announces itself on the local network with UDP
// beacons (port 21027, broadcast over IPv4, multicast over IPv6): the
// big-endian magic 0x2EA7D90B followed by a protobuf Announce message with
// the device id and its addresses.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t announcement_magic[] = {0x2E, 0xA7, 0xD9, 0x0B};
constexpr size_t minimum_length = 5;

} // namespace

extern "C" {

void quon_search_syncthing(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() < minimum_length ||
        !payload.matches(0, announcement_magic, sizeof(announcement_magic))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_SYNCTHING, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_syncthing_dissector(quon_module *module) {
    quon_add_dissector("Syncthing", module, quon_search_syncthing,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_SYNCTHING);
    // The announcement magic.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE),
                              {announcement_magic[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SYNCTHING, &gate);
}

} // extern "C"
