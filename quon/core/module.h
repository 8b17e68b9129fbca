// The detection module record and the global context, shared by the engine's
// sources. Hosts see only the opaque types of quon.h.
#ifndef QUON_CORE_MODULE_H
#define QUON_CORE_MODULE_H

#include "quon/core/config.h"
#include "quon/core/flow.h"
#include "quon/core/quon.h"

// Types of other parts of the engine; the module holds them by pointer.
struct quon_domain_classes;
struct quon_plugin_descriptor;

// Cache kinds, in the order of the module's own cache fields.
enum quon_module_cache : uint32_t {
    QUON_MODULE_CACHE_OOKLA = 0,
    QUON_MODULE_CACHE_SIGNAL,
    QUON_MODULE_CACHE_BITTORRENT,
    QUON_MODULE_CACHE_STUN,
    QUON_MODULE_CACHE_TLS_CERT,
    QUON_MODULE_CACHE_MINING,
    QUON_MODULE_CACHE_MSTEAMS,
    QUON_MODULE_CACHE_FPC_DNS,
    QUON_MODULE_CACHE_KINDS
};

constexpr uint32_t quon_max_dissectors = 288;
constexpr uint32_t quon_max_plugins = 31;
constexpr uint32_t quon_user_categories = 5;
constexpr uint32_t quon_default_max_sequence_gap = 65536;
constexpr uint16_t quon_payload_track_bytes = 1024;

// The context's caches are in quon_lru_kind order: ookla, bittorrent, stun,
// tls_cert, mining, msteams, fpc_dns, signal (not the module's order).
struct quon_global_context {
    quon_lru *caches[QUON_LRU_KIND_COUNT];
};

// The context's kind of each of the module's cache fields.
constexpr quon_lru_kind quon_module_cache_kind[QUON_MODULE_CACHE_KINDS] = {
    QUON_LRU_OOKLA,    QUON_LRU_SIGNAL, QUON_LRU_BITTORRENT, QUON_LRU_STUN,
    QUON_LRU_TLS_CERT, QUON_LRU_MINING, QUON_LRU_MSTEAMS,    QUON_LRU_FPC_DNS,
};

struct quon_trusted_issuer {
    char *text;
    quon_trusted_issuer *next;
};

struct quon_plugin_slot {
    void *handle;
    quon_plugin_descriptor *descriptor;
};

struct quon_module {
    uint64_t current_time_ms;
    uint8_t flags; // QUON_MODULE_FINALIZED
    void *user_data;
    char user_category_names[quon_user_categories][32];

    quon_dissector_entry *dissectors;
    // Pointers into one block, laid out TCP with payload, TCP without
    // payload, UDP, other; freed through tcp_payload_dissectors.
    quon_dissector_entry *tcp_no_payload_dissectors;
    quon_dissector_entry *tcp_payload_dissectors;
    quon_dissector_entry *udp_dissectors;
    quon_dissector_entry *other_dissectors;
    uint32_t dissector_list_count;
    uint32_t tcp_no_payload_dissector_count;
    uint32_t tcp_payload_dissector_count;
    uint32_t udp_dissector_count;
    uint32_t other_dissector_count;
    uint32_t dissector_count;
    uint32_t gated_dissector_count; // entries given a gate that checks anything
    bool dissector_gates_off;       // the walk calls every entry (for comparisons)
    uint16_t current_dissector;
    // For each dispatch list (TCP with payload, TCP without payload, UDP,
    // other): its entries as bits by dissector index, and the position in
    // the list of each index. A list holds its entries in index order, so
    // that a walk visits the bits of the entries a flow has not excluded.
    struct walk_list {
        uint32_t members[quon_excluded_dissector_words];
        uint16_t position[quon_max_dissectors];
    };
    walk_list walk_lists[4];

    // Default-port trees of quon_port_node records, built at finalization.
    quon_tree_node *tcp_port_tree;
    quon_tree_node *udp_port_tree;

    uint32_t max_sequence_gap;
    uint32_t protocol_count;
    uint32_t custom_protocol_count;
    uint32_t internal_protocol_count;

    quon_automaton *host_automaton;
    quon_automaton *risky_domain_automaton;
    quon_automaton *tls_cert_automaton;
    quon_automaton *host_risk_mask_automaton;
    quon_automaton *alpn_automaton;

    quon_strmap *ja4c_map;
    quon_strmap *cert_sha1_map;
    quon_strmap *tcp_fingerprint_map;
    quon_strmap *url_rule_map;

    quon_trusted_issuer *trusted_issuer_dns;

    quon_prefix_table *ip_risk_mask_table;
    quon_prefix_table *risk_list_table;
    quon_prefix_table *protocol_address_table;

    quon_domain_classes *domain_classes;
    quon_domain_classes *domain_classes_shadow;

    // IPv4 active, IPv4 shadow, IPv6 active, IPv6 shadow.
    enum : uint32_t { CATEGORY_IPV4, CATEGORY_IPV4_SHADOW, CATEGORY_IPV6, CATEGORY_IPV6_SHADOW };
    quon_patricia_trie *category_tries[4];
    uint8_t categories_loaded;

    quon_global_context *global_context; // not owned

    quon_config config;

    quon_bytecache *tinc_cache;
    quon_lru *lru_caches[QUON_MODULE_CACHE_KINDS]; // owned unless shared

    uint16_t *custom_protocol_user_ids;
    uint16_t custom_protocol_user_id_capacity;

    quon_protocol_entry *protocols;
    uint16_t protocol_capacity;

    quon_packet_view packet; // parse of the current packet

    uint16_t payload_track_limit;

    quon_strmap *public_suffix_map;
    quon_strmap *ja4_rule_map;
    quon_strmap *quonfp_rule_map;

    quon_addrcache *address_name_cache;
    quon_filter *name_filters[2];

    uint32_t plugin_count;
    quon_plugin_slot plugins[quon_max_plugins];

    // Set when a finalization step failed: later calls fail at once.
    uint8_t finalization_failed;

    // Configuration files being read right now: one includes the next
    // through the filename.config knob.
    uint8_t config_file_depth;

    // The wall clock in Unix seconds that NetFlow's export-time test reads;
    // 0 reads the system clock. Tests pin it, so that the test does not
    // depend on when they run.
    uint64_t pinned_wall_clock_s;
};

// Registers one protocol that only the built-in host lists name: an
// application protocol without ports whose level follows its category.
int quon_register_host_list_entry(quon_module *module, uint16_t id, const char *name,
                                  uint32_t category, uint32_t breed);

// One built-in certificate-name fragment; a list ends at a row without text.
struct quon_cert_fragment_row {
    const char *text;
    uint16_t protocol_id;
};
// The built-in host lists in their fixed order (NULL past the last), each
// ended by a row without pattern; the certificate-name fragments; the names
// that get the built-in host risk mask, and their number.
constexpr uint32_t quon_builtin_host_list_count = 17;
const quon_host_list_row *quon_builtin_host_list(uint32_t index);
const quon_cert_fragment_row *quon_builtin_cert_fragments();
const char *const *quon_builtin_host_risk_mask_names(size_t *count);

// Self-checks the built-in host lists and registers the protocols their rows
// name (the last step of the built-in registration). 0, or -1 when a
// registration fails.
int quon_register_host_list_protocols(quon_module *module);
// Finalization: the host-list rows of enabled protocols into the host
// automaton, the certificate-name fragments of enabled protocols into theirs,
// and the host risk masks of the built-in names and of the main list's
// connectivity-check and security-service rows.
void quon_load_builtin_host_lists(quon_module *module);
void quon_load_builtin_cert_fragments(quon_module *module);
void quon_register_builtin_host_risk_masks(quon_module *module);

// Searches a compiled automaton quietly: true when a pattern was found (for
// an automaton with the host-name match filter, a pattern the filter kept),
// with its result. False for an automaton not compiled yet.
bool quon_automaton_search(quon_automaton *automaton, const char *text, size_t length,
                           quon_automaton_result *result);

// Fills the registry with the built-in protocols at module creation.
int quon_register_builtin_protocols(quon_module *module);

// Whether an address-based protocol guess names a specific service rather
// than none or a hosting, cloud or VPN provider whose addresses carry
// anything.
bool quon_ip_guess_id_is_specific(uint16_t guess);

// Inserts the default ports of every enabled protocol into the module's two
// port trees, in id order, so that the highest id claiming a port owns it.
void quon_build_default_port_trees(quon_module *module);
// Destroys both trees with their nodes.
void quon_release_default_port_trees(quon_module *module);

// Frees every registry entry's sub-protocol list, the registry and the
// custom id map.
void quon_release_registry(quon_module *module);

#endif
