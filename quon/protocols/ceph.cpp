// Ceph, the distributed storage system. Every messenger connection, of
// either generation, opens with a banner from each side: "ceph v027"
// (messenger 1, followed by the peer's address) or "ceph v2\n" (messenger
// 2, followed by its feature words). The banner's first six bytes are
// enough.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr std::string_view banner = "ceph v";
constexpr size_t shortest_banner = 7;

} // namespace

extern "C" {

void quon_search_ceph(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= shortest_banner && payload.starts_with(banner)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_CEPH, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ceph_dissector(quon_module *module) {
    quon_add_dissector("Ceph", module, quon_search_ceph,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_CEPH);
    // Anything but the banner excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, shortest_banner, QUON_GATE_EXCLUDE), {'c'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_CEPH, &gate);
}

} // extern "C"
