// Address-to-value map: an IPv4 trie and an IPv6 trie behind one handle, keyed
// by quon_ip_address and prefix length, each entry carrying a u64 value.

#include "quon/mem/patricia.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr int ipv4_bits = 32;
constexpr int ipv6_bits = 128;

// Node data of a table is a list of address entries.
void release_node_list(void *data) {
    quon_release_port_list(static_cast<quon_address_protocol_entry *>(data));
}

// IPv6 addresses live in the IPv6 trie, everything else in the IPv4 one.
quon_patricia_trie *trie_for(const quon_prefix_table *table, const quon_ip_address *address) {
    return quon_ip_address_is_ipv6(address) ? table->ipv6 : table->ipv4;
}

int build_prefix(quon_address_prefix *prefix, const quon_ip_address *address, int bitlen) {
    if (quon_ip_address_is_ipv6(address))
        return quon_make_ipv6_prefix(prefix, address->bytes, bitlen, ipv6_bits);
    return quon_make_ipv4_prefix(prefix, address->bytes, bitlen, ipv4_bits);
}

} // namespace

extern "C" {

bool quon_ip_address_is_ipv6(const quon_ip_address *address) {
    if (address == nullptr)
        return false;
    for (size_t i = 4; i < sizeof(address->bytes); ++i) {
        if (address->bytes[i] != 0)
            return true;
    }
    return false;
}

quon_prefix_table *quon_prefix_table_create(void) {
    auto *table =
        static_cast<quon_prefix_table *>(quon_allocate_zeroed(1, sizeof(quon_prefix_table)));
    if (table == nullptr)
        return nullptr;
    table->ipv4 = quon_patricia_new(ipv4_bits);
    table->ipv6 = quon_patricia_new(ipv6_bits);
    if (table->ipv4 == nullptr || table->ipv6 == nullptr) {
        quon_prefix_table_free(table);
        return nullptr;
    }
    return table;
}

void quon_prefix_table_free(quon_prefix_table *table) {
    if (table == nullptr)
        return;
    quon_patricia_free(table->ipv4, release_node_list);
    quon_patricia_free(table->ipv6, release_node_list);
    quon_release_memory(table);
}

int quon_prefix_table_insert(quon_prefix_table *table, const quon_ip_address *address,
                             uint8_t bitlen, uint64_t value) {
    if (table == nullptr || address == nullptr)
        return QUON_PREFIX_NO_TABLE;
    quon_patricia_trie *trie = trie_for(table, address);
    if (bitlen > quon_patricia_max_length(trie))
        return QUON_PREFIX_BAD_LENGTH;

    quon_address_prefix prefix;
    if (build_prefix(&prefix, address, bitlen) != 0)
        return QUON_PREFIX_BAD_LENGTH;

    const quon_trie_node *found = quon_patricia_search_longest(trie, &prefix);
    if (found != nullptr && quon_trie_node_prefix(found)->bitlen == bitlen)
        return QUON_PREFIX_EXISTS;

    quon_trie_node *node = quon_patricia_lookup(trie, &prefix);
    if (node == nullptr)
        return QUON_PREFIX_INSERT_FAILED;
    quon_trie_node_set_value(node, value);
    return QUON_PREFIX_STORED;
}

int quon_prefix_table_match(quon_prefix_table *table, const quon_ip_address *address,
                            uint64_t *value) {
    if (table == nullptr || address == nullptr)
        return -2;
    const bool ipv6 = quon_ip_address_is_ipv6(address);
    quon_address_prefix prefix;
    build_prefix(&prefix, address, ipv6 ? ipv6_bits : ipv4_bits);
    const quon_trie_node *node = quon_patricia_search_longest(trie_for(table, address), &prefix);
    if (node == nullptr)
        return -1;
    if (value != nullptr)
        *value = quon_trie_node_value(node);
    return 0;
}

int quon_parse_ip_address(const char *text, quon_ip_address *address) {
    if (address == nullptr)
        return -1;
    std::memset(address, 0, sizeof(*address));
    if (text == nullptr)
        return -1;
    // A '.' selects IPv4, so an IPv6 text ending in a dotted quad is refused.
    const bool ipv4 = std::strchr(text, '.') != nullptr;
    if (inet_pton(ipv4 ? AF_INET : AF_INET6, text, address->bytes) != 1) {
        std::memset(address, 0, sizeof(*address));
        return -1;
    }
    return ipv4 ? 4 : 6;
}

void quon_release_port_list(quon_address_protocol_entry *first) {
    while (first != nullptr) {
        quon_address_protocol_entry *next = first->next;
        quon_release_memory(first);
        first = next;
    }
}

} // extern "C"
