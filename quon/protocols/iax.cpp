// IAX2 (Inter-Asterisk eXchange, RFC 5456) full frames on UDP port 4569.
//
// Only flows that carry no application yet are tried. A full frame has the
// top bit of its source call number set, a zero top byte of the outbound
// sequence (byte 8), an inbound sequence below 2 (byte 9), frame type 6
// (IAX control, byte 10) and a subclass of at most 15 (byte 11). A frame of
// exactly the 12-byte header classifies; otherwise the information elements
// after it (type, length, data) must end exactly at the end of the
// datagram, within the first 15 of them.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t port_iax = 4569;
constexpr size_t header_length = 12;
constexpr int max_elements = 15;

// The information elements from `header_length` on end exactly at the end
// of the payload. The walk stops where fewer than 2 bytes remain for an
// element's type and length.
bool elements_fill_payload(const quon::packet_reader &payload) {
    size_t at = header_length;
    for (int element = 0; element < max_elements && payload.has(at, 2); element++) {
        at += 2 + static_cast<size_t>(payload.u8(at + 1));
        if (at == payload.size())
            return true;
    }
    return false;
}

bool iax_full_frame(const quon_packet_view &packet, const quon::packet_reader &payload) {
    if (!quon::either_port_is(packet, port_iax) || payload.size() < header_length)
        return false;
    if (!(payload.u8(0) & 0x80) || payload.u8(8) != 0 || payload.u8(9) >= 2 ||
        payload.u8(10) != 6 || payload.u8(11) > 15)
        return false;
    return payload.size() == header_length || elements_fill_payload(payload);
}

} // namespace

extern "C" {

void quon_search_setup_iax(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->app_protocol != 0)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (iax_full_frame(packet, quon::payload_of(packet))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_IAX, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_iax_dissector(quon_module *module) {
    quon_add_dissector("IAX", module, quon_search_setup_iax,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_IAX);
}

} // extern "C"
