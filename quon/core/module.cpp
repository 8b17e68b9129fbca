// The detection module: creation, one-time finalization and destruction.
// Each step is a function of its own because the order is observable: later
// steps read what earlier ones built. Steps whose building blocks are not in
// this build yet do nothing; a module works without what they would add.

#include "quon/core/module.h"
#include "quon/core/address_lists.h"
#include "quon/core/dissector.h"
#include "quon/core/protocol_layer.h"
#include "quon/lib/crypto_facade.h"
#include "quon/lib/strmap.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#ifndef QUON_BUILD_REVISION
#define QUON_BUILD_REVISION "unknown"
#endif

namespace {

// ---- creation -------------------------------------------------------------

bool create_protocol_address_table(quon_module *module) {
    module->protocol_address_table = quon_prefix_table_create();
    return module->protocol_address_table != nullptr;
}

// Address -> risk-mask exceptions; a missing table is tolerated.
void create_ip_risk_mask_table(quon_module *module) {
    module->ip_risk_mask_table = quon_prefix_table_create();
}

// Host-name, risk-mask and ALPN automata pass their matches through the
// host-name match filter; the certificate automaton has no match callback.
// A missing automaton is tolerated: every later step skips it.
void create_automata(quon_module *module) {
    module->host_automaton = quon_automaton_create(quon_domain_match_filter);
    module->host_risk_mask_automaton = quon_automaton_create(quon_domain_match_filter);
    module->alpn_automaton = quon_automaton_create(quon_domain_match_filter);
    module->tls_cert_automaton = quon_automaton_create(nullptr);
}

// All four fold to lower case and carry a name for their diagnostics.
void configure_automata(quon_module *module) {
    const struct {
        quon_automaton *automaton;
        const char *name;
    } automata[] = {
        {module->host_automaton, "host"},
        {module->tls_cert_automaton, "tls_cert"},
        {module->host_risk_mask_automaton, "content"},
        {module->alpn_automaton, "content"},
    };
    for (const auto &entry : automata) {
        if (!entry.automaton)
            continue;
        quon_automaton_set_features(entry.automaton, QUON_AUTOMATON_FOLD_CASE);
        quon_automaton_set_name(entry.automaton, entry.name, 0);
    }
}

// Domain -> category classifiers (active and shadow).
bool create_domain_classes(quon_module *module) {
    module->domain_classes = quon_domain_classes_create();
    module->domain_classes_shadow = quon_domain_classes_create();
    return module->domain_classes && module->domain_classes_shadow;
}

// Address -> category tries (IPv4 and IPv6, active and shadow).
bool create_category_tries(quon_module *module) {
    module->category_tries[quon_module::CATEGORY_IPV4] = quon_patricia_new(32);
    module->category_tries[quon_module::CATEGORY_IPV4_SHADOW] = quon_patricia_new(32);
    module->category_tries[quon_module::CATEGORY_IPV6] = quon_patricia_new(128);
    module->category_tries[quon_module::CATEGORY_IPV6_SHADOW] = quon_patricia_new(128);
    for (quon_patricia_trie *trie : module->category_tries)
        if (!trie)
            return false;
    return true;
}

void name_user_categories(quon_module *module) {
    for (uint32_t i = 0; i < quon_user_categories; i++)
        quon_bounded_format(module->user_category_names[i], sizeof(module->user_category_names[i]),
                            "User custom category %u", i + 1);
}

bool registry_is_coherent(const quon_module *module) {
    for (uint32_t id = 0; id < module->protocol_count; id++) {
        const quon_protocol_entry &entry = module->protocols[id];
        const bool custom = entry.flags & QUON_PROTOCOL_CUSTOM;
        if (entry.name[0] == '\0' || custom) {
            std::printf("INTERNAL ERROR protocols %u/%u %d\n", id, module->protocol_count,
                        custom ? 1 : 0);
            return false;
        }
    }
    return module->protocol_count == module->internal_protocol_count;
}

// Every knob starts at its default; the per-protocol masks cover the
// built-in protocols.
bool apply_knob_defaults(quon_module *module) {
    return quon_apply_config_defaults(&module->config,
                                      static_cast<uint16_t>(module->protocol_count)) == 0;
}

// ---- finalization ---------------------------------------------------------

bool allocate_dissector_slots(quon_module *module) {
    module->dissectors = static_cast<quon_dissector_entry *>(
        quon_allocate_zeroed(quon_max_dissectors, sizeof(quon_dissector_entry)));
    if (!module->dissectors) {
        std::printf("Error dissectors_init\n");
        return false;
    }
    return true;
}

// Keeps only the registered entries plus one empty slot. When the smaller
// copy cannot be allocated the full array stays.
void trim_dissector_slots(quon_module *module) {
    module->dissector_list_count = module->dissector_count;
    auto *trimmed = static_cast<quon_dissector_entry *>(
        quon_allocate_zeroed(module->dissector_count + 1, sizeof(quon_dissector_entry)));
    if (!trimmed)
        return;
    std::memcpy(trimmed, module->dissectors, module->dissector_count * sizeof(quon_dissector_entry));
    quon_release_memory(module->dissectors);
    module->dissectors = trimmed;
}

bool build_dispatch_lists(quon_module *module) {
    quon_split_dissector_lists(module, true);
    const uint32_t total = module->tcp_payload_dissector_count +
                           module->tcp_no_payload_dissector_count +
                           module->udp_dissector_count + module->other_dissector_count;
    // One entry at least, so that the four lists exist even when empty.
    auto *block = static_cast<quon_dissector_entry *>(
        quon_allocate_zeroed(total > 0 ? total : 1, sizeof(quon_dissector_entry)));
    if (!block) {
        std::printf("Error dissectors_init\n");
        return false;
    }
    module->tcp_payload_dissectors = block;
    module->tcp_no_payload_dissectors = module->tcp_payload_dissectors +
                                        module->tcp_payload_dissector_count;
    module->udp_dissectors = module->tcp_no_payload_dissectors +
                             module->tcp_no_payload_dissector_count;
    module->other_dissectors = module->udp_dissectors + module->udp_dissector_count;
    quon_split_dissector_lists(module, false);
    return true;
}


// Switches loaded category files in, unless that was done already.
void enable_loaded_categories(quon_module *module) {
    if (!module->categories_loaded)
        quon_enable_loaded_categories(module);
}

// Reports (and otherwise tolerates) registry entries that break the
// registry's invariants.
void check_registry(const quon_module *module) {
    for (uint32_t id = 0; id < module->protocol_count; id++) {
        const quon_protocol_entry &entry = module->protocols[id];
        if (entry.name[0] == '\0') {
            std::printf("[QUON] INTERNAL ERROR missing protoName initialization for "
                        "[protoId=%u]: recovering\n",
                        id);
            continue;
        }
        if (id != 0 && entry.category == 0 && !(entry.flags & QUON_PROTOCOL_CUSTOM))
            std::printf("[QUON] INTERNAL ERROR missing category [protoId=%u/%s] initialization: "
                        "recovering\n",
                        id, entry.name);
        if (entry.id != id)
            std::printf("[QUON] INTERNAL ERROR non-coherent id %u/%u [%s]: recovering\n", id,
                        entry.id, entry.name);
    }
}

// Crypto layer start-up for QUIC decryption. The facade needs none, but the
// calls stay so that the knob keeps its meaning; a failure is reported and
// the finalization goes on.
void initialize_crypto(quon_module *module) {
    if (!module->config.crypto_init)
        return;
    if (gcry_control(QUON_GCRYCTL_INITIALIZATION_FINISHED_P, 0) != 0)
        return;
    if (!gcry_check_version(nullptr))
        std::printf("Error initializing libgcrypt\n");
    gcry_control(QUON_GCRYCTL_INITIALIZATION_FINISHED, 0);
}

// Common ALPN values and the built-in TCP fingerprints.
void load_alpn_values_and_fingerprints(quon_module *module) {
    quon_load_common_alpns(module);
    quon_init_tcp_fingerprints(module);
}

// Private or shared LRU caches of every kind with a positive size, in the
// module's cache order. A kind whose cache cannot be made goes without.
void create_lru_caches(quon_module *module) {
    const quon_config &config = module->config;
    for (uint32_t i = 0; i < QUON_MODULE_CACHE_KINDS; i++) {
        const quon_lru_kind kind = quon_module_cache_kind[i];
        if (config.lru_size[kind] <= 0)
            continue;
        const auto size = static_cast<uint32_t>(config.lru_size[kind]);
        const auto ttl = static_cast<uint32_t>(config.lru_ttl[kind]);
        quon_global_context *context = module->global_context;
        quon_lru *cache = nullptr;
        // Without a global context a shared kind gets a private cache.
        if (config.lru_scope[kind] == 1 && context) {
            if (!context->caches[kind])
                context->caches[kind] = quon_lru_create(size, ttl, true);
            cache = context->caches[kind];
        } else {
            cache = quon_lru_create(size, ttl, false);
        }
        if (!cache) {
            if (kind == QUON_LRU_FPC_DNS)
                std::printf("Error allocating lru fpc_dns_cache (num_entries %u)\n", size);
            else
                std::printf("Error allocating lru cache (num_entries %u)\n", size);
        }
        module->lru_caches[i] = cache;
    }
}

void compile_automata(quon_module *module) {
    for (quon_automaton *automaton : {module->host_automaton, module->tls_cert_automaton,
                                      module->host_risk_mask_automaton, module->alpn_automaton})
        if (automaton)
            quon_automaton_compile(automaton);
}

// Payload tracking by the flow tracker, when its knob asks for it.
void apply_payload_tracking(quon_module *module) {
    if (module->config.flow_track_payload)
        module->payload_track_limit = quon_payload_track_bytes;
}

// Lookup and hit counters of the fingerprint and suffix maps back to zero,
// so that statistics count the lookups of packet processing only.
void reset_map_counters(quon_module *module) {
    quon_strmap_reset_counters(module->tcp_fingerprint_map);
    quon_strmap_reset_counters(module->public_suffix_map);
}

// ---- destruction ----------------------------------------------------------

void release_knob_masks(quon_module *module) { quon_release_config(&module->config); }

void release_prefix_tables(quon_module *module) {
    quon_prefix_table_free(module->protocol_address_table);
    module->protocol_address_table = nullptr;
    quon_prefix_table_free(module->ip_risk_mask_table);
    module->ip_risk_mask_table = nullptr;
    quon_prefix_table_free(module->risk_list_table);
    module->risk_list_table = nullptr;
}

// The nodes' user data belongs to whoever loaded the categories.
void release_categories(quon_module *module) {
    for (quon_patricia_trie *&trie : module->category_tries) {
        if (trie)
            quon_patricia_free(trie, nullptr);
        trie = nullptr;
    }
    quon_domain_classes_destroy(module->domain_classes);
    module->domain_classes = nullptr;
    quon_domain_classes_destroy(module->domain_classes_shadow);
    module->domain_classes_shadow = nullptr;
}

// The certificate automaton's texts are static; the others own theirs.
void release_automata(quon_module *module) {
    quon_automaton_release(module->host_automaton, QUON_AUTOMATON_RELEASE_WITH_TEXTS);
    module->host_automaton = nullptr;
    quon_automaton_release(module->risky_domain_automaton, QUON_AUTOMATON_RELEASE_WITH_TEXTS);
    module->risky_domain_automaton = nullptr;
    quon_automaton_release(module->tls_cert_automaton, QUON_AUTOMATON_RELEASE_NODES);
    module->tls_cert_automaton = nullptr;
}

void release_content_automata(quon_module *module) {
    quon_automaton_release(module->host_risk_mask_automaton, QUON_AUTOMATON_RELEASE_WITH_TEXTS);
    module->host_risk_mask_automaton = nullptr;
    quon_automaton_release(module->alpn_automaton, QUON_AUTOMATON_RELEASE_WITH_TEXTS);
    module->alpn_automaton = nullptr;
}

void release_caches(quon_module *module) {
    quon_bytecache_destroy(module->tinc_cache);
    module->tinc_cache = nullptr;
    const quon_global_context *context = module->global_context;
    for (uint32_t i = 0; i < QUON_MODULE_CACHE_KINDS; i++) {
        quon_lru *&cache = module->lru_caches[i];
        // A cache of the global context belongs to the context.
        const bool shared = context && context->caches[quon_module_cache_kind[i]] == cache;
        if (cache && !shared)
            quon_lru_destroy(cache);
        cache = nullptr;
    }
}

void release_fingerprint_maps(quon_module *module) {
    quon_strmap_destroy(&module->ja4c_map);
    quon_strmap_destroy(&module->cert_sha1_map);
    quon_strmap_destroy(&module->tcp_fingerprint_map);
}

void release_rule_maps_and_name_caches(quon_module *module) {
    quon_strmap_destroy(&module->public_suffix_map);
    quon_strmap_destroy(&module->ja4_rule_map);
    quon_strmap_destroy(&module->quonfp_rule_map);
    quon_strmap_destroy(&module->url_rule_map);
    quon_addrcache_destroy(module->address_name_cache);
    module->address_name_cache = nullptr;
    for (quon_filter *&filter : module->name_filters) {
        quon_filter_destroy(filter);
        filter = nullptr;
    }
}

void release_dissectors(quon_module *module) {
    quon_release_memory(module->dissectors);
    module->dissectors = nullptr;
    quon_release_memory(module->tcp_payload_dissectors);
    module->tcp_payload_dissectors = nullptr;
    module->tcp_no_payload_dissectors = nullptr;
    module->udp_dissectors = nullptr;
    module->other_dissectors = nullptr;
}

void release_trusted_issuers(quon_module *module) {
    quon_trusted_issuer *issuer = module->trusted_issuer_dns;
    while (issuer) {
        quon_trusted_issuer *next = issuer->next;
        quon_release_memory(issuer->text);
        quon_release_memory(issuer);
        issuer = next;
    }
    module->trusted_issuer_dns = nullptr;
}

} // namespace

extern "C" {

quon_global_context *quon_create_global_context(void) {
    return static_cast<quon_global_context *>(
        quon_allocate_zeroed(1, sizeof(quon_global_context)));
}

void quon_destroy_global_context(quon_global_context *context) {
    if (!context)
        return;
    for (quon_lru *cache : context->caches)
        if (cache)
            quon_lru_destroy(cache);
    quon_release_memory(context);
}

quon_module *quon_create_engine_module(quon_global_context *context) {
    auto *module = static_cast<quon_module *>(quon_allocate_zeroed(1, sizeof(quon_module)));
    if (!module)
        return nullptr;

    if (!create_protocol_address_table(module)) {
        std::printf("[QUON] Error allocating tree\n");
        quon_destroy_module(module);
        return nullptr;
    }
    create_ip_risk_mask_table(module);
    module->global_context = context;
    module->max_sequence_gap = quon_default_max_sequence_gap;
    module->protocol_count = 0;
    module->custom_protocol_count = 0;
    module->internal_protocol_count = 0;

    create_automata(module);
    if (!create_domain_classes(module)) {
        std::printf("[QUON] Error allocating domain classes\n");
        quon_destroy_module(module);
        return nullptr;
    }
    const bool tries_created = create_category_tries(module);
    configure_automata(module);
    if (!tries_created) {
        std::printf("[QUON] Error allocating Patricia trees\n");
        quon_destroy_module(module);
        return nullptr;
    }
    name_user_categories(module);

    if (quon_register_builtin_protocols(module) != 0 || !registry_is_coherent(module)) {
        quon_destroy_module(module);
        return nullptr;
    }
    if (!apply_knob_defaults(module)) {
        std::printf("Error allocating set_default_config\n");
        quon_destroy_module(module);
        return nullptr;
    }
    return module;
}

int quon_finalize_initialization(quon_module *module) {
    if (!module || module->finalization_failed)
        return -1;
    if (module->flags & QUON_MODULE_FINALIZED)
        return 0;

    quon_load_builtin_host_lists(module);
    quon_load_builtin_cert_fragments(module);
    if (!allocate_dissector_slots(module)) {
        module->finalization_failed = 1;
        return -1;
    }
    quon_protocols().register_dissectors(module);
    quon_run_plugin_hooks(module);
    trim_dissector_slots(module);
    if (!build_dispatch_lists(module)) {
        module->finalization_failed = 1;
        return -1;
    }
    quon_build_default_port_trees(module);
    enable_loaded_categories(module);
    check_registry(module);
    initialize_crypto(module);
    quon_load_builtin_address_lists(module);
    if (!quon_load_risk_address_lists(module)) {
        module->finalization_failed = 1;
        return -1;
    }
    quon_register_builtin_host_risk_masks(module);
    load_alpn_values_and_fingerprints(module);
    create_lru_caches(module);
    compile_automata(module);
    apply_payload_tracking(module);
    reset_map_counters(module);

    module->flags |= QUON_MODULE_FINALIZED;
    return 0;
}

void quon_destroy_module(quon_module *module) {
    if (!module)
        return;
    // First, so that no plug-in hook runs once destruction has begun.
    quon_unload_plugins(module);
    release_knob_masks(module);
    quon_release_registry(module);
    release_caches(module);
    release_prefix_tables(module);
    quon_release_default_port_trees(module);
    release_automata(module);
    release_fingerprint_maps(module);
    release_categories(module);
    release_content_automata(module);
    release_trusted_issuers(module);
    quon_reserved_release(module);
    release_dissectors(module);
    release_rule_maps_and_name_caches(module);
    quon_release_memory(module);
}

size_t quon_module_size(void) { return sizeof(quon_module); }

uint32_t quon_api_version(void) { return QUON_API_VERSION; }

const char *quon_build_revision(void) { return QUON_BUILD_REVISION; }

const char *quon_crypto_version(void) { return gcry_check_version(nullptr); }

void quon_reserved_release(quon_module *) {}
void quon_reserved_reset(quon_module *) {}
int quon_reserved_load(quon_module *, const char *) { return -3; }
int quon_reserved_query_a(quon_module *, void *) { return -2; }
int quon_reserved_query_b(quon_module *, void *) { return -2; }
int quon_reserved_query_c(quon_module *, void *) { return -2; }
int quon_reserved_query_d(quon_module *, void *) { return -2; }

} // extern "C"
