#include "quon/core/quon.h"
#include "quon/mem/patricia.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct table_deleter {
    void operator()(quon_prefix_table *table) const { quon_prefix_table_free(table); }
};
using table_ptr = std::unique_ptr<quon_prefix_table, table_deleter>;

quon_ip_address address_of(const char *text) {
    quon_ip_address address;
    EXPECT_GT(quon_parse_ip_address(text, &address), 0) << text;
    return address;
}

size_t prefixes_in(quon_patricia_trie *trie) {
    return quon_patricia_visit_all(trie, [](quon_trie_node *, void *, void *) {}, nullptr);
}

TEST(PrefixTable, InsertResultsAndLongestMatch) {
    table_ptr table(quon_prefix_table_create());
    ASSERT_NE(table, nullptr);

    // Applied in this order to one table. Lengths are taken modulo 256.
    const struct {
        const char *address;
        int bitlen;
        uint64_t value;
        int result;
    } inserts[] = {
        {"192.168.0.0", 16, 7, QUON_PREFIX_STORED},
        {"10.0.0.0", 8, 1, QUON_PREFIX_STORED},
        {"10.0.0.0", 8, 2, QUON_PREFIX_EXISTS},
        {"10.0.0.0", 16, 3, QUON_PREFIX_STORED},
        {"10.9.0.0", 33, 4, QUON_PREFIX_BAD_LENGTH},
        {"172.16.0.1", 288, 5, QUON_PREFIX_STORED},
        {"2001:db8::1", 128, 6, QUON_PREFIX_STORED},
        {"2001:db8::1", 129, 6, QUON_PREFIX_BAD_LENGTH},
        // Bytes 4-15 all zero: the IPv4 address 32.1.13.184.
        {"2001:db8::", 16, 8, QUON_PREFIX_STORED},
    };
    for (const auto &row : inserts) {
        const quon_ip_address address = address_of(row.address);
        const int bitlen = row.bitlen;
        EXPECT_EQ(quon_prefix_table_insert(table.get(), &address, bitlen, row.value), row.result)
            << row.address << "/" << row.bitlen;
    }
    EXPECT_EQ(prefixes_in(table->ipv4), 5u);
    EXPECT_EQ(prefixes_in(table->ipv6), 1u);

    const struct {
        const char *address;
        int result;
        uint64_t value;
    } matches[] = {
        {"192.168.4.5", 0, 7},  {"192.169.0.1", -1, 0}, {"10.0.5.5", 0, 3},
        {"10.1.0.1", 0, 1},     {"172.16.0.1", 0, 5},   {"172.16.0.2", -1, 0},
        {"2001:db8::1", 0, 6},  {"2001:db8::2", -1, 0}, {"32.1.9.9", 0, 8},
    };
    for (const auto &row : matches) {
        const quon_ip_address address = address_of(row.address);
        uint64_t value = 12345;
        EXPECT_EQ(quon_prefix_table_match(table.get(), &address, &value), row.result)
            << row.address;
        EXPECT_EQ(value, row.result == 0 ? row.value : 12345u) << row.address;
    }
}

TEST(PrefixTable, EmptyAndMissingTables) {
    table_ptr table(quon_prefix_table_create());
    const quon_ip_address address = address_of("10.0.0.1");
    uint64_t value = 0;
    EXPECT_EQ(quon_prefix_table_match(table.get(), &address, &value), -1);
    EXPECT_EQ(quon_prefix_table_insert(nullptr, &address, 32, 1), QUON_PREFIX_NO_TABLE);
    EXPECT_EQ(quon_prefix_table_match(nullptr, &address, &value), -2);
    quon_prefix_table_free(nullptr);
}

TEST(PrefixTable, ParseIpAddress) {
    const struct {
        const char *text;
        int result;
        bool ipv6;
    } cases[] = {
        {"10.1.2.3", 4, false},
        {"fe80::1", 6, true},
        {"::ffff:10.1.2.3", -1, false}, // the '.' selects IPv4
        {"abc", -1, false},
        {"", -1, false},
        {"10.1.2", -1, false},
        {"::", 6, false}, // all zero: counts as the IPv4 address 0.0.0.0
    };
    for (const auto &c : cases) {
        quon_ip_address address;
        std::memset(&address, 0xee, sizeof(address));
        EXPECT_EQ(quon_parse_ip_address(c.text, &address), c.result) << c.text;
        EXPECT_EQ(quon_ip_address_is_ipv6(&address), c.ipv6) << c.text;
        if (c.result == -1) {
            for (uint8_t byte : address.bytes)
                EXPECT_EQ(byte, 0) << c.text;
        }
    }
    quon_ip_address parsed;
    ASSERT_EQ(quon_parse_ip_address("10.1.2.3", &parsed), 4);
    EXPECT_EQ(parsed.bytes[0], 10);
    EXPECT_EQ(parsed.bytes[3], 3);
    for (size_t i = 4; i < 16; ++i)
        EXPECT_EQ(parsed.bytes[i], 0);
}

// Allocations and releases seen through hooks that forward to the system
// allocator. They are installed only in a child process (the hooks cannot be
// taken back), so the rest of the test program keeps the plain allocator.
int allocations = 0;
int releases = 0;
void *counting_malloc(size_t size) {
    ++allocations;
    return std::malloc(size);
}
void *counting_calloc(size_t count, size_t size) {
    ++allocations;
    return std::calloc(count, size);
}
void *counting_realloc(void *block, size_t size) {
    if (block == nullptr)
        ++allocations;
    return std::realloc(block, size);
}
void counting_free(void *block) {
    if (block != nullptr)
        ++releases;
    std::free(block);
}

void attach_list(quon_patricia_trie *trie, const quon_ip_address &address, int bits, int entries) {
    quon_address_prefix prefix;
    if (bits == 32)
        quon_make_ipv4_prefix(&prefix, address.bytes, bits, 32);
    else
        quon_make_ipv6_prefix(&prefix, address.bytes, bits, 128);
    quon_trie_node *node = quon_patricia_search_exact(trie, &prefix);
    quon_address_protocol_entry *list = nullptr;
    for (int i = 0; i < entries; ++i) {
        auto *entry = static_cast<quon_address_protocol_entry *>(
            quon_allocate_zeroed(1, sizeof(quon_address_protocol_entry)));
        entry->protocol_id = static_cast<uint16_t>(i + 1);
        entry->next = list;
        list = entry;
    }
    quon_trie_node_set_data(node, list);
}

TEST(PrefixTableDeathTest, FreeReleasesEveryListEntry) {
    EXPECT_EXIT(
        {
            quon_install_allocators(counting_malloc, counting_free, counting_calloc,
                                    counting_realloc, nullptr, nullptr, nullptr, nullptr);
            quon_prefix_table *table = quon_prefix_table_create();
            const quon_ip_address four = address_of("10.0.0.1");
            const quon_ip_address six = address_of("2001:db8::1");
            const quon_ip_address other = address_of("10.0.0.2");
            quon_prefix_table_insert(table, &four, 32, 0);
            quon_prefix_table_insert(table, &other, 32, 0);
            quon_prefix_table_insert(table, &six, 128, 0);
            attach_list(table->ipv4, four, 32, 3);
            attach_list(table->ipv6, six, 128, 1);
            quon_prefix_table_free(table);
            if (allocations != releases || allocations == 0) {
                std::fprintf(stderr, "%d allocations, %d releases\n", allocations, releases);
                std::exit(1);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
