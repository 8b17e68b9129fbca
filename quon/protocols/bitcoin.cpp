// Bitcoin's peer-to-peer protocol.
//
// Every message opens with the four "magic" bytes of its network, and
// nodes listen on TCP port 8333: a first segment on that port that starts
// with one of the known magics is Bitcoin. The magics are those of mainnet
// (F9 BE B4 D9), regtest (FA BF B5 DA), testnet3 (0B 11 09 07), signet
// (0A 03 CF 40) and Namecoin (F9 BE B4 FE), a Bitcoin-derived chain.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t bitcoin_port = 8333;

constexpr uint32_t network_magics[] = {
    0xF9BEB4D9, // mainnet
    0xF9BEB4FE, // Namecoin
    0xFABFB5DA, // regtest
    0x0A03CF40, // signet
    0x0B110907, // testnet3
};

bool starts_with_magic(const quon::packet_reader &payload) {
    if (payload.size() < 4)
        return false;
    const uint32_t magic = payload.be32(0);
    for (const uint32_t known : network_magics)
        if (magic == known)
            return true;
    return false;
}

} // namespace

extern "C" {

void quon_search_bitcoin(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (!quon::either_port_is(packet, bitcoin_port) || !starts_with_magic(quon::payload_of(packet))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_BITCOIN, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_bitcoin_dissector(quon_module *module) {
    quon_add_dissector("Bitcoin", module, quon_search_bitcoin,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_BITCOIN);
    // A network magic on Bitcoin's port, or exclusion.
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_first_bytes(quon_gate_min_payload({}, 4, QUON_GATE_EXCLUDE),
                                              {0xF9, 0xFA, 0x0A, 0x0B}, QUON_GATE_EXCLUDE),
                        {bitcoin_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_BITCOIN, &gate);
}

} // extern "C"
