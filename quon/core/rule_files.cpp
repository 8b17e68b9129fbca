// Protocols files: lines of "rules@protocol" that give a known protocol
// more ports, addresses, host names, fingerprints and URLs, or create a
// custom protocol that has them, and global lines without '@' (trusted
// certificate issuers, risk masks by address or host name). A bad line is
// reported and reading goes on; the rules of a line that were applied
// before a bad one stay applied.

#include "quon/core/flow.h"
#include "quon/core/protocol_layer.h"
#include "quon/core/rule_files.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

using std::string_view;

constexpr size_t line_growth = 1024;
constexpr uint32_t longest_user_id = 65535;
constexpr uint32_t highest_category = 163;
constexpr uint32_t highest_breed = 7;
// The breed a rule gives when it names none, and the one that a rule on a
// registered protocol turns into the protocol's own.
constexpr uint32_t default_rule_breed = 2;
constexpr size_t ja4_length = 36;
constexpr size_t quonfp_length = 32;
constexpr size_t longest_url_rule = 255;
constexpr size_t longest_issuer_dn = 127;
constexpr size_t longest_risk_address = 127;

bool starts_with(string_view text, string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// ---- reading lines of any length -------------------------------------------

struct line_buffer {
    char *text = nullptr;
    size_t capacity = 0;
    ~line_buffer() { quon_release_memory(text); }
};

enum class read_result { line, end, no_memory };

// Reads one whole line, however long, growing the buffer 1024 bytes at a
// time. The line keeps its newline; a last line may lack one.
read_result read_whole_line(std::FILE *stream, line_buffer &buffer, size_t &length) {
    length = 0;
    for (;;) {
        if (buffer.capacity - length < 2) {
            auto *grown = static_cast<char *>(
                quon_resize_memory(buffer.text, buffer.capacity + line_growth));
            if (!grown)
                return read_result::no_memory;
            buffer.text = grown;
            buffer.capacity += line_growth;
        }
        if (!std::fgets(buffer.text + length, static_cast<int>(buffer.capacity - length), stream))
            return length > 0 ? read_result::line : read_result::end;
        length += std::strlen(buffer.text + length);
        if ((length > 0 && buffer.text[length - 1] == '\n') || std::feof(stream))
            return read_result::line;
    }
}

// ---- global rules ------------------------------------------------------------

// The next token of text starting at position, ended by any of separators
// (leading separators skipped, as strtok does); empty at the end.
string_view next_token(string_view text, size_t &position, string_view separators) {
    size_t start = text.find_first_not_of(separators, position);
    if (start == string_view::npos) {
        position = text.size();
        return {};
    }
    size_t end = text.find_first_of(separators, start);
    if (end == string_view::npos)
        end = text.size();
    position = end < text.size() ? end + 1 : end;
    return text.substr(start, end - start);
}

// A signed 64-bit decimal number and nothing else.
bool parse_risk_mask(string_view text, uint64_t *mask) {
    char copy[32];
    if (text.empty() || text.size() >= sizeof copy)
        return false;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(copy, &end, 10);
    if (errno != 0 || end == copy || *end != '\0')
        return false;
    *mask = static_cast<uint64_t>(value);
    return true;
}

// Writes a NUL after the token in the line; the line is the caller's to
// change.
char *terminate(char *line, string_view token) {
    char *start = line + (token.data() - line);
    start[token.size()] = '\0';
    return start;
}

void apply_global_rule(quon_module *module, char *line) {
    const string_view text(line);
    size_t position = 0;
    const string_view name = next_token(text, position, ":");
    if (name.empty()) {
        std::printf("Invalid rule '%s'\n", line);
        return;
    }
    if (name == "trusted_issuer_dn") {
        const string_view dn = next_token(text, position, ":");
        if (dn.empty()) {
            std::printf("Unknown rule '%s'\n", line);
            return;
        }
        quon_add_trusted_issuer_dn(module, terminate(line, dn));
        return;
    }
    const bool address_rule = name == "ip_risk_mask" || name == "ipv6_risk_mask";
    if (!address_rule && name != "host_risk_mask") {
        std::printf("Unknown rule '%s'\n", line);
        return;
    }
    const string_view target = next_token(text, position, "=");
    const string_view mask_text = next_token(text, position, "=");
    uint64_t mask = 0;
    if (target.empty() || !parse_risk_mask(mask_text, &mask)) {
        std::printf("Unknown rule '%s'\n", line);
        return;
    }
    char *host_or_address = terminate(line, target);
    if (address_rule)
        quon_add_ip_risk_mask(module, host_or_address, mask);
    else
        quon_add_host_risk_mask(module, host_or_address, mask);
}

// ---- protocol rules -------------------------------------------------------------

// The protocol a rule line applies to.
struct rule_target {
    uint16_t id;
    uint32_t category;
    uint32_t breed;
};

// A decimal number within [minimum, maximum]; says which kind of id is
// invalid, with the text and the parser's error, otherwise.
bool parse_option_number(const char *text, int64_t minimum, int64_t maximum, const char *kind,
                         uint32_t *value) {
    const char *error = nullptr;
    const int64_t parsed = quon_parse_bounded_int(text, minimum, maximum, &error, 10);
    if (error) {
        std::printf("Invalid %s ID '%s': %s\n", kind, text, error);
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// Whether another protocol already goes by this external id: a custom one
// named so by its rule, or implicitly by its own id.
bool user_id_in_use(const quon_module *module, uint32_t user_id) {
    if (user_id < module->internal_protocol_count)
        return true;
    for (uint32_t id = module->internal_protocol_count; id < module->protocol_count; id++)
        if (quon_external_protocol_id(module, static_cast<uint16_t>(id)) == user_id)
            return true;
    return false;
}

// Characters that a protocol name cannot hold: the rule files of other
// tools write names with them, which are read as '_'.
void clean_protocol_name(char *name) {
    for (char *c = name; *c; c++)
        if (std::strchr(" \"&'/:;^", *c))
            *c = '_';
}

// Steps 2-4 of a rule line: the protocol, its options and, for a name the
// registry does not know, its creation. False when the line stops.
bool resolve_rule_target(quon_module *module, char *protocol, rule_target *target) {
    clean_protocol_name(protocol);
    char *options = std::strchr(protocol, ',');
    if (options)
        *options++ = '\0';
    uint32_t user_id = 0;
    if (char *equals = std::strchr(protocol, '=')) {
        *equals = '\0';
        if (!parse_option_number(equals + 1, module->protocol_count, longest_user_id,
                                 "protocol", &user_id))
            return false;
    }
    uint32_t category = 0;
    uint32_t breed = default_rule_breed;
    for (char *option = options; option && *option;) {
        char *next = std::strchr(option, ',');
        if (next)
            *next++ = '\0';
        uint32_t value = 0;
        if (std::strncmp(option, "cat=", 4) == 0) {
            if (parse_option_number(option + 4, 1, highest_category, "category", &value))
                category = value;
        } else if (std::strncmp(option, "breed=", 6) == 0) {
            if (parse_option_number(option + 6, 0, highest_breed, "breed", &value))
                breed = value;
        }
        option = next;
    }

    // The name lookup answers 0 for "none" as well as for Unknown itself: a
    // rule for Unknown would create a second protocol of that name.
    const quon_protocol_entry *unknown = quon_protocol_entry_by_id(module, 0);
    if (unknown && strcasecmp(protocol, unknown->name) == 0) {
        std::printf("Invalid protocol name '%s': no rule can name the unknown protocol\n",
                    protocol);
        return false;
    }
    if (const uint16_t known = quon_protocol_id_by_name(module, protocol); known != 0) {
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, known);
        target->id = known;
        target->category = !options || category == 0 ? entry->category : category;
        target->breed = !options || breed == default_rule_breed ? entry->breed : breed;
        return true;
    }

    // A name the registry would cut could never be found again: every
    // later line would create another protocol.
    if (std::strlen(protocol) >= sizeof(quon_protocol_entry{}.name)) {
        std::printf("Invalid protocol name '%s': too long\n", protocol);
        return false;
    }
    if (module->protocol_count > 65534) {
        std::printf("Too many protocols defined (%u): skipping protocol\n",
                    module->custom_protocol_count);
        return false;
    }
    const auto id = static_cast<uint16_t>(module->protocol_count);
    if (user_id == 0)
        user_id = id;
    // Two protocols under one external id would be named and exported as
    // each other.
    if (user_id_in_use(module, user_id)) {
        std::printf("Invalid protocol ID '%u': %s\n", user_id, "already in use");
        return false;
    }
    const quon_port_span no_ports[QUON_PORT_SPANS] = {};
    if (quon_set_proto_defaults(module, 1, 1, breed, id, protocol, category, 0, no_ports, no_ports,
                                1, 0) != 0) {
        std::printf("Error quon_set_proto_defaults. Skip rule\n");
        return false;
    }
    quon_set_custom_protocol_user_id(module, id, static_cast<uint16_t>(user_id));
    target->id = id;
    target->category = category;
    target->breed = breed;
    return true;
}

// A port from 1 to 65535, and nothing else.
bool parse_port(string_view text, uint16_t *port) {
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// "port" or "first-last" into the first free span of the entry; a full
// entry ignores the rule. False for a value that is not such a port rule.
bool add_port_rule(quon_port_span (&spans)[QUON_PORT_SPANS], const char *value) {
    const string_view text(value);
    const size_t dash = text.find('-');
    uint16_t first = 0;
    uint16_t last = 0;
    if (!parse_port(text.substr(0, dash), &first))
        return false;
    last = first;
    if (dash != string_view::npos && (!parse_port(text.substr(dash + 1), &last) || last < first))
        return false;
    for (quon_port_span &span : spans) {
        if (span.first == 0) {
            span = {first, last, 1};
            break;
        }
    }
    return true;
}

// Map insertion: a new key or a replaced value both count as stored.
bool map_store(quon_strmap **map, const char *key, size_t length, uint64_t value, void *item) {
    const int result = quon_strmap_insert(map, key, static_cast<uint8_t>(length), value, item);
    return result == 0 || result == 1;
}

struct fingerprint_kind {
    size_t length;
    quon_strmap *quon_module::*map;
    const char *name; // as the messages call it
};

constexpr fingerprint_kind ja4_kind = {ja4_length, &quon_module::ja4_rule_map, "JA4C"};
constexpr fingerprint_kind quonfp_kind = {quonfp_length, &quon_module::quonfp_rule_map, "quonfp"};

// A fingerprint, optionally followed by one separator character and a TLS
// block list. The fingerprint is stored either way; the list only when it
// decodes and has at least as many blocks as the module records per flow.
bool add_fingerprint_rule(quon_module *module, const fingerprint_kind &kind, const char *value,
                          uint16_t protocol) {
    const size_t length = std::strlen(value);
    if (length < kind.length) {
        std::printf("Not a %s: [%s]\n", kind.name, value);
        return false;
    }
    quon_tls_block_rule *blocks = nullptr;
    if (length > kind.length) {
        const int32_t wanted = module->config.tls_max_blocks_to_analyze;
        if (wanted < 1) {
            std::printf("%s with TLS blocks when TLS blocks are disabled [%s]\n", kind.name,
                        value);
            return false;
        }
        blocks = quon_decode_rule_tls_blocks(value + kind.length + 1, protocol);
        if (blocks && blocks->count < static_cast<uint32_t>(wanted)) {
            quon_release_memory(blocks);
            blocks = nullptr;
        }
    }
    quon_strmap **map = &(module->*kind.map);
    if (!quon_create_map_once(map) || !map_store(map, value, kind.length, protocol, nullptr)) {
        quon_release_memory(blocks);
        return false;
    }
    if (blocks && !map_store(map, value, kind.length, protocol, blocks)) {
        quon_release_memory(blocks);
        return false;
    }
    return true;
}

bool add_url_rule(quon_module *module, const char *url, const rule_target &target) {
    const size_t length = std::strlen(url);
    // The map's keys hold at most 255 characters; a cut URL would match
    // other URLs.
    if (length == 0 || length > longest_url_rule) {
        std::printf("Invalid URL rule [%s]: more than %zu characters\n", url, longest_url_rule);
        return false;
    }
    const uint64_t value = target.id | static_cast<uint64_t>(target.category) << 16 |
                           static_cast<uint64_t>(target.breed) << 32;
    return quon_create_map_once(&module->url_rule_map) &&
           map_store(&module->url_rule_map, url, length, value, nullptr);
}

// A host name, optionally in double quotes.
bool add_host_rule(quon_module *module, char *host, const rule_target &target) {
    size_t length = std::strlen(host);
    if (length > 0 && host[0] == '"') {
        host++;
        length--;
    }
    if (length > 0 && host[length - 1] == '"')
        host[--length] = '\0';
    return quon_add_host_pattern(module->host_automaton, host, target.id, target.category,
                                 target.breed, 0) == 0;
}

// One rule of a line; false stops the line.
bool apply_one_rule(quon_module *module, char *rule, const rule_target &target) {
    quon_protocol_entry *entry = quon_protocol_entry_by_id(module, target.id);
    const string_view text(rule);
    if (starts_with(text, "tcp:") || starts_with(text, "udp:")) {
        const bool tcp = text[0] == 't';
        if (!add_port_rule(tcp ? entry->tcp_ports : entry->udp_ports, rule + 4)) {
            std::printf("Invalid port rule '%s'\n", rule);
            return false;
        }
        return true;
    }
    if (starts_with(text, "ip:"))
        return quon_add_address_rule(module, rule + 3, target.id, false) == 0;
    if (starts_with(text, "ipv6:"))
        return quon_add_address_rule(module, rule + 5, target.id, true) == 0;
    if (starts_with(text, "host:"))
        return add_host_rule(module, rule + 5, target);
    if (starts_with(text, "ja4:"))
        return add_fingerprint_rule(module, ja4_kind, rule + 4, target.id);
    if (starts_with(text, "quonfp:"))
        return add_fingerprint_rule(module, quonfp_kind, rule + 7, target.id);
    if (starts_with(text, "url:"))
        return add_url_rule(module, rule + 4, target);
    // "vexl:" and anything unknown end the line here.
    return false;
}

} // namespace

quon_tls_block_rule *quon_decode_rule_tls_blocks(const char *text, uint16_t protocol) {
    if (!text)
        return nullptr;
    uint32_t count = 0;
    quon_tls_block *decoded = quon_protocols().decode_tls_blocks(text, std::strlen(text), &count);
    quon_tls_block_rule *rule = nullptr;
    if (decoded && count <= quon_max_tls_rule_blocks)
        rule = static_cast<quon_tls_block_rule *>(
            quon_allocate_zeroed(1, sizeof(quon_tls_block_rule)));
    if (rule) {
        rule->protocol = protocol;
        rule->count = static_cast<uint16_t>(count);
        std::memcpy(rule->blocks, decoded, count * sizeof(quon_tls_block));
    }
    quon_release_memory(decoded);
    return rule;
}

bool quon_create_map_once(quon_strmap **map) { return *map || quon_strmap_create(map) == 0; }

std::FILE *quon_open_loader_file(const char *path) {
    std::FILE *stream = std::fopen(path, "r");
    if (!stream)
        std::printf("Unable to open file %s [%s]\n", path, std::strerror(errno));
    return stream;
}

bool quon_loader_refused(const quon_module *module, const char *what) {
    if (!(module->flags & QUON_MODULE_FINALIZED))
        return false;
    std::printf("[QUON] %s refused: the module is already finalized\n", what ? what : "NULL");
    return true;
}

extern "C" {

void quon_apply_protocol_rule(quon_module *module, char *line) {
    if (!module || !line || quon_loader_refused(module, "Protocol rule"))
        return;
    char *at = std::strrchr(line, '@');
    if (!at) {
        apply_global_rule(module, line);
        return;
    }
    *at = '\0';
    rule_target target{};
    if (!resolve_rule_target(module, at + 1, &target))
        return;
    for (char *rule = line; rule;) {
        char *next = std::strchr(rule, ',');
        if (next)
            *next++ = '\0';
        if (*rule != '\0' && !apply_one_rule(module, rule, target))
            return;
        rule = next;
    }
}

int quon_read_protocol_rules_stream(quon_module *module, FILE *stream) {
    if (!module || !stream || quon_loader_refused(module, "Protocols file"))
        return -1;
    line_buffer buffer;
    size_t length = 0;
    for (;;) {
        const read_result result = read_whole_line(stream, buffer, length);
        if (result == read_result::end)
            return 0;
        if (result == read_result::no_memory) {
            std::printf("Memory allocation failure\n");
            return -2;
        }
        char *line = buffer.text;
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r')
            line[--length] = '\0';
        if (length == 0 || line[0] == '#')
            continue;
        quon_apply_protocol_rule(module, line);
    }
}

int quon_read_protocol_rules_file(quon_module *module, const char *path) {
    if (!module || !path || quon_loader_refused(module, path))
        return -1;
    std::FILE *stream = quon_open_loader_file(path);
    if (!stream)
        return -1;
    const int result = quon_read_protocol_rules_stream(module, stream);
    std::fclose(stream);
    return result;
}

int quon_add_ip_risk_mask(quon_module *module, const char *text, uint64_t mask) {
    if (!module || !text || text[0] == '\0' || !module->ip_risk_mask_table)
        return -2;
    char address[longest_risk_address + 1];
    const size_t length = std::strcspn(text, "\n");
    if (length > longest_risk_address)
        return -1;
    std::memcpy(address, text, length);
    address[length] = '\0';
    const char *prefix_length = nullptr;
    if (char *slash = std::strchr(address, '/')) {
        *slash = '\0';
        prefix_length = slash + 1;
    }
    char *host = address;
    const bool ipv6 = host[0] == '[';
    if (ipv6) {
        // The brackets go only as a pair around the whole address.
        const size_t host_length = std::strlen(host);
        if (host_length < 2 || host[host_length - 1] != ']')
            return -1;
        host[host_length - 1] = '\0';
        host++;
    }
    quon_patricia_trie *trie =
        ipv6 ? module->ip_risk_mask_table->ipv6 : module->ip_risk_mask_table->ipv4;
    if (!trie)
        return -2;
    const int longest = ipv6 ? 128 : 32;
    int bits = longest;
    if (prefix_length) {
        const char *error = nullptr;
        bits = static_cast<int>(quon_parse_bounded_int(prefix_length, 0, longest, &error, 10));
        if (error)
            return -1;
    }
    uint8_t bytes[16] = {};
    if (inet_pton(ipv6 ? AF_INET6 : AF_INET, host, bytes) != 1)
        return -1;
    quon_trie_node *node = quon_patricia_add_address(
        trie, ipv6 ? QUON_PREFIX_FAMILY_IPV6 : QUON_PREFIX_FAMILY_IPV4, bytes, bits);
    if (!node)
        return -1;
    quon_trie_node_set_value(node, mask);
    return 0;
}

int quon_add_trusted_issuer_dn(quon_module *module, const char *dn) {
    if (!module || !dn)
        return -1;
    size_t length = std::strlen(dn);
    if (dn[0] == '"') {
        // A quoted DN ends at its closing quote, or with the text when the
        // quote is never closed.
        dn++;
        length = std::strcspn(dn, "\"");
        if (length > longest_issuer_dn)
            length = longest_issuer_dn;
    }
    auto *issuer =
        static_cast<quon_trusted_issuer *>(quon_allocate_zeroed(1, sizeof(quon_trusted_issuer)));
    if (!issuer)
        return -2;
    issuer->text = static_cast<char *>(quon_duplicate_bytes(dn, length + 1));
    if (!issuer->text) {
        quon_release_memory(issuer);
        return -3;
    }
    issuer->text[length] = '\0';
    issuer->next = module->trusted_issuer_dns;
    module->trusted_issuer_dns = issuer;
    return 0;
}

} // extern "C"
