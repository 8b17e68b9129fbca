// Jabber (XMPP) over TCP. A client-to-server or server-to-server stream
// opens with an XML declaration or directly with the <stream:stream>
// element, which declares the streams namespace; that declaration is what
// names the flow. A capture that starts later still shows a <presence>
// carrying an extension namespace of the XMPP protocol family, an ad-hoc
// command <iq>, or the closing </stream:stream>. Some mobile clients send
// short binary frames (byte 1 zero, byte 2 the frame's length) after their
// XML start; three of them in a row are taken for Jabber too.
//
// A stream addressed to a service's own XMPP domain names that service on
// top of Jabber.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

// The namespace texts, as attributes of the elements that carry them.
// - streams: "http://etherx.jabber.org/streams", RFC 6120 section 4.8.1
//   (the stream namespace), declared with the prefix "stream";
// - protocol: the "http://jabber.org/protocol/" family of extension
//   namespaces registered by the XMPP Standards Foundation's XEPs (XEP-0115
//   entity capabilities rides on <presence> with
//   "http://jabber.org/protocol/caps"), matched as a prefix;
// - commands: "http://jabber.org/protocol/commands", XEP-0050 (ad-hoc
//   commands).
constexpr std::string_view streams_declarations[] = {
    "xmlns:stream='http://etherx.jabber.org/streams'",
    "xmlns:stream=\"http://etherx.jabber.org/streams\"",
};
constexpr std::string_view protocol_namespace = "xmlns='http://jabber.org/protocol/";
constexpr std::string_view commands_namespace = "xmlns='http://jabber.org/protocol/commands'";

// Services recognised by their XMPP domain in the stream header, as a
// single- and as a double-quoted attribute value. TruPhone: the service's
// own domain, truphone.com (as published on its web site, as known
// 2026-12), which its XMPP accounts live under.
struct jabber_service {
    std::string_view attribute;
    uint16_t protocol;
};

constexpr jabber_service jabber_services[] = {
    {"'truphone.com'", QUON_PROTO_TRUPHONE},
    {"\"truphone.com\"", QUON_PROTO_TRUPHONE},
};

// Where the namespace search starts: past "<stream:stream" (and past
// "<?xml version=" when the stream opens with the declaration).
constexpr size_t namespace_offset = 13;
constexpr uint16_t binary_frames_before_match = 3;

bool contains(const quon::packet_reader &text, std::string_view needle) {
    return text.find(needle) != quon::packet_reader::npos;
}

bool binary_frame(const quon::packet_reader &payload) {
    return payload.u8(1) == 0 && payload.u8(2) == payload.size();
}

bool frame_start(uint8_t byte) { return byte == '%' || byte == '&' || byte == '0'; }

// A stream header: Jabber when it declares the streams namespace, and a
// service of the table on top when it names that service's domain.
void stream_header(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    const quon::packet_reader text = payload.from(namespace_offset);
    bool declared = false;
    for (const std::string_view declaration : streams_declarations)
        declared = declared || contains(text, declaration);
    if (!declared)
        return;
    quon_set_flow_protocol(module, flow, QUON_PROTO_JABBER, 0, QUON_CONFIDENCE_DPI);
    for (const jabber_service &service : jabber_services) {
        if (contains(text, service.attribute)) {
            quon_set_flow_protocol(module, flow, service.protocol, QUON_PROTO_JABBER,
                                   QUON_CONFIDENCE_DPI);
            return;
        }
    }
}

} // namespace

extern "C" {

void quon_search_jabber_tcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() < 3) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (binary_frame(payload)) {
        if (flow->payload_packets > binary_frames_before_match)
            quon_set_flow_protocol(module, flow, QUON_PROTO_JABBER, 0, QUON_CONFIDENCE_DPI);
        else if (!frame_start(payload.u8(0)))
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (payload.size() >= 10) {
        if ((payload.starts_with("<presence ") && contains(payload, protocol_namespace)) ||
            (payload.starts_with("<iq type='") && contains(payload, commands_namespace))) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_JABBER, 0, QUON_CONFIDENCE_DPI);
            return;
        }
        if (payload.size() == 16 && payload.starts_with("</stream:stream>")) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_JABBER, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    if (payload.size() < 14) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (payload.starts_with("<?xml version=") || payload.starts_with("<stream:stream ")) {
        stream_header(module, flow, payload);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_jabber_dissector(quon_module *module) {
    quon_add_dissector("Jabber", module, quon_search_jabber_tcp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_JABBER);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 3, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_JABBER, &gate);
}

} // extern "C"
