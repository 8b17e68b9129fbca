// iQIYI's streaming over UDP, which still names the PPStream engine it grew
// from: a datagram of 121 to 299 bytes with the text "PPStream" in it.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr std::string_view engine_name = "PPStream";
constexpr size_t min_length = 121;
constexpr size_t max_length = 299;

} // namespace

extern "C" {

void quon_search_iqiyi(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_length && payload.size() <= max_length &&
        payload.find(engine_name) != quon::packet_reader::npos) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_IQIYI, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_iqiyi_dissector(quon_module *module) {
    quon_add_dissector("iQIYI", module, quon_search_iqiyi,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_IQIYI);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 121, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_IQIYI, &gate);
}

} // extern "C"
