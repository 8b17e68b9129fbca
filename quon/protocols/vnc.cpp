// VNC (the remote framebuffer protocol) over TCP.
//
// Both sides open with a 12-byte protocol version banner, "RFB 003.008\n":
// the server first, the client answering with the version it takes. A flow
// is VNC when one banner from each side was seen; two banners from the
// same side, or anything else before the second one, rule it out.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr size_t banner_length = 12;

using quon::is_digit;

// "RFB " three digits '.' three digits LF, and nothing more.
bool is_banner(const quon::packet_reader &payload) {
    if (payload.size() != banner_length || !payload.starts_with("RFB ") || payload.u8(7) != '.' ||
        payload.u8(11) != '\n')
        return false;
    for (size_t i : {4, 5, 6, 8, 9, 10})
        if (!is_digit(payload.u8(i)))
            return false;
    return true;
}

} // namespace

extern "C" {

void quon_search_vnc_tcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (!is_banner(quon::payload_of(packet))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_tcp_state &tcp = flow->l4.tcp;
    const uint8_t this_side = static_cast<uint8_t>(1 + packet.direction);
    if (tcp.vnc_banner_direction == 0) {
        tcp.vnc_banner_direction = this_side & 0x03;
        return;
    }
    if (tcp.vnc_banner_direction == this_side) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_VNC, 0, QUON_CONFIDENCE_DPI);
    quon_raise_risk(module, flow, QUON_DESKTOP_OR_FILE_SHARING_SESSION, "Found VNC");
}

void quon_register_vnc_dissector(quon_module *module) {
    quon_add_dissector("VNC", module, quon_search_vnc_tcp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_VNC);
    // The "RFB xxx.yyy\n" banner.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, banner_length, QUON_GATE_EXCLUDE), {'R'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_VNC, &gate);
}

} // extern "C"
