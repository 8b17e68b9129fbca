// Cisco Meraki devices' tunnel to their cloud controller: UDP port 7351,
// every datagram opening with the four bytes FE F7 28 91.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

namespace {

constexpr uint16_t meraki_port = 7351;
constexpr uint8_t meraki_magic[] = {0xfe, 0xf7, 0x28, 0x91};

} // namespace

extern "C" {

void quon_search_merakicloud(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const bool on_port = ntohs(flow->client_port) == meraki_port ||
                         ntohs(flow->server_port) == meraki_port;
    if (on_port && payload.size() >= 5 && payload.matches(0, meraki_magic, sizeof(meraki_magic))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_MERAKICLOUD, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_merakicloud_dissector(quon_module *module) {
    quon_add_dissector("MerakiCloud", module, quon_search_merakicloud,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_MERAKICLOUD);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 5, QUON_GATE_EXCLUDE), {0xFE}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MERAKICLOUD, &gate);
}

} // extern "C"
