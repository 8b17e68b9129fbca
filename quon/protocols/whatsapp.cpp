// WhatsApp's chat connection (port 443 or 5222, its own framing, not TLS).
// A client opens with the 4-byte prologue "WA" 01 05 followed by its first
// frame, or, in the older form, with an 8-byte hello "ED" 00 01 00 00 then
// 04 08 or 02 08. The hello may arrive cut over several segments, so the
// bytes matched so far are counted in the flow; one count serves both
// hellos, which share their first six bytes. A flow that shows neither
// within its first three payload packets is not WhatsApp.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t prologue[] = {0x57, 0x41, 0x01, 0x05};

struct hello_sequence {
    uint8_t length;
    uint8_t bytes[8];
};

constexpr hello_sequence hello_sequences[] = {
    {8, {0x45, 0x44, 0x00, 0x01, 0x00, 0x00, 0x04, 0x08}},
    {8, {0x45, 0x44, 0x00, 0x01, 0x00, 0x00, 0x02, 0x08}},
};

constexpr uint16_t last_payload_packet = 3;

// How many bytes of `sequence` the payload continues from the count on;
// 0 when it does not.
size_t continues(const hello_sequence &sequence, uint8_t matched,
                 const quon::packet_reader &payload) {
    if (matched >= sequence.length)
        return 0;
    const size_t left = sequence.length - matched;
    const size_t compared = left < payload.size() ? left : payload.size();
    if (compared == 0 || !payload.matches(0, sequence.bytes + matched, compared))
        return 0;
    return compared;
}

} // namespace

extern "C" {

void quon_search_whatsapp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->payload_packets > last_payload_packet) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const quon::packet_reader payload = quon::payload_of(module);
    if (flow->whatsapp_matched == 0 && payload.size() > sizeof(prologue) &&
        payload.matches(0, prologue, sizeof(prologue))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_WHATSAPP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    for (const hello_sequence &sequence : hello_sequences) {
        const size_t compared = continues(sequence, flow->whatsapp_matched, payload);
        if (compared == 0)
            continue;
        flow->whatsapp_matched = static_cast<uint8_t>(flow->whatsapp_matched + compared);
        if (flow->whatsapp_matched >= sequence.length)
            quon_set_flow_protocol(module, flow, QUON_PROTO_WHATSAPP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_whatsapp_dissector(quon_module *module) {
    quon_add_dissector("WhatsApp", module, quon_search_whatsapp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_WHATSAPP);
    // Neither hello can start with any other byte, whatever was matched so far.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        {}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x44, 0x45, 0x57}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_WHATSAPP, &gate);
}

} // extern "C"
