// Ookla speed tests.
//
// A speed-test client opens its control connection to port 8080 with a
// line "HI ..." and the server answers "HELLO ..."; the measurements then
// run over further connections from the same client, some of them TLS or
// HTTP on the same port, which carry nothing of their own to recognise. So
// every flow found to be a speed test (here, by HTTP, by host name) leaves
// its client address in the module's speed-test cache, and TLS, HTTP and
// the engine's give-up step look the client up there for flows to port 8080
// within the cache's time-to-live.

#include "quon/core/dissector.h"
#include "quon/protocols/client_cache.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t speed_test_port = 8080;

quon_lru *speed_test_cache(const quon_module *module) {
    return module->lru_caches[QUON_MODULE_CACHE_OOKLA];
}

} // namespace

extern "C" {

int quon_lookup_ookla_cache(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    return quon::client_cache_lookup(speed_test_cache(module), flow);
}

int quon_add_ookla_cache_entry(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    return quon::client_cache_store(speed_test_cache(module), flow);
}

void quon_search_ookla(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    if (quon::either_port_is(view, speed_test_port)) {
        const quon::packet_reader payload = quon::payload_of(view);
        if (flow->payload_packets == 1 && payload.starts_with("HI")) {
            flow->ookla_hi_seen = 1;
            return;
        }
        if (flow->payload_packets == 2 && flow->ookla_hi_seen && payload.size() > 4 &&
            payload.starts_with("HELLO")) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_OOKLA, 0, QUON_CONFIDENCE_DPI);
            quon_add_ookla_cache_entry(module, flow);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_ookla_dissector(quon_module *module) {
    quon_add_dissector("Ookla", module, quon_search_ookla,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_OOKLA);
    // Off the speed test port the search excludes.
    constexpr quon_dissector_gate gate = quon_gate_ports({}, {speed_test_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_OOKLA, &gate);
}

} // extern "C"
