// HCL Notes (formerly Lotus Notes) remote procedure calls over TCP. The
// client's first message after the handshake carries a fixed 8-byte
// signature at offset 6. Only that first payload packet is judged, and
// only when the handshake was seen: in a flow picked up halfway the first
// packet the dissector gets is no opening. The dissector gives up on its
// fourth call.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t signature[] = {0x00, 0x00, 0x02, 0x00, 0x00, 0x40, 0x02, 0x0F};
constexpr size_t signature_offset = 6;
constexpr size_t min_length = 17;
constexpr uint8_t max_calls = 4;

} // namespace

extern "C" {

void quon_search_hcl_notes(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    uint8_t &calls = flow->l4.tcp.hcl_notes_calls;
    if (calls < max_calls)
        ++calls;
    if (calls == 1 && quon_tcp_handshake_seen(flow)) {
        const quon::packet_reader payload = quon::payload_of(module);
        if (payload.size() < min_length) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        if (payload.matches(signature_offset, signature, sizeof(signature))) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_HCL_NOTES, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    if (calls >= max_calls)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_hcl_notes_dissector(quon_module *module) {
    quon_add_dissector("HCL_Notes", module, quon_search_hcl_notes,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_HCL_NOTES);
}

} // extern "C"
