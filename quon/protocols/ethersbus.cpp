// Ether-S-Bus: SAIA-Burgess PCD controllers' S-Bus over UDP (port 5050).
// The frame holds the big-endian length of the whole frame, the version
// (0 or 1), the protocol type 0, a sequence number and the telegram, and
// ends with a CRC-16/XMODEM of everything before it, stored big-endian.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 13;
constexpr size_t crc_length = 2;
constexpr uint8_t last_version = 1;

} // namespace

extern "C" {

void quon_search_ethersbus(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n >= min_length && payload.be32(0) == n && payload.u8(4) <= last_version &&
        payload.u8(5) == 0) {
        const quon::packet_reader covered = payload.sub(0, n - crc_length);
        if (payload.be16(n - crc_length) == quon_crc16_xmodem(covered.data(), covered.size())) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_ETHER_S_BUS, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ethersbus_dissector(quon_module *module) {
    quon_add_dissector("Ether-S-Bus", module, quon_search_ethersbus,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_ETHER_S_BUS);
    // The 32-bit length of a datagram has a zero top byte; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ETHER_S_BUS, &gate);
}

} // extern "C"
