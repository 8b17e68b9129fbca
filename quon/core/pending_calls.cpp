// Stand-ins that find nothing for operations whose owners are not part of
// the library yet (see engine_calls.h).

#include "quon/core/engine_calls.h"

uint32_t quon_pair_category(quon_module *, uint32_t) { return 0; }
uint32_t quon_pair_breed(quon_module *, uint32_t) { return 0; }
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
bool quon_check_url_dga(quon_module *, quon_flow *, const char *) { return false; }
int quon_dns_seen_check(quon_module *, const uint8_t *, const char *) { return 0; }
int quon_add_ookla_cache_entry(quon_module *, quon_flow *) { return 0; }
void quon_start_obfuscated_tls_heuristic(quon_module *, quon_flow *) {}
void quon_search_json(quon_module *, quon_flow *) {}
void quon_search_msgpack(quon_module *, quon_flow *) {}
