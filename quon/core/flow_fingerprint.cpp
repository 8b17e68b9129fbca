// The flow fingerprint: one digest of how a client opens an encrypted
// connection (its SYN, its TLS hello, the sizes of the first TLS records)
// and how the server answers. Rule files map such digests to protocols.

#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "quon/core/protocol_layer.h"
#include "quon/core/rule_files.h"

namespace {

constexpr size_t text_capacity = 128;       // 127 characters and the NUL
constexpr size_t block_text_capacity = 256; // 255 characters and the NUL
constexpr size_t digest_prefix = 16;        // bytes of the SHA-256 kept
constexpr uint32_t max_compared_blocks = 8;
constexpr float near_distance = 4;

// The first 16 bytes of the SHA-256 of text as 32 lower-case hex digits.
void short_digest(const char *text, size_t length, char out[2 * digest_prefix + 1]) {
    quon_sha256_context context;
    uint8_t digest[32];
    quon_sha256_init(&context);
    quon_sha256_update(&context, text, length);
    quon_sha256_final(&context, digest);
    static constexpr char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < digest_prefix; i++) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    out[2 * digest_prefix] = '\0';
}

// The flow's TLS record pattern as a short digest, or an empty text.
void block_part(const quon_module *module, const quon_flow *flow,
                char out[2 * digest_prefix + 1]) {
    out[0] = '\0';
    if (module->config.tls_max_blocks_to_analyze <= 0 || flow->l4_protocol != IPPROTO_TCP)
        return;
    const quon_tls_block *blocks = flow->l4.tcp.tls_blocks;
    const uint32_t count = flow->tls_block_count;
    if (count == 0 || !blocks)
        return;
    char text[block_text_capacity];
    size_t length = 0;
    text[0] = '\0';
    for (uint32_t i = 0; i < count && length + 1 < sizeof text; i++) {
        const int written = std::snprintf(text + length, sizeof text - length, "%s%u=%d",
                                          i == 0 ? "" : ",", blocks[i].code, blocks[i].length);
        if (written <= 0)
            break;
        length = std::min(length + static_cast<size_t>(written), sizeof text - 1);
    }
    short_digest(text, length, out);
}

const char *non_empty(const char *text) { return text && *text ? text : nullptr; }

} // namespace

extern "C" {

uint16_t quon_confirm_fingerprint_protocol(quon_module *module, quon_flow *flow,
                                           const quon_strmap_node *candidates, uint16_t protocol) {
    if (!module || !flow || flow->l4_protocol != IPPROTO_TCP)
        return protocol;
    const auto wanted = static_cast<uint32_t>(module->config.tls_max_blocks_to_analyze);
    const quon_tls_block *blocks = flow->l4.tcp.tls_blocks;
    const uint32_t count = flow->tls_block_count;
    if (!blocks || count == 0 || count != wanted || count > max_compared_blocks)
        return protocol;
    float best = near_distance;
    uint16_t result = protocol;
    for (const quon_strmap_node *node = candidates; node; node = node->next) {
        const auto *rule = static_cast<const quon_tls_block_rule *>(node->item);
        if (!rule)
            continue;
        // Only the entries both lists hold are compared.
        const uint32_t compared = std::min({max_compared_blocks, count, uint32_t{rule->count}});
        const float distance = quon_protocols().tls_block_distance(blocks, rule->blocks, compared);
        if (distance < best) {
            best = distance;
            result = rule->protocol;
            if (distance == 0)
                break;
        }
    }
    return result;
}

const char *quon_compute_flow_fingerprint(quon_module *module, quon_flow *flow) {
    if (!module || !flow || !module->config.flow_fingerprint || flow->flow_fingerprint ||
        !quon_stack_is_encrypted(&flow->protocol_stack))
        return nullptr;
    const char *tcp_fingerprint =
        flow->l4_protocol == IPPROTO_TCP ? non_empty(flow->l4.tcp.tcp_fingerprint) : nullptr;
    const char *client = non_empty(quon_protocols().tls_client_fingerprint_text(flow));
    if (!tcp_fingerprint && !client)
        return nullptr;
    const char *l4_part =
        tcp_fingerprint && !module->config.flow_fingerprint_ignore_tcp ? tcp_fingerprint
                                                                       : "no_l4_fp";
    char blocks[2 * digest_prefix + 1];
    block_part(module, flow, blocks);
    const char *server = nullptr;
    if (module->config.flow_fingerprint_format == 1) {
        server = non_empty(quon_protocols().tls_server_fingerprint_text(flow));
        if (!server)
            server = non_empty(quon_protocols().tls_ja3s_text(flow));
    }

    char text[text_capacity];
    const int written = std::snprintf(text, sizeof text, "%s-%s%s-%s", l4_part,
                                      client ? client : "no_app_fp_cli", blocks,
                                      server ? server : "no_app_fp_srv");
    if (written < 0)
        return nullptr;
    const size_t length = std::min(static_cast<size_t>(written), sizeof text - 1);
    // The client part starts after the L4 part and its '-'; its fourth
    // character says whether the hello named a server.
    const size_t sni_marker = std::strlen(l4_part) + 1 + 3;
    if (module->config.tls_quonfp_ignore_sni_extension && client && sni_marker < length)
        text[sni_marker] = '_';

    char digest[2 * digest_prefix + 1];
    short_digest(text, length, digest);
    flow->flow_fingerprint = quon_duplicate_string(digest);
    if (!flow->flow_fingerprint)
        return nullptr;

    uint64_t protocol = 0;
    quon_strmap_node *candidates = nullptr;
    if (module->quonfp_rule_map &&
        quon_strmap_lookup_entry(module->quonfp_rule_map, digest, 2 * digest_prefix, &protocol,
                                 &candidates) == 0) {
        const uint16_t confirmed = quon_confirm_fingerprint_protocol(
            module, flow, candidates, static_cast<uint16_t>(protocol));
        if (confirmed != 0) {
            quon_set_flow_protocol(module, flow, confirmed, quon_tls_family_protocol(module, flow),
                                   QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE);
            if (const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, confirmed)) {
                flow->category = entry->category;
                flow->breed = entry->breed;
            }
        }
    }
    return flow->flow_fingerprint;
}

} // extern "C"
