// Ethernet Global Data: GE controllers' periodic data exchanges over UDP
// (port 18246). The 32-byte header opens with the PDU type 0x0D and
// version 1, the request id, then the producer id, which is the sender's
// IPv4 address; it ends with a configuration signature field and a
// reserved zero word. IPv4 only, since the producer id is an IPv4 address.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 33;
constexpr uint8_t type_and_version[] = {0x0D, 0x01};
constexpr uint32_t max_status = 30; // BE32 at 24
constexpr size_t ipv4_source_offset = 12;

} // namespace

extern "C" {

void quon_search_egd(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const quon::packet_reader ip = quon::ip_header_of(packet);
    if (packet.ipv4_header && payload.size() >= min_length &&
        payload.matches(0, type_and_version, sizeof(type_and_version)) &&
        payload.be32(4) == ip.be32(ipv4_source_offset) && payload.be32(24) <= max_status &&
        payload.be32(28) == 0) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ETHERNETGLOBALDATA, 0,
                               QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_egd_dissector(quon_module *module) {
    quon_add_dissector("EthernetGlobalData", module, quon_search_egd,
                       QUON_SELECT_IPV4_UDP_PAYLOAD, 1,
                       QUON_PROTO_ETHERNETGLOBALDATA);
    // Anything but a long enough data production excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                              {type_and_version[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ETHERNETGLOBALDATA, &gate);
}

} // extern "C"
