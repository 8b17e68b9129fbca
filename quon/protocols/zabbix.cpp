// Zabbix, the monitoring server's agent protocol over TCP: every message,
// request or answer, is framed by the header "ZBXD", a flags byte and the
// data length.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

extern "C" {

void quon_search_zabbix(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= 4 && payload.starts_with("ZBXD")) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ZABBIX, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_zabbix_dissector(quon_module *module) {
    quon_add_dissector("Zabbix", module, quon_search_zabbix,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ZABBIX);
    // The "ZBXD" header.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 4, QUON_GATE_EXCLUDE), {'Z'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ZABBIX, &gate);
}

} // extern "C"
