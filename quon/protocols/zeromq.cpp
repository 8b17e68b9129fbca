// ZeroMQ's transport protocol, ZMTP 3.
//
// Both peers open with a greeting whose first ten bytes are the
// signature: 0xFF, eight bytes of padding and 0x7F; the version and the
// security mechanism follow, often in a later segment. Peers fill the
// padding with the 64-bit number 1, which a ZMTP 1.0 peer reads as the
// length of an empty identity frame.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t signature[] = {0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7f};

} // namespace

extern "C" {

void quon_search_zeromq(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!quon::payload_of(module).matches(0, signature, sizeof(signature))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_ZEROMQ, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_zeromq_dissector(quon_module *module) {
    quon_add_dissector("ZeroMQ", module, quon_search_zeromq,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ZEROMQ);
}

} // extern "C"
