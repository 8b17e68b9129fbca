// BJNP, the network protocol of one printer maker's scanners and printers
// (UDP 8611 for printing, 8612 for scanning, 8613/8614 for faxes and
// mass storage). Every packet opens with a 4-byte magic naming the
// device class: "BJNP" printers, "BJNB"/"BNJB" scanners (both spellings
// are seen on the wire), "MFNP" multi-function devices. Discovery
// broadcasts and their answers carry the same header.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr size_t minimum_length = 5;
constexpr std::string_view magics[] = {"BJNP", "BNJB", "BJNB", "MFNP"};

} // namespace

extern "C" {

void quon_search_bjnp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= minimum_length) {
        for (const std::string_view magic : magics) {
            if (payload.starts_with(magic)) {
                quon_set_flow_protocol(module, flow, QUON_PROTO_BJNP, 0, QUON_CONFIDENCE_DPI);
                return;
            }
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_bjnp_dissector(quon_module *module) {
    quon_add_dissector("BJNP", module, quon_search_bjnp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_BJNP);
    // Anything but one of the magics excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE),
                              {'B', 'M'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_BJNP, &gate);
}

} // extern "C"
