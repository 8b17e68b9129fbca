// Cisco's Skinny Client Control Protocol (SCCP) on TCP port 2000. Each
// message starts with a little-endian length that counts everything after
// the first 8 bytes, a header version, and a message id: station messages
// below 0xA0, call-manager messages from 0x100 to 0x160, and the few
// 0x8000-range ids.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t port_skinny = 2000;
constexpr size_t min_payload = 12;
constexpr uint32_t header_versions[] = {0, 10, 11, 15, 16, 17, 18, 19, 20, 21, 22};

bool known_version(uint32_t version) {
    for (const uint32_t known : header_versions) {
        if (version == known)
            return true;
    }
    return false;
}

bool known_message_id(uint32_t id) {
    return id < 0xA0 || (id >= 0x100 && id <= 0x160) || id == 0x8000 || id == 0x8100 ||
           id == 0x8101;
}

bool skinny_message(const quon_packet_view &packet, const quon::packet_reader &payload) {
    if (!quon::either_port_is(packet, port_skinny) || payload.size() < min_payload)
        return false;
    return static_cast<uint64_t>(payload.le32(0)) + 8 == payload.size() &&
           known_version(payload.le32(4)) && known_message_id(payload.le32(8));
}

} // namespace

extern "C" {

void quon_search_skinny(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (skinny_message(packet, quon::payload_of(packet))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_CISCOSKINNY, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_skinny_dissector(quon_module *module) {
    quon_add_dissector("CiscoSkinny", module, quon_search_skinny,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_CISCOSKINNY);
    // A header on the Skinny port.
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_min_payload({}, min_payload, QUON_GATE_EXCLUDE), {port_skinny},
                        QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CISCOSKINNY, &gate);
}

} // extern "C"
