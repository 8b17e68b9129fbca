// Stand-ins that find nothing, see forward_stubs.h.

#include "quon/core/forward_stubs.h"

const quon_port_node *quon_guess_by_port(quon_module *, uint8_t, uint16_t, uint16_t) {
    return nullptr;
}

const char *quon_compute_flow_fingerprint(quon_module *, quon_flow *) {
    return nullptr;
}

bool quon_ssh_server_banner_empty(const quon_flow *) {
    // Without the dissector's record no banner has been kept.
    return true;
}

uint16_t quon_match_host_name(quon_module *, quon_flow *, const char *, uint16_t,
                              quon_host_match *out, uint16_t, bool) {
    if (out)
        *out = {};
    return 0;
}

bool quon_match_host_subprotocol(quon_module *, quon_flow *, uint16_t, const char *, uint16_t) {
    return false;
}

bool quon_check_host_dga(quon_module *, quon_flow *, const char *, bool, bool, bool) {
    return false;
}

bool quon_check_url_dga(quon_module *, quon_flow *, const char *) {
    return false;
}

int quon_dns_seen_check(quon_module *, const uint8_t *, const char *) {
    // Without the filter no name has been seen.
    return 0;
}

int quon_add_ookla_cache_entry(quon_module *, quon_flow *) {
    return 0;
}

void quon_start_obfuscated_tls_heuristic(quon_module *, quon_flow *) {}

void quon_search_json(quon_module *, quon_flow *) {}

void quon_search_msgpack(quon_module *, quon_flow *) {}
