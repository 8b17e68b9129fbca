// The two stores the DNS dissector feeds on the module: the address-to-name
// cache and the resolved-name filter, and the counters of the module's maps
// and caches.

#include <cstdio>
#include <cstdlib>

#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "quon/lib/lru.h"

namespace {

// The cache when the knob allows one, created on first need; NULL when the
// knob is 0 or the cache cannot be made.
quon_addrcache *address_cache_for_writing(quon_module *module) {
    if (module->config.address_cache_size <= 0)
        return nullptr;
    if (!module->address_name_cache)
        module->address_name_cache =
            quon_addrcache_create(static_cast<uint32_t>(module->config.address_cache_size));
    return module->address_name_cache;
}

enum { DNS_SEEN_CURRENT = 0, DNS_SEEN_PREVIOUS = 1 };

} // namespace

extern "C" {

int quon_remember_address_name(quon_module *module, quon_ip_address address, const char *name,
                               uint32_t now, uint32_t ttl) {
    if (!module)
        return 0;
    quon_addrcache *cache = address_cache_for_writing(module);
    return cache ? quon_addrcache_insert(cache, &address, name, now, ttl) : 0;
}

quon_addrcache_entry *quon_lookup_address_name(quon_module *module, quon_ip_address address) {
    if (!module || !module->address_name_cache)
        return nullptr;
    // now 0: nothing is dropped on the way and expiry is not looked at.
    return quon_addrcache_lookup(module->address_name_cache, &address, 0);
}

int quon_save_address_names(quon_module *module, const char *path, uint32_t now) {
    if (!module || !module->address_name_cache)
        return 0;
    return quon_addrcache_save(module->address_name_cache, path, now);
}

int quon_load_address_names(quon_module *module, const char *path, uint32_t now) {
    if (!module)
        return 0;
    quon_addrcache *cache = address_cache_for_writing(module);
    return cache ? quon_addrcache_load(cache, path, now) : 0;
}

uint32_t quon_purge_address_names(quon_module *module, uint32_t time) {
    if (!module || !module->address_name_cache)
        return 0;
    return quon_addrcache_purge(module->address_name_cache, time);
}

void quon_dns_seen_add(quon_module *module, const uint8_t *address, const char *name) {
    if (!module || !address || !name)
        return;
    quon_filter *&current = module->name_filters[DNS_SEEN_CURRENT];
    if (!current)
        current = quon_filter_create();
    if (current)
        quon_filter_add_u32(current, quon_dns_seen_key(address, name));
}

int quon_dns_seen_check(quon_module *module, const uint8_t *address, const char *name) {
    if (!module || !address || !name || !module->name_filters[DNS_SEEN_CURRENT])
        return 0;
    const uint32_t key = quon_dns_seen_key(address, name);
    if (quon_filter_has_u32(module->name_filters[DNS_SEEN_CURRENT], key))
        return 1;
    const quon_filter *previous = module->name_filters[DNS_SEEN_PREVIOUS];
    return previous && quon_filter_has_u32(previous, key) ? 1 : 0;
}

void quon_dns_seen_rotate(quon_module *module) {
    if (!module || !module->config.hostname_dns_check)
        return;
    quon_filter_destroy(module->name_filters[DNS_SEEN_PREVIOUS]);
    module->name_filters[DNS_SEEN_PREVIOUS] = module->name_filters[DNS_SEEN_CURRENT];
    // Without memory the current generation stays empty (NULL) until the
    // next add; checks then find nothing, as for a fresh module.
    module->name_filters[DNS_SEEN_CURRENT] = quon_filter_create();
}

void quon_dns_seen_enable(quon_module *module) {
    if (module)
        module->config.hostname_dns_check = 1;
}

int quon_module_map_stats(quon_module *module, uint32_t selector, quon_strmap_counters *out) {
    if (!module || !out)
        return -1;
    const quon_strmap *maps[] = {module->ja4c_map,        module->cert_sha1_map,
                                 module->tcp_fingerprint_map, module->public_suffix_map,
                                 module->ja4_rule_map,    module->quonfp_rule_map,
                                 module->url_rule_map};
    if (selector >= sizeof maps / sizeof maps[0])
        return -1;
    quon_strmap_get_counters(maps[selector], out);
    return 0;
}

int quon_lru_cache_stats(quon_global_context *context, quon_module *module, quon_lru_kind kind,
                         quon_lru_counters *out) {
    if (!out || (!context && !module))
        return -1;
    const auto index = static_cast<uint32_t>(kind);
    if (index >= QUON_LRU_KIND_COUNT)
        return -1;
    quon_lru *cache = nullptr;
    bool from_context = !module;
    if (module) {
        char knob[32];
        char scope[8];
        std::snprintf(knob, sizeof knob, "lru.%s.scope", quon_lru_kind_table[index].name);
        if (!quon_read_config(module, nullptr, knob, scope, sizeof scope))
            return -1;
        from_context = std::atoi(scope) == 1;
        if (!from_context) {
            for (uint32_t i = 0; i < QUON_MODULE_CACHE_KINDS; i++)
                if (quon_module_cache_kind[i] == kind)
                    cache = module->lru_caches[i];
        }
    }
    if (from_context) {
        if (!context)
            return -1;
        cache = context->caches[index];
    }
    // Takes a shared cache's mutex while copying.
    quon_lru_get_counters(cache, out);
    return 0;
}

} // extern "C"
