// Stand-ins that find nothing, see forward_stubs.h.

#include "quon/core/forward_stubs.h"

const quon_port_node *quon_guess_by_port(quon_module *, uint8_t, uint16_t, uint16_t) {
    return nullptr;
}

int quon_xss_detect(const char *, size_t) {
    return 0;
}

int quon_sqli_check_text(const char *, size_t, char fingerprint[8]) {
    fingerprint[0] = '\0';
    return 0;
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

const char *quon_tls_client_fingerprint_text(const quon_flow *) {
    return "";
}

const char *quon_tls_server_fingerprint_text(const quon_flow *) {
    return "";
}

const char *quon_tls_ja3s_text(const quon_flow *) {
    return "";
}

uint32_t quon_tls_block_list(const quon_flow *, const quon_tls_block_entry **blocks) {
    if (blocks)
        *blocks = nullptr;
    return 0;
}

uint32_t quon_tls_block_distance(const quon_flow *, const void *, uint32_t) {
    // Too far to match anything.
    return UINT32_MAX;
}

uint16_t quon_tls_block_list_protocol(const void *) {
    return 0;
}

int quon_add_ookla_cache_entry(quon_module *, quon_flow *) {
    return 0;
}

void quon_start_obfuscated_tls_heuristic(quon_module *, quon_flow *) {}

void quon_search_json(quon_module *, quon_flow *) {}

void quon_search_msgpack(quon_module *, quon_flow *) {}
