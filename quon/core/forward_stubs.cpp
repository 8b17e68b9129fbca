// Stand-ins that find nothing, see forward_stubs.h.

#include "quon/core/forward_stubs.h"

#include "quon/core/module.h"

#include <arpa/inet.h>
#include <cstring>

bool quon_ssh_server_banner_empty(const quon_flow *) {
    // Without the dissector's record no banner has been kept.
    return true;
}

namespace {

// Labels of a well-formed name ("a.b.c" has 3; a leading dot is allowed, a
// trailing one is not a label); 0 for a name with an empty label inside or
// a label that starts with '-'.
uint16_t host_label_count(const char *text, size_t length) {
    size_t start = text[0] == '.' ? 1 : 0;
    uint16_t labels = 0;
    while (start < length) {
        const char *dot = static_cast<const char *>(std::memchr(text + start, '.', length - start));
        const size_t end = dot ? static_cast<size_t>(dot - text) : length;
        if (end == start || text[start] == '-')
            return 0;
        labels++;
        start = end + 1;
    }
    return labels;
}

// 0 added or present, -1 no memory, -2 refused.
int add_host_pattern_with_value(quon_automaton *automaton, const char *text, uint16_t protocol,
                                uint32_t category, uint32_t breed, uint16_t level,
                                uint64_t value) {
    if (!automaton || !text || text[0] == '\0')
        return -2;
    const size_t length = std::strlen(text);
    if (length > 256)
        return -2;
    quon_automaton_pattern pattern{};
    pattern.text = quon_duplicate_string(text);
    if (!pattern.text)
        return -1;
    pattern.length = static_cast<uint16_t>(length);
    pattern.payload.number = protocol;
    pattern.payload.value = value;
    pattern.breed = static_cast<int16_t>(breed);
    pattern.category = static_cast<int16_t>(category);
    pattern.level = level != 0 ? level : host_label_count(text, length);
    const char last = text[length - 1];
    if (last != '-' && last != '.')
        pattern.match_flags |= QUON_AUTOMATON_END_ANCHORED;
    if (std::strchr(text, '.'))
        pattern.match_flags |= 0x04;
    const int result = quon_automaton_add_pattern(automaton, &pattern);
    if (result == 0)
        return 0;
    quon_release_memory(pattern.text);
    return result == 1 ? 0 : -2;
}

} // namespace

int quon_add_host_pattern(quon_automaton *automaton, const char *text, uint16_t protocol,
                          uint32_t category, uint32_t breed, uint16_t level) {
    return add_host_pattern_with_value(automaton, text, protocol, category, breed, level, 0);
}

int quon_add_host_risk_mask(quon_module *module, const char *host, uint64_t mask) {
    if (!module || !module->host_risk_mask_automaton || !host)
        return -2;
    size_t length = std::strlen(host);
    const char quote = host[0];
    if (quote == '"' || quote == '\'') {
        // Only a host closed by the same quote loses them.
        if (length < 2 || host[length - 1] != quote)
            return -2;
        host++;
        length -= 2;
    }
    if (length == 0 || length > 256)
        return -2;
    char copy[257];
    std::memcpy(copy, host, length);
    copy[length] = '\0';
    return add_host_pattern_with_value(module->host_risk_mask_automaton, copy, 0, 0, 0, 0, mask);
}

int quon_domain_match_filter(quon_automaton_text *, quon_automaton_text *,
                             quon_automaton_result *) {
    return 0;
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

int quon_parse_tls_hello(quon_module *, quon_flow *, uint32_t) {
    return 0;
}

int quon_parse_tls_certificates(quon_module *, quon_flow *) {
    return 0;
}

int quon_process_dtls_records(quon_module *, quon_flow *) {
    // Not DTLS as far as anything here can tell.
    return 0;
}

void *quon_allocate_tls_heuristic_state() {
    return nullptr;
}

int tls_obfuscated_heur_search_again(quon_module *, quon_flow *) {
    return 0;
}

int quon_add_ookla_cache_entry(quon_module *, quon_flow *) {
    return 0;
}

void quon_start_obfuscated_tls_heuristic(quon_module *, quon_flow *) {}

// The keys below are the ones their dissectors will store under; nothing
// stores under them yet, so every lookup with them finds nothing.
namespace {

uint64_t address_hash(const quon_ip_address &address) {
    return quon_mult31_hash(address.bytes, sizeof(address.bytes));
}

} // namespace

uint64_t quon_build_bittorrent_pair_key(const quon_flow *flow) {
    if (flow->is_ipv6)
        return (address_hash(flow->client_address) << 32) |
               (address_hash(flow->server_address) & 0xFFFFFFFFu);
    return (static_cast<uint64_t>(flow->client_address.ipv4) << 32) | flow->server_address.ipv4;
}

uint64_t quon_build_bittorrent_endpoint_key(const quon_flow *flow, bool client_side,
                                            uint16_t delta) {
    const uint16_t port =
        client_side ? htons(static_cast<uint16_t>(ntohs(flow->client_port) + delta))
                    : flow->server_port;
    const quon_ip_address &address = client_side ? flow->client_address : flow->server_address;
    if (flow->is_ipv6)
        return (address_hash(address) << 16) | port;
    return (static_cast<uint64_t>(address.ipv4) << 32) | port;
}

uint64_t quon_build_mining_pair_key(const quon_flow *flow) {
    // The mining dissectors key their flows like BitTorrent's address pairs.
    return quon_build_bittorrent_pair_key(flow);
}

int quon_lookup_ookla_cache(quon_module *, quon_flow *) {
    return 0;
}
