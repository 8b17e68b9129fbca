// Engine operations that the dissectors call and whose owners are still on
// their way into the library.
#ifndef QUON_CORE_ENGINE_CALLS_H
#define QUON_CORE_ENGINE_CALLS_H

#include "quon/core/flow.h"

enum : uint32_t {
    QUON_CONFIDENCE_DPI = 6,
    QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE = 9,
};

struct quon_host_match {
    uint32_t protocol;
    uint32_t category;
    uint32_t breed;
};

extern "C" {
void quon_set_flow_protocol(quon_module *module, quon_flow *flow, uint16_t app, uint16_t master,
                            uint32_t confidence);
char *quon_set_flow_host_name(quon_flow *flow, const char *text, size_t length, int flags);
char *quon_set_flow_user_agent(quon_flow *flow, const char *text, size_t length);
void quon_raise_risk(quon_module *module, quon_flow *flow, uint32_t risk, const char *text);
void quon_clear_risk(quon_module *module, quon_flow *flow, uint32_t risk);
bool quon_has_risk(const quon_flow *flow, uint32_t risk);
bool quon_risk_info_enabled(const quon_module *module, uint32_t risk);
uint32_t quon_check_url(quon_module *module, quon_flow *flow, const char *url);
}

uint32_t quon_pair_category(quon_module *module, uint32_t pair);
uint32_t quon_pair_breed(quon_module *module, uint32_t pair);
uint16_t quon_match_host_name(quon_module *module, quon_flow *flow, const char *name,
                              uint16_t length, quon_host_match *out, uint16_t master,
                              bool classify);
bool quon_match_host_subprotocol(quon_module *module, quon_flow *flow, uint16_t master,
                                 const char *name, uint16_t length);
bool quon_check_host_dga(quon_module *module, quon_flow *flow, const char *name,
                         bool many_labels_rule, bool check_host_list, bool skip);
bool quon_check_url_dga(quon_module *module, quon_flow *flow, const char *url);
int quon_dns_seen_check(quon_module *module, const uint8_t *address, const char *name);
int quon_add_ookla_cache_entry(quon_module *module, quon_flow *flow);
void quon_start_obfuscated_tls_heuristic(quon_module *module, quon_flow *flow);
void quon_search_json(quon_module *module, quon_flow *flow);
void quon_search_msgpack(quon_module *module, quon_flow *flow);

#endif
