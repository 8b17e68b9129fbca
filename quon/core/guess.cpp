// Guessing and giving up. A flow that no dissector names still gets a
// classification: on its first packet the engine notes what the transport
// (IP protocol number or default port) and the address tables suggest, and
// when it gives up it takes a dissector's hint, what caches of earlier flows
// remember, and then those two guesses.

#include "quon/core/guess.h"
#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/packet.h"
#include "quon/core/protocol_ids.h"
#include "quon/core/protocol_layer.h"

#include <arpa/inet.h>

namespace {

constexpr uint8_t ip_icmp = 1;
constexpr uint8_t ip_igmp = 2;
constexpr uint8_t ip_in_ip = 4;
constexpr uint8_t ip_egp = 8;
constexpr uint8_t ip_tcp = 6;
constexpr uint8_t ip_udp = 17;
constexpr uint8_t ip_gre = 47;
constexpr uint8_t ip_esp = 50;
constexpr uint8_t ip_ah = 51;
constexpr uint8_t ip_icmpv6 = 58;
constexpr uint8_t ip_ospf = 89;
constexpr uint8_t ip_pim = 103;
constexpr uint8_t ip_vrrp = 112;
constexpr uint8_t ip_pgm = 113;
constexpr uint8_t ip_sctp = 132;

// Transports that carry no ports are named by their IP protocol number.
uint16_t protocol_by_ip_number(uint8_t ip_protocol) {
    switch (ip_protocol) {
    case ip_icmp: return QUON_PROTO_ICMP;
    case ip_igmp: return QUON_PROTO_IGMP;
    case ip_in_ip: return QUON_PROTO_IP_IN_IP;
    case ip_egp: return QUON_PROTO_EGP;
    case ip_gre: return QUON_PROTO_GRE;
    case ip_esp: return QUON_PROTO_ESP;
    case ip_ah: return QUON_PROTO_AH;
    case ip_icmpv6: return QUON_PROTO_ICMPV6;
    case ip_ospf: return QUON_PROTO_IP_OSPF;
    case ip_pim: return QUON_PROTO_IP_PIM;
    case ip_vrrp: return QUON_PROTO_VRRP;
    case ip_pgm: return QUON_PROTO_PGM;
    case ip_sctp: return QUON_PROTO_SCTP;
    default: return 0;
    }
}

const quon_port_node *find_port(quon_tree_node *const *tree, uint16_t port) {
    quon_port_node key{};
    key.port = port;
    const quon_tree_node *node = quon_tree_find(&key, tree, quon_compare_port_nodes);
    return node ? static_cast<const quon_port_node *>(node->key) : nullptr;
}

uint32_t flow_seconds(const quon_flow *flow) {
    return static_cast<uint32_t>(quon_flow_time_seconds(flow));
}

quon_lru *module_cache(const quon_module *module, quon_module_cache kind) {
    return module->lru_caches[kind];
}

bool cache_lookup(quon_lru *cache, uint64_t key, const quon_flow *flow, uint16_t *value) {
    return cache && quon_lru_lookup(cache, key, value, false, flow_seconds(flow)) != 0;
}

bool unclassified(const quon_flow *flow) { return flow->app_protocol == 0; }

// The port guess and the address guess, each when the knob allows it.
void apply_guess_by_port(quon_module *module, quon_flow *flow) {
    if (flow->guessed_protocol != 0)
        quon_set_flow_protocol(module, flow, flow->guessed_protocol, 0,
                               QUON_CONFIDENCE_MATCH_BY_PORT);
}

void apply_guess_by_address(quon_module *module, quon_flow *flow) {
    if (flow->guessed_protocol_by_ip != 0)
        quon_set_flow_protocol(module, flow, flow->guessed_protocol_by_ip, flow->master_protocol,
                               QUON_CONFIDENCE_MATCH_BY_IP);
}

void apply_first_packet_guesses(quon_module *module, quon_flow *flow) {
    const int32_t allowed = module->config.guess_on_giveup;
    const bool by_port = allowed & 1;
    const bool by_address = allowed & 2;
    if (module->config.guess_ip_before_port) {
        if (by_address)
            apply_guess_by_address(module, flow);
        if (by_port && unclassified(flow))
            apply_guess_by_port(module, flow);
    } else {
        if (by_port)
            apply_guess_by_port(module, flow);
        if (by_address && unclassified(flow))
            apply_guess_by_address(module, flow);
    }
}

// What caches of earlier flows say about this one.
void apply_cache_guesses(quon_module *module, quon_flow *flow) {
    if (unclassified(flow) && quon_bittorrent_cache_hit(module, flow))
        quon_set_flow_protocol(module, flow, QUON_PROTO_BITTORRENT, 0,
                               QUON_CONFIDENCE_DPI_PARTIAL_CACHE);
    uint16_t cached = 0;
    if (unclassified(flow) &&
        cache_lookup(module_cache(module, QUON_MODULE_CACHE_MINING),
                     quon_protocols().mining_pair_key(flow), flow, &cached))
        quon_set_flow_protocol(module, flow, cached, 0, QUON_CONFIDENCE_DPI_PARTIAL_CACHE);
    if (unclassified(flow) && ntohs(flow->server_port) == 8080 &&
        quon_protocols().lookup_ookla_cache(module, flow))
        quon_set_flow_protocol(module, flow, QUON_PROTO_OOKLA, 0,
                               QUON_CONFIDENCE_DPI_PARTIAL_CACHE);
}

uint16_t first_ipv4_match(quon_module *module, uint32_t a, uint16_t a_port, uint32_t b,
                          uint16_t b_port) {
    const uint32_t a_network = htonl(a);
    const uint32_t b_network = htonl(b);
    uint16_t found = quon_protocol_by_ipv4_port(module, &a_network, htons(a_port));
    if (found == 0)
        found = quon_protocol_by_ipv4_port(module, &b_network, htons(b_port));
    return found;
}

quon_classification guess_result(quon_module *module, uint16_t master, uint16_t app) {
    quon_classification result{};
    result.master = master;
    result.app = app;
    result.category = quon_pair_category(module, quon_pack_pair(master, app));
    return result;
}

} // namespace

uint16_t quon_guess_by_transport(quon_module *module, uint8_t ip_protocol, uint16_t client_port,
                                 uint16_t server_port, uint8_t *user_rule) {
    if (user_rule)
        *user_rule = 0;
    if (!module)
        return 0;
    if (client_port != 0 && server_port != 0) {
        const quon_port_node *node =
            quon_guess_by_port(module, ip_protocol, client_port, server_port);
        if (!node)
            return 0;
        if (user_rule)
            *user_rule = node->flags;
        return node->protocol_id;
    }
    const uint16_t id = protocol_by_ip_number(ip_protocol);
    return id != 0 && quon_protocol_enabled(module, id) ? id : 0;
}

const quon_port_node *quon_guess_by_port(quon_module *module, uint8_t ip_protocol,
                                         uint16_t client_port, uint16_t server_port) {
    if (!module || client_port == 0 || server_port == 0)
        return nullptr;
    quon_tree_node *const *tree =
        ip_protocol == ip_tcp ? &module->tcp_port_tree : &module->udp_port_tree;
    const quon_port_node *found = find_port(tree, server_port);
    if (!found && module->config.use_client_port_in_guess)
        found = find_port(tree, client_port);
    return found;
}

uint16_t quon_guess_by_address(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const bool client_too = module->config.use_client_ip_in_guess;
    if (!flow->is_ipv6) {
        uint16_t found =
            quon_protocol_by_ipv4_port(module, &flow->server_address.ipv4, flow->server_port);
        if (found == 0 && client_too)
            found =
                quon_protocol_by_ipv4_port(module, &flow->client_address.ipv4, flow->client_port);
        return found;
    }
    uint16_t found = quon_protocol_by_ipv6_port(module, flow->server_address.bytes, flow->server_port);
    if (found == 0 && client_too)
        found = quon_protocol_by_ipv6_port(module, flow->client_address.bytes, flow->client_port);
    return found;
}

void quon_first_packet_classification(quon_module *module, quon_flow *flow) {
    if (!module || !flow || !module->config.fpc)
        return;
    if (flow->confidence == QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE) {
        flow->fpc = {flow->master_protocol, flow->app_protocol};
        flow->fpc_confidence = QUON_FPC_CUSTOM_RULE;
        return;
    }
    if (flow->app_protocol != 0) {
        flow->fpc = {flow->master_protocol, flow->app_protocol};
        flow->fpc_confidence = QUON_FPC_DPI;
        return;
    }
    if (quon_lru *cache = module_cache(module, QUON_MODULE_CACHE_FPC_DNS)) {
        uint16_t cached = 0;
        if (cache_lookup(cache, quon_protocols().fpc_dns_key(flow), flow, &cached)) {
            flow->fpc = {0, cached};
            flow->fpc_confidence = QUON_FPC_DNS;
            return;
        }
    }
    // No name resolved to the server: what its address says.
    if (flow->guessed_protocol_by_ip != 0) {
        flow->fpc = {0, flow->guessed_protocol_by_ip};
        flow->fpc_confidence = QUON_FPC_IP_ADDRESS;
    }
}

void quon_apply_final_guess(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->state == QUON_FLOW_DONE)
        return;
    if (unclassified(flow)) {
        if (flow->hinted_protocol != 0)
            quon_set_flow_protocol(module, flow, flow->hinted_protocol, 0,
                                   QUON_CONFIDENCE_DPI_PARTIAL);
        apply_cache_guesses(module, flow);
        if (unclassified(flow) && flow->fully_encrypted)
            quon_raise_risk(module, flow, QUON_OBFUSCATED_TRAFFIC, "Fully Encrypted");
        if (unclassified(flow))
            apply_first_packet_guesses(module, flow);
        if (!unclassified(flow)) {
            flow->final_guess_made = 1;
            quon_fill_flow_category(module, flow);
        }
    }
    if (!flow->risk_checks_done)
        quon_check_flow_risks(module, flow);
}

bool quon_bittorrent_cache_hit(quon_module *module, quon_flow *flow) {
    // Peers are remembered by their TCP and UDP flows; an ICMP error or any
    // other transport between two peers is no BitTorrent traffic.
    if (!module || !flow || flow->bittorrent_cache_checked ||
        (flow->l4_protocol != ip_tcp && flow->l4_protocol != ip_udp))
        return false;
    quon_lru *cache = module_cache(module, QUON_MODULE_CACHE_BITTORRENT);
    if (!cache)
        return false;
    flow->bittorrent_cache_checked = 1;
    uint16_t value = 0;
    return cache_lookup(cache, quon_protocols().bittorrent_pair_key(flow), flow, &value) ||
           cache_lookup(cache, quon_protocols().bittorrent_endpoint_key(flow, true, 0), flow, &value) ||
           cache_lookup(cache, quon_protocols().bittorrent_endpoint_key(flow, false, 0), flow, &value);
}

void quon_mark_stun_ports(quon_flow *flow) {
    if (!flow || flow->l4_protocol != ip_udp || flow->app_protocol != QUON_PROTO_TEAMSCALL)
        return;
    const uint16_t client = ntohs(flow->client_port);
    const uint16_t server = ntohs(flow->server_port);
    if (!quon_mark_stun_port_bands(flow, client, server))
        quon_mark_stun_port_bands(flow, server, client);
}

// Teams media relays: the well-known TURN ports and the client port bands
// tell audio, video and screen sharing apart.
bool quon_mark_stun_port_bands(quon_flow *flow, uint16_t a, uint16_t b) {
    if (!flow)
        return false;
    uint8_t mark = 0;
    if (b == 3478 || b == 3479 || (a >= 50000 && a <= 50019))
        mark = QUON_MEDIA_AUDIO;
    else if (b == 3480 || (a >= 50020 && a <= 50039))
        mark = QUON_MEDIA_VIDEO;
    else if (b == 3481 || (a >= 50040 && a <= 50059))
        mark = QUON_MEDIA_SCREEN_SHARING;
    if (mark == 0) {
        flow->multimedia_flow_types = 0;
        return false;
    }
    flow->multimedia_flow_types |= mark;
    return true;
}

extern "C" {

quon_classification quon_give_up(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return {};
    // Given up by the host: now a silent side is known to be silent.
    quon_check_unidirectional_traffic(module, flow);
    quon_apply_final_guess(module, flow);
    return quon_build_classification(module, flow);
}

quon_classification quon_guess_protocol_by_transport(quon_module *module, quon_flow *flow,
                                                     uint8_t ip_protocol) {
    if (!module)
        return {};
    uint16_t master = 0;
    uint16_t app = 0;
    if (!flow || (ip_protocol != ip_tcp && ip_protocol != ip_udp)) {
        app = quon_guess_by_transport(module, ip_protocol, 0, 0, nullptr);
    } else if (flow->guessed_protocol != 0 && flow->guessed_protocol_by_ip != 0) {
        app = flow->guessed_protocol_by_ip;
        master = flow->guessed_protocol;
    } else if (flow->guessed_protocol != 0) {
        app = flow->guessed_protocol;
    } else {
        app = flow->guessed_protocol_by_ip;
        if (quon_bittorrent_cache_hit(module, flow))
            app = QUON_PROTO_BITTORRENT;
    }
    return guess_result(module, quon_external_protocol_id(module, master),
                        quon_external_protocol_id(module, app));
}

uint16_t quon_guess_by_ipv4_addresses(quon_module *module, quon_flow *flow, uint32_t source,
                                      uint32_t destination) {
    if (!module)
        return 0;
    if (flow)
        return flow->guessed_protocol_by_ip;
    const uint32_t source_network = htonl(source);
    const uint32_t destination_network = htonl(destination);
    uint16_t found = quon_protocol_by_ipv4(module, &source_network);
    if (found == 0)
        found = quon_protocol_by_ipv4(module, &destination_network);
    return found;
}

quon_classification quon_guess_undetected_protocol(quon_module *module, quon_flow *flow,
                                                   uint8_t ip_protocol, uint32_t source,
                                                   uint16_t source_port, uint32_t destination,
                                                   uint16_t destination_port) {
    if (!module)
        return {};
    if (ip_protocol != ip_tcp && ip_protocol != ip_udp)
        return quon_guess_protocol_by_transport(module, flow, ip_protocol);
    const uint16_t by_port =
        quon_guess_by_transport(module, ip_protocol, source_port, destination_port, nullptr);
    uint16_t app = by_port;
    uint16_t master = 0;
    if (source != 0 && destination != 0) {
        uint16_t by_address = first_ipv4_match(module, source, source_port, destination,
                                               destination_port);
        if (by_address == 0)
            by_address = quon_guess_by_ipv4_addresses(module, flow, source, destination);
        if (by_address != 0) {
            app = by_address;
            master = by_port != by_address ? by_port : 0;
        }
    }
    if (app == 0)
        return quon_guess_protocol_by_transport(module, flow, ip_protocol);
    return guess_result(module, master, app);
}

void quon_apply_ipv4_address_guess(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->host_name || !module->packet.ipv4_header)
        return;
    const uint16_t guess = quon_guess_by_ipv4_addresses(module, flow, ntohl(flow->client_address.ipv4),
                                                        ntohl(flow->server_address.ipv4));
    if (guess != 0)
        quon_set_flow_protocol(module, flow, guess, 0, QUON_CONFIDENCE_MATCH_BY_PORT);
}

} // extern "C"
