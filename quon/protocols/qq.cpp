// QQ's UDP messages. A message that starts 28 00 00 00 (more than 38
// bytes) is QQ, as are messages of five fixed lengths, each with its own
// opening 02 00 xx 00. Other packets are let by while the flow has seen at
// most four packets (with or without payload); after that the dissector
// gives up.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t long_form[] = {0x28, 0x00, 0x00, 0x00};
constexpr size_t min_long_form = 39;
constexpr uint16_t last_waiting_packet = 4;

struct fixed_form {
    size_t length;
    uint8_t start[4];
};

constexpr fixed_form fixed_forms[] = {
    {56, {0x02, 0x00, 0x38, 0x00}}, {60, {0x02, 0x00, 0x42, 0x00}},
    {64, {0x02, 0x00, 0x40, 0x00}}, {72, {0x02, 0x00, 0x48, 0x00}},
    {84, {0x02, 0x00, 0x5A, 0x00}},
};

bool is_qq(const quon::packet_reader &payload) {
    if (payload.size() >= min_long_form && payload.matches(0, long_form, sizeof(long_form)))
        return true;
    for (const fixed_form &form : fixed_forms)
        if (payload.size() == form.length && payload.matches(0, form.start, sizeof(form.start)))
            return true;
    return false;
}

} // namespace

extern "C" {

void quon_search_qq(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_qq(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_QQ, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (flow->packets > last_waiting_packet)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_qq_dissector(quon_module *module) {
    quon_add_dissector("QQ", module, quon_search_qq,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_QQ);
}

} // extern "C"
