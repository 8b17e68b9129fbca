// Nest devices' log upload to their log sink over TCP port 11095. A
// segment of the upload carries a value of at most 2 in byte 1, a byte 2
// that is zero apart from bit 4, and 13 in byte 3; three such segments
// name the flow, other segments on the port are passed over. The count
// lives in the flow's TCP state.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t nest_log_sink_port = 11095;
constexpr size_t min_record = 8;
constexpr uint8_t records_needed = 3;

} // namespace

extern "C" {

void quon_search_nest_log_sink(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    if (payload.size() < min_record || !quon::either_port_is(view, nest_log_sink_port)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (payload.u8(1) > 2 || (payload.u8(2) & 0xef) != 0 || payload.u8(3) != 13)
        return;
    quon_tcp_state &tcp = flow->l4.tcp;
    tcp.nest_log_sink_count++;
    if (tcp.nest_log_sink_count == records_needed)
        quon_set_flow_protocol(module, flow, QUON_PROTO_NESTLOGSINK, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_nest_log_sink_dissector(quon_module *module) {
    quon_add_dissector("NEST_LOG_SINK", module, quon_search_nest_log_sink,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_NESTLOGSINK);
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_min_payload({}, min_record, QUON_GATE_EXCLUDE),
                        {nest_log_sink_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NESTLOGSINK, &gate);
}

} // extern "C"
