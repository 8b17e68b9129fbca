// Address lookups and address lists: the protocol-by-address table (built-in
// service lists, rule-file addresses, list files) and the risk list table.
//
// A node of the protocol table keeps two {protocol, port} slots inline in
// its 64-bit value and any further ones in a list hung on the node's data:
// most prefixes carry one protocol, a few carry one per port.

#include "quon/core/address_lists.h"
#include "quon/core/module.h"
#include "quon/core/protocol_ids.h"
#include "quon/lib/text_checks.h"
#include "quon/mem/patricia.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#include "quon/core/address_lists.inc"

// ---- node slots -----------------------------------------------------------

// Slot i of a node value: bits 32*i .. 32*i+15 the protocol id, the next 16
// bits the port in network order (0: any port). A slot with protocol 0 is free.
struct slot {
    uint16_t protocol;
    uint16_t port;
};

slot slot_of(uint64_t value, int index) {
    const auto word = static_cast<uint32_t>(value >> (32 * index));
    return {static_cast<uint16_t>(word & 0xFFFF), static_cast<uint16_t>(word >> 16)};
}

uint64_t with_slot(uint64_t value, int index, slot entry) {
    const uint64_t word = entry.protocol | (static_cast<uint64_t>(entry.port) << 16);
    const int shift = 32 * index;
    return (value & ~(0xFFFFFFFFull << shift)) | (word << shift);
}

// Stores {protocol, port} in the first free inline slot; false when both
// are taken.
bool fill_inline_slot(quon_trie_node *node, uint16_t protocol, uint16_t port) {
    const uint64_t value = quon_trie_node_value(node);
    for (int index = 0; index < 2; index++) {
        if (slot_of(value, index).protocol == 0) {
            quon_trie_node_set_value(node, with_slot(value, index, {protocol, port}));
            return true;
        }
    }
    return false;
}

// ---- lookups --------------------------------------------------------------

const quon_trie_node *best_match(quon_patricia_trie *trie, int family, const void *address) {
    if (!trie)
        return nullptr;
    quon_address_prefix prefix;
    if (family == QUON_PREFIX_FAMILY_IPV4)
        quon_make_ipv4_prefix(&prefix, address, 32, 32);
    else
        quon_make_ipv6_prefix(&prefix, address, 128, 128);
    return quon_patricia_search_best2(trie, &prefix, true);
}

uint16_t protocol_for_port(const quon_trie_node *node, uint16_t port) {
    if (!node)
        return 0;
    const uint64_t value = quon_trie_node_value(node);
    const slot first = slot_of(value, 0);
    if (first.port == 0 || first.port == port)
        return first.protocol;
    const slot second = slot_of(value, 1);
    if (second.protocol == 0 || second.port == 0 || second.port == port)
        return second.protocol;
    for (auto *entry = static_cast<const quon_address_protocol_entry *>(quon_trie_node_data(node));
         entry; entry = entry->next)
        if (entry->port == port)
            return entry->protocol_id;
    return 0;
}

// Private, loopback and multicast IPv4 addresses name no service unless the
// user has rules of their own.
bool ipv4_searched(const quon_module *module, const uint32_t *address_network_order) {
    return module->custom_protocol_count != 0 || quon_ipv4_is_public(ntohl(*address_network_order));
}

quon_patricia_trie *protocol_trie(const quon_module *module, bool ipv6) {
    if (!module || !module->protocol_address_table)
        return nullptr;
    return ipv6 ? module->protocol_address_table->ipv6 : module->protocol_address_table->ipv4;
}

// ---- rule texts -----------------------------------------------------------

// A decimal number of at most `digits` digits up to the end of the text.
bool parse_decimal(const char *text, size_t digits, unsigned long *out) {
    const size_t length = std::strlen(text);
    if (length == 0 || length > digits)
        return false;
    for (size_t i = 0; i < length; i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    *out = std::strtoul(text, nullptr, 10);
    return true;
}

// A port is a decimal number 0..65535 (in network order on success).
bool parse_port(const char *text, uint16_t *port) {
    unsigned long number = 0;
    if (!parse_decimal(text, 5, &number) || number > 65535)
        return false;
    *port = htons(static_cast<uint16_t>(number));
    return true;
}

// Exactly four dot-separated numbers of one to three digits.
bool four_dotted_numbers(const char *text) {
    int groups = 0;
    int digits = 0;
    for (const char *c = text;; c++) {
        if (quon::is_digit(*c)) {
            if (++digits > 3)
                return false;
        } else if (*c == '.' || *c == '\0') {
            if (digits == 0)
                return false;
            groups++;
            digits = 0;
            if (*c == '\0')
                break;
        } else {
            return false;
        }
    }
    return groups == 4;
}

// The first address of the family that the name resolves to.
bool resolve_name(const char *name, int family, void *address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &results) != 0)
        return false;
    bool found = false;
    for (const addrinfo *entry = results; entry && !found; entry = entry->ai_next) {
        if (entry->ai_family != family)
            continue;
        if (family == AF_INET)
            std::memcpy(address, &reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr, 4);
        else
            std::memcpy(address, &reinterpret_cast<const sockaddr_in6 *>(entry->ai_addr)->sin6_addr,
                        16);
        found = true;
    }
    freeaddrinfo(results);
    return found;
}

// The parts of a rule text once its separators are cut out.
struct rule_parts {
    const char *address = nullptr;
    const char *length = nullptr; // NULL: none given
    const char *port = nullptr;   // NULL: any port
    bool ipv6 = false;
};

// Splits text in place. A bracketed IPv6 address may be followed by /length
// and :port; a bare IPv6 address takes no port. False for text after the
// closing bracket that is neither.
bool split_rule(char *text, bool ipv6, rule_parts *parts) {
    if (text[0] == '[') {
        text++;
        ipv6 = true;
    }
    parts->ipv6 = ipv6;
    char *close = ipv6 ? std::strchr(text, ']') : nullptr;
    if (char *slash = std::strrchr(text, '/'); slash && (!close || slash > close)) {
        *slash = '\0';
        parts->length = slash + 1;
        if (char *colon = std::strrchr(slash + 1, ':')) {
            *colon = '\0';
            parts->port = colon + 1;
        }
    } else if (!ipv6) {
        if (char *colon = std::strrchr(text, ':')) {
            *colon = '\0';
            parts->port = colon + 1;
        }
    } else if (close && close[1] == ':') {
        close[1] = '\0';
        parts->port = close + 2;
    }
    if (close) {
        if (close[1] != '\0')
            return false;
        *close = '\0';
    }
    parts->address = text;
    return true;
}

} // namespace

// ---- built-in rows --------------------------------------------------------

void quon_load_ipv4_rows(quon_patricia_trie *trie, const quon_ipv4_row *rows) {
    if (!trie || !rows)
        return;
    for (const quon_ipv4_row *row = rows; row->address != 0; row++) {
        const uint32_t address = htonl(row->address);
        quon_trie_node *node =
            quon_patricia_add_address(trie, QUON_PREFIX_FAMILY_IPV4, &address, row->length);
        if (node)
            quon_trie_node_set_value(node, with_slot(quon_trie_node_value(node), 0, {row->id, 0}));
    }
}

void quon_load_ipv6_rows(quon_patricia_trie *trie, const quon_ipv6_row *rows) {
    if (!trie || !rows)
        return;
    for (const quon_ipv6_row *row = rows; row->address != nullptr; row++) {
        in6_addr address{};
        const int parsed = inet_pton(AF_INET6, row->address, &address);
        if (parsed != 1) {
            std::printf("Invalid ipv6 address [%s]: %d\n", row->address, parsed);
            continue;
        }
        quon_trie_node *node =
            quon_patricia_add_address(trie, QUON_PREFIX_FAMILY_IPV6, &address, row->length);
        if (node)
            quon_trie_node_set_value(node, with_slot(quon_trie_node_value(node), 0, {row->id, 0}));
    }
}

namespace {

#define QUON_SERVICE_LIST(key, constant)                                                           \
    quon_service_address_list {                                                                    \
        QUON_PROTO_##constant, ipv4_rows_##key, ipv6_rows_##key, list_complete_##key               \
    }

// The services in the order their lists load: a prefix two lists share
// ends with the later list's protocol.
constexpr quon_service_address_list service_lists[] = {
    QUON_SERVICE_LIST(akamai, AKAMAI),
    QUON_SERVICE_LIST(amazonaws, AMAZONAWS),
    QUON_SERVICE_LIST(aws_api_gateway, AWS_API_GATEWAY),
    QUON_SERVICE_LIST(aws_kinesis, AWS_KINESIS),
    QUON_SERVICE_LIST(aws_ec2, AWS_EC2),
    QUON_SERVICE_LIST(aws_s3, AWS_S3),
    QUON_SERVICE_LIST(aws_cloudfront, AWS_CLOUDFRONT),
    QUON_SERVICE_LIST(aws_dynamodb, AWS_DYNAMODB),
    QUON_SERVICE_LIST(azure, AZURE),
    QUON_SERVICE_LIST(cachefly, CACHEFLY),
    QUON_SERVICE_LIST(cloudflare, CLOUDFLARE),
    QUON_SERVICE_LIST(digitalocean, DIGITALOCEAN),
    QUON_SERVICE_LIST(google, GOOGLE),
    QUON_SERVICE_LIST(googlecloud, GOOGLECLOUD),
    QUON_SERVICE_LIST(microsoft365, MICROSOFT365),
    QUON_SERVICE_LIST(ms_onedrive, MS_ONEDRIVE),
    QUON_SERVICE_LIST(outlook, OUTLOOK),
    QUON_SERVICE_LIST(teams, TEAMS),
    QUON_SERVICE_LIST(tor, TOR),
    QUON_SERVICE_LIST(ethereum, ETHEREUM),
    QUON_SERVICE_LIST(zoom, ZOOM),
    QUON_SERVICE_LIST(mullvad, MULLVAD),
    QUON_SERVICE_LIST(nordvpn, NORDVPN),
    QUON_SERVICE_LIST(surfshark, SURFSHARK),
    QUON_SERVICE_LIST(telegram, TELEGRAM),
    QUON_SERVICE_LIST(apple, APPLE),
    QUON_SERVICE_LIST(twitter, TWITTER),
    QUON_SERVICE_LIST(netflix, NETFLIX),
    QUON_SERVICE_LIST(webex, WEBEX),
    QUON_SERVICE_LIST(teamviewer, TEAMVIEWER),
    QUON_SERVICE_LIST(facebook, FACEBOOK),
    QUON_SERVICE_LIST(tencent, TENCENT),
    QUON_SERVICE_LIST(opendns, OPENDNS),
    QUON_SERVICE_LIST(dropbox, DROPBOX),
    QUON_SERVICE_LIST(blizzard, BLIZZARD),
    QUON_SERVICE_LIST(canonical, CANONICAL),
    QUON_SERVICE_LIST(twitch, TWITCH),
    QUON_SERVICE_LIST(hotspotshield, HOTSPOTSHIELD),
    QUON_SERVICE_LIST(steam, STEAM),
    QUON_SERVICE_LIST(bloomberg, BLOOMBERG),
    QUON_SERVICE_LIST(edgecast, EDGECAST),
    QUON_SERVICE_LIST(goto, GOTO),
    QUON_SERVICE_LIST(riotgames, RIOTGAMES),
    QUON_SERVICE_LIST(threema, THREEMA),
    QUON_SERVICE_LIST(alibaba, ALIBABA),
    QUON_SERVICE_LIST(avast, AVAST),
    QUON_SERVICE_LIST(discord, DISCORD),
    QUON_SERVICE_LIST(line, LINE),
    QUON_SERVICE_LIST(vk, VK),
    QUON_SERVICE_LIST(yandex, YANDEX),
    QUON_SERVICE_LIST(yandexcloud, YANDEXCLOUD),
    QUON_SERVICE_LIST(disneyplus, DISNEYPLUS),
    QUON_SERVICE_LIST(hulu, HULU),
    QUON_SERVICE_LIST(epicgames, EPICGAMES),
    QUON_SERVICE_LIST(nvidia, NVIDIA),
    QUON_SERVICE_LIST(roblox, ROBLOX),
    QUON_SERVICE_LIST(imo, IMO),
    QUON_SERVICE_LIST(badoo, BADOO),
    QUON_SERVICE_LIST(github, GITHUB),
};

#undef QUON_SERVICE_LIST

static_assert(sizeof(service_lists) / sizeof(service_lists[0]) == 59);

void load_rows(quon_prefix_table *table, const quon_ipv4_row *ipv4, const quon_ipv6_row *ipv6) {
    quon_load_ipv4_rows(table->ipv4, ipv4);
    quon_load_ipv6_rows(table->ipv6, ipv6);
}

} // namespace

uint32_t quon_service_address_list_count(void) {
    return sizeof(service_lists) / sizeof(service_lists[0]);
}

const quon_service_address_list *quon_service_address_list_at(uint32_t position) {
    return position < quon_service_address_list_count() ? &service_lists[position] : nullptr;
}

void quon_load_builtin_address_lists(quon_module *module) {
    if (!module->protocol_address_table)
        return;
    load_rows(module->protocol_address_table, ipv4_rows_general, ipv6_rows_general);
    quon_load_service_address_lists(module, service_lists,
                                    sizeof(service_lists) / sizeof(service_lists[0]));
}

void quon_load_service_address_lists(quon_module *module, const quon_service_address_list *lists,
                                     size_t count) {
    quon_prefix_table *table = module->protocol_address_table;
    if (!table)
        return;
    for (size_t position = 0; position < count; position++) {
        const quon_service_address_list &list = lists[position];
        if (!quon_bitmask_test_bit(&module->config.ip_list_load, list.protocol))
            continue;
        // A partial list must not make ordinary traffic to the service's
        // other addresses look like a mismatch, so only a complete one marks
        // the service as known by its addresses.
        if (list.complete)
            if (quon_protocol_entry *entry = quon_protocol_entry_by_id(module, list.protocol))
                entry->flags |= QUON_PROTOCOL_IP_LIST_LOADED;
        load_rows(table, list.ipv4, list.ipv6);
    }
}

bool quon_load_risk_address_lists(quon_module *module) {
    const quon_config &config = module->config;
    if (!config.risk_lists_load)
        return true;
    module->risk_list_table = quon_prefix_table_create();
    if (!module->risk_list_table) {
        std::printf("[QUON] Error allocating risk tree\n");
        return false;
    }
    quon_prefix_table *table = module->risk_list_table;
    if (config.relay_list_load)
        load_rows(table, ipv4_rows_risk_icloud_private_relay, ipv6_rows_risk_icloud_private_relay);
    if (config.tor_exit_list_load)
        load_rows(table, ipv4_rows_risk_tor_exit, ipv6_rows_risk_tor_exit);
    if (config.crawler_list_load)
        load_rows(table, ipv4_rows_risk_crawler, ipv6_rows_risk_crawler);
    return true;
}

extern "C" {

bool quon_ipv4_is_public(uint32_t address) {
    const auto in = [address](uint32_t network, int bits) {
        return (address >> (32 - bits)) == (network >> (32 - bits));
    };
    return !(in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
             in(0x7F000000, 8) || in(0xE0000000, 4));
}

uint16_t quon_protocol_by_ipv4(quon_module *module, const uint32_t *address) {
    quon_patricia_trie *trie = protocol_trie(module, false);
    if (!trie || !address || !ipv4_searched(module, address))
        return 0;
    const quon_trie_node *node = best_match(trie, QUON_PREFIX_FAMILY_IPV4, address);
    return node ? slot_of(quon_trie_node_value(node), 0).protocol : 0;
}

uint16_t quon_protocol_by_ipv6(quon_module *module, const uint8_t address[16]) {
    quon_patricia_trie *trie = protocol_trie(module, true);
    if (!trie || !address)
        return 0;
    const quon_trie_node *node = best_match(trie, QUON_PREFIX_FAMILY_IPV6, address);
    return node ? slot_of(quon_trie_node_value(node), 0).protocol : 0;
}

uint16_t quon_protocol_by_prefix(quon_module *module, const quon_address_prefix *prefix) {
    if (!prefix)
        return 0;
    quon_patricia_trie *trie = protocol_trie(module, prefix->family == QUON_PREFIX_FAMILY_IPV6);
    if (!trie || (prefix->family != QUON_PREFIX_FAMILY_IPV4 && prefix->family != QUON_PREFIX_FAMILY_IPV6))
        return 0;
    const quon_trie_node *node = quon_patricia_search_best2(trie, prefix, true);
    return node ? slot_of(quon_trie_node_value(node), 0).protocol : 0;
}

uint16_t quon_protocol_by_ipv4_port(quon_module *module, const uint32_t *address, uint16_t port) {
    quon_patricia_trie *trie = protocol_trie(module, false);
    if (!trie || !address || !ipv4_searched(module, address))
        return 0;
    return protocol_for_port(best_match(trie, QUON_PREFIX_FAMILY_IPV4, address), port);
}

uint16_t quon_protocol_by_ipv6_port(quon_module *module, const uint8_t address[16], uint16_t port) {
    quon_patricia_trie *trie = protocol_trie(module, true);
    if (!trie || !address)
        return 0;
    return protocol_for_port(best_match(trie, QUON_PREFIX_FAMILY_IPV6, address), port);
}

uint16_t quon_risk_by_ipv4(quon_module *module, const uint32_t *address) {
    if (!module || !module->risk_list_table || !address)
        return 0;
    const quon_trie_node *node =
        best_match(module->risk_list_table->ipv4, QUON_PREFIX_FAMILY_IPV4, address);
    return node ? slot_of(quon_trie_node_value(node), 0).protocol : 0;
}

uint16_t quon_risk_by_ipv6(quon_module *module, const uint8_t address[16]) {
    if (!module || !module->risk_list_table || !address)
        return 0;
    const quon_trie_node *node =
        best_match(module->risk_list_table->ipv6, QUON_PREFIX_FAMILY_IPV6, address);
    return node ? slot_of(quon_trie_node_value(node), 0).protocol : 0;
}

int quon_add_address_rule(quon_module *module, char *text, uint16_t protocol, bool ipv6) {
    if (!module || !text)
        return -1;
    rule_parts parts;
    if (!split_rule(text, ipv6, &parts))
        return -1;
    const int max_length = parts.ipv6 ? 128 : 32;
    int length = max_length;
    unsigned long given = 0;
    if (parts.length && parse_decimal(parts.length, 3, &given) &&
        given <= static_cast<unsigned long>(max_length))
        length = static_cast<int>(given);
    uint16_t port = 0;
    if (parts.port && !parse_port(parts.port, &port))
        return -1;

    uint8_t address[16] = {};
    if (!parts.ipv6) {
        if (four_dotted_numbers(parts.address)) {
            if (inet_pton(AF_INET, parts.address, address) != 1)
                return -1;
        } else {
            length = 32;
            if (!resolve_name(parts.address, AF_INET, address) &&
                inet_pton(AF_INET, parts.address, address) != 1)
                return -1;
        }
    } else if (!std::strchr(parts.address, ':')) {
        length = 128;
        if (!resolve_name(parts.address, AF_INET6, address))
            return -1;
    } else if (inet_pton(AF_INET6, parts.address, address) != 1) {
        return -1;
    }

    quon_patricia_trie *trie = protocol_trie(module, parts.ipv6);
    if (!trie)
        return -1;
    quon_trie_node *node = quon_patricia_add_address(
        trie, parts.ipv6 ? QUON_PREFIX_FAMILY_IPV6 : QUON_PREFIX_FAMILY_IPV4, address, length);
    if (!node)
        return 0;
    if (fill_inline_slot(node, protocol, port))
        return 0;
    auto *entry = static_cast<quon_address_protocol_entry *>(
        quon_allocate_zeroed(1, sizeof(quon_address_protocol_entry)));
    if (!entry)
        return -1;
    entry->protocol_id = protocol;
    entry->port = port;
    entry->next = static_cast<quon_address_protocol_entry *>(quon_trie_node_data(node));
    quon_trie_node_set_data(node, entry);
    return 0;
}

int quon_prefix_table_load_file(quon_prefix_table *table, const char *path, uint16_t protocol) {
    if (!table || !path)
        return -1;
    FILE *file = std::fopen(path, "r");
    if (!file)
        return -1;
    int added = 0;
    char line[1024];
    bool skipping_tail = false;
    while (std::fgets(line, sizeof(line), file)) {
        size_t length = std::strlen(line);
        const bool complete = length > 0 && line[length - 1] == '\n';
        // A line longer than the buffer is skipped whole: its tail must not
        // be read as a line of its own.
        if (skipping_tail || (!complete && !std::feof(file))) {
            skipping_tail = !complete;
            continue;
        }
        if (complete)
            line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r')
            line[--length] = '\0';
        if (length < 2 || line[0] == '#')
            continue;

        const bool ipv6 = std::strchr(line, ':') != nullptr;
        const int max_length = ipv6 ? 128 : 32;
        int bits = max_length;
        if (char *slash = std::strchr(line, '/')) {
            *slash = '\0';
            unsigned long given = 0;
            if (!parse_decimal(slash + 1, 3, &given) || given > static_cast<unsigned long>(max_length))
                continue;
            bits = static_cast<int>(given);
        }
        uint8_t address[16] = {};
        if (inet_pton(ipv6 ? AF_INET6 : AF_INET, line, address) != 1)
            continue;
        quon_trie_node *node = quon_patricia_add_address(
            ipv6 ? table->ipv6 : table->ipv4, ipv6 ? QUON_PREFIX_FAMILY_IPV6 : QUON_PREFIX_FAMILY_IPV4,
            address, bits);
        if (node && fill_inline_slot(node, protocol, 0))
            added++;
    }
    std::fclose(file);
    return added;
}

int quon_load_address_list_file(quon_module *module, const char *path, uint16_t protocol) {
    if (!module)
        return -1;
    return quon_prefix_table_load_file(module->protocol_address_table, path, protocol);
}

int quon_prefix_table_search_counts(quon_module *module, uint32_t selector,
                                    quon_search_counters *out) {
    if (!module || !out || selector > 5)
        return -1;
    quon_prefix_table *tables[] = {module->ip_risk_mask_table, module->risk_list_table,
                                   module->protocol_address_table};
    const quon_prefix_table *table = tables[selector / 2];
    if (!table) {
        *out = {};
        return -1;
    }
    quon_patricia_search_counts(selector % 2 ? table->ipv6 : table->ipv4, out);
    return 0;
}

} // extern "C"
