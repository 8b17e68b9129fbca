// Flow risks: raising and clearing them with their notes, names and scores,
// the JSON pieces, the per-flow exceptions by host name and address, and the
// common ALPN values.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/risk_table.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// The longest note; a note that grows by appending is cut here.
constexpr size_t max_note_length = 1023;

bool valid_risk(uint32_t risk) {
    return risk >= 1 && risk <= 63;
}

uint64_t risk_bit(uint32_t risk) {
    return uint64_t{1} << risk;
}

bool mask_has(const quon_bitmask &mask, uint32_t risk) {
    return risk < quon_risk_mask_bits && quon_bitmask_test_bit(&mask, static_cast<uint16_t>(risk)) != 0;
}

quon_risk_note *find_note(quon_flow *flow, uint32_t risk) {
    for (uint8_t i = 0; i < flow->risk_note_count; i++)
        if (flow->risk_notes[i].risk == risk)
            return &flow->risk_notes[i];
    return nullptr;
}

void append_note(quon_flow *flow, uint32_t risk, const char *text) {
    if (flow->risk_note_count >= quon_max_risk_notes)
        return;
    char *copy = quon_duplicate_string(text);
    if (!copy)
        return;
    flow->risk_notes[flow->risk_note_count++] = {risk, copy};
}

// "old;new", cut to the longest note.
void extend_note(quon_risk_note &note, const char *text) {
    const size_t old_length = std::strlen(note.text);
    size_t length = old_length + 1 + std::strlen(text);
    if (length > max_note_length)
        length = max_note_length;
    char *joined = static_cast<char *>(quon_allocate_memory(length + 1));
    if (!joined)
        return;
    quon_bounded_format(joined, length + 1, "%s;%s", note.text, text);
    quon_release_memory(note.text);
    note.text = joined;
}

void drop_notes(quon_flow *flow) {
    for (uint8_t i = 0; i < flow->risk_note_count; i++) {
        quon_release_memory(flow->risk_notes[i].text);
        flow->risk_notes[i] = {0, nullptr};
    }
    flow->risk_note_count = 0;
}

constexpr std::array<const char *, 7> severity_names = {"",       "Low",      "Medium",   "High",
                                                         "Severe", "Critical", "Emergency"};
constexpr std::array<uint16_t, 7> severity_scores = {0, 10, 50, 100, 150, 200, 250};

// Score of one risk and its client part.
void single_score(uint32_t risk, uint16_t &total, uint16_t &client) {
    const quon_risk_info *info = quon_get_risk_info(risk);
    total = quon_severity_score(info->severity);
    client = static_cast<uint16_t>(total * info->client_share / 100);
}

// The notes in decreasing risk order.
uint8_t sorted_notes(const quon_flow *flow, const quon_risk_note *(&out)[quon_max_risk_notes]) {
    uint8_t count = 0;
    for (uint8_t i = 0; i < flow->risk_note_count && i < quon_max_risk_notes; i++) {
        const quon_risk_note *note = &flow->risk_notes[i];
        uint8_t at = count;
        // Stable: of two notes of the same risk the earlier stays first.
        while (at > 0 && out[at - 1]->risk < note->risk) {
            out[at] = out[at - 1];
            at--;
        }
        out[at] = note;
        count++;
    }
    return count;
}

bool exceptions_evaluated(const quon_flow *flow, uint8_t bit) {
    return (flow->risk_evaluation & bit) != 0;
}

// Longest prefix of the address in one trie of the risk-mask table.
bool address_mask(quon_module *module, bool ipv6, const quon_ip_address *address, uint64_t *mask) {
    if (!module->ip_risk_mask_table || !address)
        return false;
    quon_patricia_trie *trie = ipv6 ? module->ip_risk_mask_table->ipv6 : module->ip_risk_mask_table->ipv4;
    if (!trie)
        return false;
    quon_address_prefix prefix;
    if (ipv6)
        quon_make_ipv6_prefix(&prefix, address->bytes, 128, 128);
    else
        quon_make_ipv4_prefix(&prefix, address->bytes, 32, 32);
    const quon_trie_node *node = quon_patricia_search_best2(trie, &prefix, true);
    if (!node)
        return false;
    *mask = quon_trie_node_value(node);
    return true;
}

constexpr const char *common_alpns[] = {
    "http/0.9", "http/1.0", "http/1.1", "spdy/1", "spdy/2", "spdy/3", "spdy/3.1",
    "stun.turn", "stun.nat-discovery", "h2", "h2c", "h2-16", "h2-15", "h2-14", "h2-fb",
    "webrtc", "c-webrtc", "ftp", "imap", "pop3", "managesieve", "coap", "xmpp-client",
    "xmpp-server", "acme-tls/1", "mqtt", "dot", "ntske/1", "sunrpc", "h3", "smb", "irc",
    "h3-T051", "h3-T050", "h3-34", "h3-33", "h3-32", "h3-31", "h3-30", "h3-29", "h3-28",
    "h3-27", "h3-24", "h3-22", "hq-34", "hq-33", "hq-32", "hq-31", "hq-30", "hq-29",
    "hq-28", "hq-27", "hq-interop", "h3-fb-05", "h1q-fb", "doq-i00", "apns-security-v3",
    "apns-pack-v1", "/yamux/1.0.0", "libp2p",
};
static_assert(std::size(common_alpns) == 60);

} // namespace

extern "C" {

// ---- Raising and clearing ----

bool quon_risk_enabled(const quon_module *module, uint32_t risk) {
    return module && mask_has(module->config.risk, risk);
}

bool quon_risk_info_enabled(const quon_module *module, uint32_t risk) {
    return module && mask_has(module->config.risk_info, risk);
}

bool quon_has_risk(const quon_flow *flow, uint32_t risk) {
    return flow && valid_risk(risk) && (flow->risk & risk_bit(risk)) != 0;
}

void quon_store_risk(quon_module *module, quon_flow *flow, uint32_t risk, const char *text) {
    if (!module || !flow || !valid_risk(risk))
        return;
    const bool keep_text = text && quon_risk_info_enabled(module, risk);
    if (flow->risk & risk_bit(risk)) {
        if (!keep_text)
            return;
        quon_risk_note *note = find_note(flow, risk);
        if (!note) {
            append_note(flow, risk, text);
            return;
        }
        // The first entropy figure stands; other notes collect new texts.
        if (risk != QUON_SUSPICIOUS_ENTROPY && std::strcmp(note->text, text) != 0 &&
            !std::strstr(note->text, text))
            extend_note(*note, text);
        return;
    }
    if (exceptions_evaluated(flow, quon_risk_host_exceptions_done) &&
        (flow->risk_exception_mask & risk_bit(risk)) == 0)
        return;
    flow->risk |= risk_bit(risk);
    if (keep_text)
        append_note(flow, risk, text);
}

void quon_raise_risk(quon_module *module, quon_flow *flow, uint32_t risk, const char *text) {
    if (!flow || !valid_risk(risk) || !quon_risk_enabled(module, risk))
        return;
    quon_store_risk(module, flow, risk, text);
}

void quon_clear_risk(quon_module *module, quon_flow *flow, uint32_t risk) {
    if (!flow || !valid_risk(risk) || (flow->risk & risk_bit(risk)) == 0)
        return;
    flow->risk &= ~risk_bit(risk);
    if (!quon_risk_info_enabled(module, risk))
        return;
    for (uint8_t i = 0; i < flow->risk_note_count; i++) {
        if (flow->risk_notes[i].risk != risk)
            continue;
        quon_release_memory(flow->risk_notes[i].text);
        for (uint8_t j = i + 1; j < flow->risk_note_count; j++)
            flow->risk_notes[j - 1] = flow->risk_notes[j];
        flow->risk_note_count--;
        flow->risk_notes[flow->risk_note_count] = {0, nullptr};
        return;
    }
}

void quon_raise_anydesk_risk(quon_module *module, quon_flow *flow, uint16_t protocol) {
    constexpr uint16_t anydesk = 252;
    if (protocol == anydesk)
        quon_raise_risk(module, flow, QUON_DESKTOP_OR_FILE_SHARING_SESSION, "Found AnyDesk");
}

// ---- Names and scores ----

const char *quon_risk_code_name(uint32_t risk) {
    const char *name = quon_risk_table_code_name(risk);
    return name ? name : "Unknown risk";
}

uint32_t quon_risk_by_code_name(const char *text) {
    if (text)
        for (uint32_t risk = 0; risk < QUON_MAX_RISK; risk++)
            if (std::strcmp(quon_risk_table_code_name(risk), text) == 0)
                return risk;
    return QUON_MAX_RISK;
}

const char *quon_risk_description(uint32_t risk) {
    const char *description = quon_risk_table_description(risk);
    if (description)
        return description;
    thread_local char number[16];
    quon_bounded_format(number, sizeof(number), "%d", static_cast<int>(risk));
    return number;
}

const char *quon_severity_name(uint32_t severity) {
    return severity < severity_names.size() ? severity_names[severity] : "";
}

uint16_t quon_severity_score(uint32_t severity) {
    return severity < severity_scores.size() ? severity_scores[severity] : 0;
}

uint16_t quon_risk_score(uint64_t risks, uint16_t *client, uint16_t *server) {
    uint16_t total = 0;
    uint16_t client_total = 0;
    for (uint32_t risk = 0; risk < QUON_MAX_RISK; risk++) {
        if ((risks & risk_bit(risk)) == 0)
            continue;
        uint16_t score = 0;
        uint16_t client_part = 0;
        single_score(risk, score, client_part);
        total = static_cast<uint16_t>(total + score);
        client_total = static_cast<uint16_t>(client_total + client_part);
    }
    if (client)
        *client = client_total;
    if (server)
        *server = static_cast<uint16_t>(total - client_total);
    return total;
}

void quon_dump_risk_table(FILE *stream) {
    if (!stream)
        stream = stdout;
    std::fprintf(stream, "%3s %-46s %-44s %-8s %s %-8s %-8s\n", "Id", "Code", "Risk", "Severity",
                 "Score", "CliScore", "SrvScore");
    for (uint32_t risk = 1; risk < QUON_MAX_RISK; risk++) {
        uint16_t total = 0;
        uint16_t client = 0;
        single_score(risk, total, client);
        std::fprintf(stream, "%3d %-46s %-44s %-8s %-8u %-8u %-8u\n", static_cast<int>(risk),
                     quon_risk_code_name(risk), quon_risk_description(risk),
                     quon_severity_name(quon_get_risk_info(risk)->severity), unsigned{total},
                     unsigned{client}, unsigned(total - client));
    }
}

// ---- Notes and JSON ----

char *quon_risk_notes_text(const quon_flow *flow, char *buffer, size_t size, bool json) {
    if (!flow || !buffer || size == 0 || flow->risk_note_count == 0)
        return nullptr;
    const quon_risk_note *notes[quon_max_risk_notes];
    const uint8_t count = sorted_notes(flow, notes);
    if (!json) {
        size_t used = 0;
        buffer[0] = '\0';
        for (uint8_t i = 0; i < count; i++)
            used += static_cast<size_t>(quon_bounded_format(buffer + used, size - used, "%s%s",
                                                            i > 0 ? ";" : "", notes[i]->text));
        return buffer;
    }
    quon_serializer serializer;
    if (quon_serializer_init(&serializer, QUON_FORMAT_JSON) != 0)
        return nullptr;
    bool written = true;
    // One unclosed record reads back as a bare object.
    for (uint8_t i = 0; i < count && written; i++)
        written = quon_serializer_put_num_str(&serializer, notes[i]->risk, notes[i]->text) == 0;
    uint32_t length = 0;
    const char *text = written ? quon_serializer_buffer(&serializer, &length) : nullptr;
    if (text)
        quon_bounded_format(buffer, size, "%s", text);
    quon_serializer_destroy(&serializer);
    return text ? buffer : nullptr;
}

int quon_risk_score_json(quon_serializer *serializer, uint64_t risks) {
    if (risks == 0)
        return 0;
    uint16_t client = 0;
    uint16_t server = 0;
    const uint16_t total = quon_risk_score(risks, &client, &server);
    if (quon_serializer_open_block(serializer, "risk_score") != 0 ||
        quon_serializer_put_u32(serializer, "total", total) != 0 ||
        quon_serializer_put_u32(serializer, "client", client) != 0 ||
        quon_serializer_put_u32(serializer, "server", server) != 0 ||
        quon_serializer_close_block(serializer) != 0)
        return -1;
    return 0;
}

int quon_risk_json(quon_serializer *serializer, uint64_t risks) {
    if (risks == 0)
        return 0;
    if (quon_serializer_open_block(serializer, "flow_risk") != 0)
        return -1;
    for (uint32_t risk = 0; risk < 64; risk++) {
        if ((risks & risk_bit(risk)) == 0)
            continue;
        const quon_risk_info *info = quon_get_risk_info(risk);
        if (quon_serializer_open_block_num(serializer, risk) != 0 ||
            quon_serializer_put_str(serializer, "risk", quon_risk_description(risk)) != 0 ||
            quon_serializer_put_str(serializer, "severity", quon_severity_name(info->severity)) != 0 ||
            quon_risk_score_json(serializer, risk_bit(risk)) != 0 ||
            quon_serializer_close_block(serializer) != 0)
            return -1;
    }
    return quon_serializer_close_block(serializer) == 0 ? 0 : -1;
}

// ---- Exceptions ----

bool quon_host_risk_mask(quon_module *module, quon_flow *flow, const char *host) {
    if (!module || !host)
        return false;
    quon_automaton_result result{};
    if (!quon_automaton_search(module->host_risk_mask_automaton, host, std::strlen(host), &result))
        return false;
    if (flow)
        flow->risk_exception_mask &= result.payload.value;
    return true;
}

void quon_ip_risk_mask(quon_module *module, quon_flow *flow, const quon_ip_address *address) {
    if (!module || !flow)
        return;
    uint64_t mask = 0;
    if (address_mask(module, flow->is_ipv6, address, &mask))
        flow->risk_exception_mask &= mask;
}

void quon_apply_risk_exceptions(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->risk == 0)
        return;
    constexpr uint8_t both = quon_risk_host_exceptions_done | quon_risk_address_exceptions_done;
    if ((flow->risk_evaluation & both) == 0)
        flow->risk_exception_mask = ~uint64_t{0};
    if (!exceptions_evaluated(flow, quon_risk_host_exceptions_done) && flow->host_name &&
        flow->host_name[0] != '\0') {
        quon_host_risk_mask(module, flow, flow->host_name);
        if (flow->risk_exception_mask == 0)
            drop_notes(flow);
        flow->risk_evaluation |= quon_risk_host_exceptions_done;
    }
    if (!exceptions_evaluated(flow, quon_risk_address_exceptions_done)) {
        quon_ip_risk_mask(module, flow, &flow->client_address);
        quon_ip_risk_mask(module, flow, &flow->server_address);
        flow->risk_evaluation |= quon_risk_address_exceptions_done;
    }
    flow->risk &= flow->risk_exception_mask;
}

bool quon_is_trusted_issuer(quon_module *module, const char *issuer) {
    if (!module || !issuer)
        return false;
    for (const quon_trusted_issuer *entry = module->trusted_issuer_dns; entry; entry = entry->next)
        if (entry->text && std::strcmp(entry->text, issuer) == 0)
            return true;
    return false;
}

bool quon_risk_exception_match(quon_module *module, uint32_t count,
                               const quon_risk_exception_item *items) {
    if (!module || !items)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        const quon_risk_exception_item &item = items[i];
        if (!item.value)
            continue;
        switch (item.kind) {
        case QUON_RISK_EXCEPTION_HOST:
            if (quon_host_risk_mask(module, nullptr, item.value))
                return true;
            break;
        case QUON_RISK_EXCEPTION_ISSUER:
            if (quon_is_trusted_issuer(module, item.value))
                return true;
            break;
        case QUON_RISK_EXCEPTION_IPV4: {
            quon_ip_address address{};
            uint64_t mask = 0;
            if (std::strchr(item.value, '.') && quon_parse_ip_address(item.value, &address) == 4 &&
                address_mask(module, false, &address, &mask) && mask != ~uint64_t{0})
                return true;
            break;
        }
        default:
            break;
        }
    }
    return false;
}

// ---- Common ALPN values ----

int quon_load_common_alpns(quon_module *module) {
    if (!module || !module->alpn_automaton)
        return -1;
    int added = 0;
    for (const char *alpn : common_alpns) {
        char *copy = quon_duplicate_string(alpn);
        if (!copy)
            continue;
        quon_automaton_pattern pattern{};
        pattern.text = copy;
        pattern.length = static_cast<uint16_t>(std::strlen(copy));
        // Whole values only: "h2" must not make "h2-17" common.
        pattern.match_flags = QUON_AUTOMATON_START_ANCHORED | QUON_AUTOMATON_END_ANCHORED;
        if (quon_automaton_add_pattern(module->alpn_automaton, &pattern) == 0)
            added++;
        else
            quon_release_memory(copy);
    }
    return added;
}

bool quon_is_common_alpn(quon_module *module, const char *text, size_t length) {
    return module && quon_automaton_search(module->alpn_automaton, text, length, nullptr);
}

} // extern "C"
