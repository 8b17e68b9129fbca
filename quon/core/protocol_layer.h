// What the engine takes from the dissectors.
//
// The dissectors (quon/protocols) sit above the engine: they call it, it
// never calls them by name. What the engine needs of them at run time (their
// registration, the export blocks they write, the TLS block lists and
// fingerprint texts, the address-pair cache keys) reaches it through this
// table, which the dissectors fill and install when a host creates a module
// (quon/protocols/builtin_layer.cpp). Until one is installed the engine uses
// a table that registers nothing, writes no block and finds nothing in a
// cache.
#ifndef QUON_CORE_PROTOCOL_LAYER_H
#define QUON_CORE_PROTOCOL_LAYER_H

#include "quon/core/quon.h"

struct quon_protocol_layer {
    // Calls every built-in dissector's registration function in the fixed
    // order of dispatch.
    void (*register_dissectors)(quon_module *module);

    // ---- the per-protocol blocks of the flow export; each writer opens its
    // own block ----
    int (*http_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*dns_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*dhcp_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*kerberos_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*ssh_json)(quon_module *module, quon_serializer *serializer, const quon_flow *flow);
    int (*ipsec_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*softether_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*rsh_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*telnet_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*natpmp_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*bittorrent_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*ssdp_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*ntp_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*snmp_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*collectd_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*discord_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*tftp_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*mikrotik_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*ubntac2_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*tivoconnect_json)(quon_serializer *serializer, const quon_flow *flow);
    int (*stun_json)(quon_serializer *serializer, const quon_flow *flow);
    // The login of a mail or FTP flow under the block name given.
    int (*mail_json)(quon_serializer *serializer, const char *name, const quon_flow *flow);
    int (*quic_json)(quon_module *module, quon_serializer *serializer, const quon_flow *flow);

    // ---- TLS: the block lists of fingerprint rules and the texts the hello
    // parser keeps ----
    quon_tls_block *(*decode_tls_blocks)(const char *text, size_t length, uint32_t *count);
    float (*tls_block_distance)(const quon_tls_block *flow_blocks,
                                const quon_tls_block *rule_blocks, uint32_t count);
    const char *(*tls_client_fingerprint_text)(const quon_flow *flow);
    const char *(*tls_server_fingerprint_text)(const quon_flow *flow);
    const char *(*tls_ja3s_text)(const quon_flow *flow);

    // ---- the caches that the dissectors fill and giving up reads ----
    uint64_t (*mining_pair_key)(const quon_flow *flow);
    uint64_t (*bittorrent_pair_key)(const quon_flow *flow);
    uint64_t (*bittorrent_endpoint_key)(const quon_flow *flow, bool client_side,
                                        uint16_t delta);
    uint64_t (*fpc_dns_key)(const quon_flow *flow);
    int (*lookup_ookla_cache)(quon_module *module, quon_flow *flow);
    int (*add_ookla_cache_entry)(quon_module *module, quon_flow *flow);
};

// Makes `layer` the one the engine calls, for every module of the process.
// The table must outlive them all; installing the same table again is
// harmless.
void quon_install_protocol_layer(const quon_protocol_layer *layer);

// The installed table, or the empty one.
const quon_protocol_layer &quon_protocols();

// Creates a module (what quon_create_module does once the dissectors have
// installed their table).
extern "C" quon_module *quon_create_engine_module(quon_global_context *context);

#endif
