// Stand-ins that find nothing, see engine_stubs.h.

#include "quon/core/engine_stubs.h"

uint16_t quon_guess_by_transport(quon_module *, uint8_t, uint16_t, uint16_t, uint8_t *user_rule) {
    if (user_rule)
        *user_rule = 0;
    return 0;
}

uint16_t quon_guess_by_address(quon_module *, quon_flow *) { return 0; }

void quon_first_packet_classification(quon_module *, quon_flow *) {}

void quon_apply_final_guess(quon_module *module, quon_flow *flow) {
    if (!flow || flow->state == QUON_FLOW_DONE)
        return;
    if (!flow->risk_checks_done)
        quon_check_flow_risks(module, flow);
}

quon_classification quon_give_up(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return {};
    // Given up by the host: now a silent side is known to be silent.
    quon_check_unidirectional_traffic(module, flow);
    quon_apply_final_guess(module, flow);
    return quon_build_classification(module, flow);
}

bool quon_lookup_ip_category(quon_module *, quon_flow *, uint32_t, uint32_t,
                             quon_classification *out) {
    if (out)
        out->ip_category_data = nullptr;
    return false;
}

bool quon_lookup_ipv6_category(quon_module *, quon_flow *, const uint8_t *, const uint8_t *,
                               quon_classification *out) {
    if (out)
        out->ip_category_data = nullptr;
    return false;
}

bool quon_ipv4_is_public(uint32_t) { return false; }

uint16_t quon_risk_by_ipv4(quon_module *, const uint32_t *) { return 0; }

uint16_t quon_risk_by_ipv6(quon_module *, const uint8_t *) { return 0; }

int quon_read_protocol_rules_file(quon_module *, const char *) { return -1; }
