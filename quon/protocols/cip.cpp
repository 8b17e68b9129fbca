// CIP implicit (I/O) messaging: EtherNet/IP's cyclic data between UDP
// ports 2222. The datagram is a Common Packet Format list: an item count
// (little-endian 16 bits, small in practice), then items of a type word, a
// length word and the data. The items must fill the datagram exactly.
//
// The walk reads only the low byte of each item length and keeps its
// offset in 8 bits, as the datagrams are at most 63 bytes long.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t io_port = 2222;
constexpr size_t min_length = 12;
constexpr size_t max_length = 63;
constexpr size_t item_header = 4;

} // namespace

extern "C" {

void quon_search_cip(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t n = payload.size();
    const uint8_t items = payload.u8(0);
    if (quon::source_port_of(packet) == io_port && quon::destination_port_of(packet) == io_port &&
        n >= min_length && n <= max_length && payload.u8(1) == 0 && items != 0) {
        uint8_t offset = 2;
        for (uint8_t i = 0; i < items && offset + item_header < n; i++)
            offset = static_cast<uint8_t>(offset + payload.u8(offset + 2) + item_header);
        if (offset == n) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_CIP, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_cip_dissector(quon_module *module) {
    quon_add_dissector("CIP", module, quon_search_cip,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_CIP);
    // Only I/O messages between the I/O ports; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_ports(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {io_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CIP, &gate);
}

} // extern "C"
