#include "quon/core/quon.h"
#include "quon/mem/patricia.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

quon_address_prefix v4(const char *text, int bitlen) {
    uint8_t bytes[4];
    EXPECT_EQ(inet_pton(AF_INET, text, bytes), 1) << text;
    quon_address_prefix prefix;
    EXPECT_EQ(quon_make_ipv4_prefix(&prefix, bytes, bitlen, 32), 0);
    return prefix;
}

quon_address_prefix v6(const char *text, int bitlen) {
    uint8_t bytes[16];
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1) << text;
    quon_address_prefix prefix;
    EXPECT_EQ(quon_make_ipv6_prefix(&prefix, bytes, bitlen, 128), 0);
    return prefix;
}

std::string text_of(const quon_trie_node *node) {
    if (node == nullptr)
        return "none";
    const quon_address_prefix *prefix = quon_trie_node_prefix(node);
    if (prefix == nullptr)
        return "glue";
    char address[INET6_ADDRSTRLEN] = {};
    inet_ntop(prefix->family == QUON_PREFIX_FAMILY_IPV4 ? AF_INET : AF_INET6, prefix->address,
              address, sizeof(address));
    return std::string(address) + "/" + std::to_string(prefix->bitlen);
}

bool bit_of(const uint8_t *address, unsigned bit) {
    return (address[bit >> 3] & (0x80u >> (bit & 7))) != 0;
}

bool leading_bits_equal(const uint8_t *a, const uint8_t *b, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        if (bit_of(a, i) != bit_of(b, i))
            return false;
    }
    return true;
}

// Walks the whole trie and checks the structural invariants; returns the
// number of nodes and of prefix nodes through the out parameters.
void check_invariants(const quon_patricia_trie *trie, int *nodes, int *prefix_nodes) {
    *nodes = 0;
    *prefix_nodes = 0;
    std::vector<const quon_trie_node *> pending;
    if (trie->head != nullptr) {
        ASSERT_EQ(trie->head->parent, nullptr);
        pending.push_back(trie->head);
    }
    while (!pending.empty()) {
        const quon_trie_node *node = pending.back();
        pending.pop_back();
        ++*nodes;
        ASSERT_LE(node->bit, trie->maxbits);
        if (node->prefix != nullptr) {
            ++*prefix_nodes;
            ASSERT_EQ(node->bit, node->prefix->bitlen);
            ASSERT_GE(node->prefix->ref_count, 1);
            // Every ancestor's bit is inside this prefix, and the prefix
            // sits on the side its bit there says.
            const quon_trie_node *child = node;
            for (const quon_trie_node *up = node->parent; up != nullptr; up = up->parent) {
                ASSERT_LT(up->bit, node->bit);
                ASSERT_EQ(up->r == child, bit_of(node->prefix->address, up->bit))
                    << text_of(node) << " under bit " << up->bit;
                child = up;
            }
        } else {
            ASSERT_NE(node->l, nullptr) << "glue node without two children";
            ASSERT_NE(node->r, nullptr) << "glue node without two children";
            ASSERT_EQ(node->data, nullptr);
        }
        for (const quon_trie_node *child : {node->l, node->r}) {
            if (child == nullptr)
                continue;
            ASSERT_EQ(child->parent, node);
            ASSERT_GT(child->bit, node->bit);
            pending.push_back(child);
        }
    }
    ASSERT_EQ(*nodes, trie->num_active_node);
}

struct trie_deleter {
    void operator()(quon_patricia_trie *trie) const { quon_patricia_free(trie, nullptr); }
};
using trie_ptr = std::unique_ptr<quon_patricia_trie, trie_deleter>;

// ---- Randomized model test ---------------------------------------------------

// A stored prefix as the model keeps it: the address with the bits beyond
// the length cleared, and the length.
struct model_key {
    std::array<uint8_t, 16> address{};
    unsigned bitlen = 0;
    auto operator<=>(const model_key &) const = default;
};

model_key key_of(const quon_address_prefix &prefix) {
    model_key key;
    key.bitlen = prefix.bitlen;
    for (unsigned bit = 0; bit < prefix.bitlen; ++bit) {
        if (bit_of(prefix.address, bit))
            key.address[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7));
    }
    return key;
}

struct family_setup {
    const char *name;
    int maxbits;
    int family;
};

void PrintTo(const family_setup &setup, std::ostream *out) { *out << setup.name; }

class PatriciaModel : public ::testing::TestWithParam<family_setup> {};

// Addresses drawn from a few narrow ranges, so that prefixes nest and share
// long runs of bits; the bits beyond each length are left random on purpose.
quon_address_prefix random_prefix(std::mt19937_64 &random, const family_setup &setup,
                                  bool full_length) {
    uint8_t bytes[16];
    for (auto &byte : bytes)
        byte = static_cast<uint8_t>(random());
    if (setup.family == QUON_PREFIX_FAMILY_IPV4) {
        bytes[0] = (random() % 2) ? 10 : 192;
        bytes[1] = static_cast<uint8_t>(random() % 4);
    } else {
        bytes[0] = 0x20;
        bytes[1] = 0x01;
        bytes[2] = 0x0d;
        bytes[3] = 0xb8;
        bytes[4] = static_cast<uint8_t>(random() % 4);
        if (random() % 2)
            std::memset(bytes + 8, 0, 6);
    }
    int bitlen = setup.maxbits;
    if (!full_length) {
        // Mostly lengths inside the narrow ranges, now and then a very short one.
        bitlen = (random() % 16 == 0) ? static_cast<int>(random() % 9)
                                      : static_cast<int>(random() % (setup.maxbits + 1));
    }
    quon_address_prefix prefix;
    const int built = setup.family == QUON_PREFIX_FAMILY_IPV4
                          ? quon_make_ipv4_prefix(&prefix, bytes, bitlen, setup.maxbits)
                          : quon_make_ipv6_prefix(&prefix, bytes, bitlen, setup.maxbits);
    EXPECT_EQ(built, 0);
    return prefix;
}

// The longest stored prefix that covers the query, by scanning the model.
const quon_trie_node *brute_force_best(const std::map<model_key, quon_trie_node *> &model,
                                       const quon_address_prefix &query, bool inclusive) {
    const quon_trie_node *best = nullptr;
    int best_length = -1;
    for (const auto &[key, node] : model) {
        const bool short_enough = inclusive ? key.bitlen <= query.bitlen : key.bitlen < query.bitlen;
        if (short_enough && static_cast<int>(key.bitlen) > best_length &&
            leading_bits_equal(key.address.data(), query.address, key.bitlen)) {
            best = node;
            best_length = static_cast<int>(key.bitlen);
        }
    }
    return best;
}

TEST_P(PatriciaModel, RandomInsertRemoveAgreesWithBruteForce) {
    const family_setup setup = GetParam();
    std::mt19937_64 random(20240611 + setup.maxbits);
    trie_ptr trie(quon_patricia_new(setup.maxbits));
    ASSERT_NE(trie, nullptr);
    std::map<model_key, quon_trie_node *> model;

    const int steps = 3000;
    for (int step = 0; step < steps; ++step) {
        // Grow during the first half, shrink during the second.
        const bool insert = model.empty() || (random() % 10) < (step < steps / 2 ? 7u : 3u);
        if (insert) {
            quon_address_prefix prefix = random_prefix(random, setup, false);
            const int before = trie->num_active_node;
            quon_trie_node *node = quon_patricia_lookup(trie.get(), &prefix);
            ASSERT_NE(node, nullptr);
            ASSERT_EQ(quon_trie_node_prefix(node)->bitlen, prefix.bitlen);
            const model_key key = key_of(prefix);
            const auto known = model.find(key);
            if (known != model.end()) {
                ASSERT_EQ(node, known->second) << "duplicate insert made a new node";
                ASSERT_EQ(trie->num_active_node, before);
            } else {
                // A new prefix adds its node and at most one glue node, or
                // fills a glue node and adds nothing.
                ASSERT_LE(trie->num_active_node - before, 2);
                model[key] = node;
            }
        } else {
            auto victim = model.begin();
            std::advance(victim, static_cast<long>(random() % model.size()));
            quon_patricia_remove(trie.get(), victim->second);
            model.erase(victim);
        }

        int nodes = 0;
        int prefix_nodes = 0;
        ASSERT_NO_FATAL_FAILURE(check_invariants(trie.get(), &nodes, &prefix_nodes));
        ASSERT_EQ(prefix_nodes, static_cast<int>(model.size()));
        // Glue nodes have two children each, so there are fewer of them than
        // prefix nodes.
        ASSERT_LT(nodes - prefix_nodes, std::max(prefix_nodes, 1));

        for (int query_round = 0; query_round < 8; ++query_round) {
            const bool full = query_round < 4;
            const quon_address_prefix query = random_prefix(random, setup, full);
            ASSERT_EQ(text_of(quon_patricia_search_longest(trie.get(), &query)),
                      text_of(brute_force_best(model, query, true)))
                << "step " << step;
            if (!full) {
                ASSERT_EQ(text_of(quon_patricia_search_best2(trie.get(), &query, false)),
                          text_of(brute_force_best(model, query, false)))
                    << "step " << step;
            }
        }
        if (!model.empty()) {
            // Every stored prefix is found exactly.
            auto stored = model.begin();
            std::advance(stored, static_cast<long>(random() % model.size()));
            quon_address_prefix exact;
            std::memset(&exact, 0, sizeof(exact));
            exact.family = static_cast<uint16_t>(setup.family);
            exact.bitlen = static_cast<uint16_t>(stored->first.bitlen);
            std::memcpy(exact.address, stored->first.address.data(), 16);
            ASSERT_EQ(quon_patricia_search_exact(trie.get(), &exact), stored->second);
        }
    }

    while (!model.empty()) {
        quon_patricia_remove(trie.get(), model.begin()->second);
        model.erase(model.begin());
    }
    EXPECT_EQ(trie->num_active_node, 0);
    EXPECT_EQ(trie->head, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Families, PatriciaModel,
                         ::testing::Values(family_setup{"ipv4", 32, QUON_PREFIX_FAMILY_IPV4},
                                           family_setup{"ipv6", 128, QUON_PREFIX_FAMILY_IPV6}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// ---- Edge cases --------------------------------------------------------------

TEST(Patricia, NestedPrefixesAndLongestMatch) {
    trie_ptr trie(quon_patricia_new(32));
    quon_address_prefix slash8 = v4("10.0.0.0", 8);
    quon_address_prefix slash16 = v4("10.1.0.0", 16);
    quon_trie_node *outer = quon_patricia_lookup(trie.get(), &slash8);
    quon_trie_node *inner = quon_patricia_lookup(trie.get(), &slash16);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->parent, outer);
    EXPECT_EQ(trie->num_active_node, 2);

    const struct {
        const char *address;
        const char *expected;
    } cases[] = {
        {"10.1.2.3", "10.1.0.0/16"},
        {"10.2.0.1", "10.0.0.0/8"},
        {"11.0.0.1", "none"},
    };
    for (const auto &c : cases) {
        const quon_address_prefix query = v4(c.address, 32);
        EXPECT_EQ(text_of(quon_patricia_search_longest(trie.get(), &query)), c.expected)
            << c.address;
    }
}

TEST(Patricia, GlueNodeCreatedFilledAndRemoved) {
    trie_ptr trie(quon_patricia_new(32));
    quon_address_prefix first = v4("10.1.0.0", 16);
    quon_address_prefix second = v4("10.2.0.0", 16);
    quon_trie_node *a = quon_patricia_lookup(trie.get(), &first);
    quon_trie_node *b = quon_patricia_lookup(trie.get(), &second);
    ASSERT_EQ(trie->num_active_node, 3);
    quon_trie_node *glue = trie->head;
    EXPECT_EQ(glue->bit, 14);
    EXPECT_EQ(glue->prefix, nullptr);
    EXPECT_EQ(glue->l, a);
    EXPECT_EQ(glue->r, b);

    // 10.0.0.0/14 belongs exactly where the glue node is: it takes it over.
    quon_address_prefix covering = v4("10.0.0.0", 14);
    EXPECT_EQ(quon_patricia_lookup(trie.get(), &covering), glue);
    EXPECT_EQ(trie->num_active_node, 3);
    EXPECT_EQ(text_of(glue), "10.0.0.0/14");

    // Removing it again (two children) turns it back into glue.
    quon_patricia_remove(trie.get(), glue);
    EXPECT_EQ(trie->head, glue);
    EXPECT_EQ(glue->prefix, nullptr);
    EXPECT_EQ(trie->num_active_node, 3);

    // Removing a leaf takes the glue node with it.
    quon_patricia_remove(trie.get(), a);
    EXPECT_EQ(trie->num_active_node, 1);
    EXPECT_EQ(trie->head, b);
    EXPECT_EQ(b->parent, nullptr);
}

TEST(Patricia, RemoveNodeWithOneChild) {
    trie_ptr trie(quon_patricia_new(32));
    quon_address_prefix slash8 = v4("10.0.0.0", 8);
    quon_address_prefix slash16 = v4("10.1.0.0", 16);
    quon_address_prefix slash24 = v4("10.1.2.0", 24);
    quon_trie_node *top = quon_patricia_lookup(trie.get(), &slash8);
    quon_trie_node *middle = quon_patricia_lookup(trie.get(), &slash16);
    quon_trie_node *bottom = quon_patricia_lookup(trie.get(), &slash24);
    ASSERT_EQ(bottom->parent, middle);
    quon_patricia_remove(trie.get(), middle);
    EXPECT_EQ(trie->num_active_node, 2);
    EXPECT_EQ(bottom->parent, top);
    EXPECT_EQ(top->l, bottom);
    quon_patricia_remove(trie.get(), top);
    EXPECT_EQ(trie->head, bottom);
    EXPECT_EQ(bottom->parent, nullptr);
    quon_patricia_remove(trie.get(), bottom);
    EXPECT_EQ(trie->head, nullptr);
    EXPECT_EQ(trie->num_active_node, 0);
}

TEST(Patricia, DuplicateInsertReturnsTheSameNode) {
    trie_ptr trie(quon_patricia_new(32));
    quon_address_prefix prefix = v4("192.168.0.0", 16);
    quon_trie_node *node = quon_patricia_lookup(trie.get(), &prefix);
    // Bits beyond the length do not count.
    quon_address_prefix same = v4("192.168.77.1", 16);
    EXPECT_EQ(quon_patricia_lookup(trie.get(), &same), node);
    EXPECT_EQ(quon_patricia_lookup(trie.get(), node->prefix), node);
    EXPECT_EQ(trie->num_active_node, 1);
    EXPECT_EQ(node->prefix->ref_count, 1);
}

TEST(Patricia, InclusiveFlag) {
    trie_ptr trie(quon_patricia_new(32));
    quon_address_prefix slash8 = v4("10.0.0.0", 8);
    quon_trie_node *node = quon_patricia_lookup(trie.get(), &slash8);
    EXPECT_EQ(quon_patricia_search_best2(trie.get(), &slash8, false), nullptr);
    EXPECT_EQ(quon_patricia_search_best2(trie.get(), &slash8, true), node);
    quon_address_prefix everything = v4("0.0.0.0", 0);
    quon_trie_node *root = quon_patricia_lookup(trie.get(), &everything);
    EXPECT_EQ(quon_patricia_search_best2(trie.get(), &slash8, false), root);
}

TEST(Patricia, DefaultRouteCoversEveryAddress) {
    trie_ptr trie(quon_patricia_new(32));
    quon_address_prefix everything = v4("0.0.0.0", 0);
    quon_trie_node *root = quon_patricia_lookup(trie.get(), &everything);
    for (const char *address : {"0.0.0.0", "10.1.2.3", "128.0.0.1", "255.255.255.255"}) {
        const quon_address_prefix query = v4(address, 32);
        EXPECT_EQ(quon_patricia_search_longest(trie.get(), &query), root) << address;
    }
}

TEST(Patricia, AddAddressRefusesLengthsTheTrieCannotHold) {
    trie_ptr trie(quon_patricia_new(32));
    const uint8_t zero[4] = {0, 0, 0, 0};
    const uint8_t ten[16] = {10, 0, 0, 1};
    for (int round = 0; round < 2; ++round) {
        const int nodes = trie->num_active_node;
        EXPECT_EQ(quon_patricia_add_address(trie.get(), QUON_PREFIX_FAMILY_IPV4, ten, 33), nullptr);
        EXPECT_EQ(quon_patricia_add_address(trie.get(), QUON_PREFIX_FAMILY_IPV4, ten, -1), nullptr);
        EXPECT_EQ(trie->num_active_node, nodes);
        // Second round: the same with 0.0.0.0/0 stored.
        ASSERT_NE(quon_patricia_add_address(trie.get(), QUON_PREFIX_FAMILY_IPV4, zero, 0), nullptr);
    }
    EXPECT_EQ(trie->num_active_node, 1);

    // An IPv6 prefix too long for an IPv4 trie, and an IPv6 trie's limit.
    quon_address_prefix wide = v6("2001:db8::", 64);
    EXPECT_EQ(quon_patricia_lookup(trie.get(), &wide), nullptr);
    trie_ptr six(quon_patricia_new(128));
    EXPECT_EQ(quon_patricia_add_address(six.get(), QUON_PREFIX_FAMILY_IPV6, ten, 129), nullptr);
    EXPECT_NE(quon_patricia_add_address(six.get(), QUON_PREFIX_FAMILY_IPV6, ten, 128), nullptr);
    EXPECT_EQ(quon_patricia_new(129), nullptr);
}

TEST(Patricia, PrefixBuilders) {
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const struct {
        const char *name;
        int (*make)(quon_address_prefix *, const void *, int, int);
        int bitlen;
        int maxbits;
        int result;
        uint16_t family;
        size_t copied;
    } cases[] = {
        {"ipv4", quon_make_ipv4_prefix, 24, 32, 0, QUON_PREFIX_FAMILY_IPV4, 4},
        {"ipv4 too long", quon_make_ipv4_prefix, 33, 32, -1, 0, 0},
        {"ipv4 negative", quon_make_ipv4_prefix, -1, 32, -1, 0, 0},
        {"ipv6", quon_make_ipv6_prefix, 128, 128, 0, QUON_PREFIX_FAMILY_IPV6, 16},
        {"ipv6 in ipv4 trie", quon_make_ipv6_prefix, 20, 32, 0, QUON_PREFIX_FAMILY_IPV6, 4},
        {"mac", quon_make_mac_prefix, 48, 48, 0, QUON_PREFIX_FAMILY_MAC, 6},
        {"mac too long", quon_make_mac_prefix, 49, 48, -1, 0, 0},
    };
    for (const auto &c : cases) {
        quon_address_prefix prefix;
        std::memset(&prefix, 0xee, sizeof(prefix));
        EXPECT_EQ(c.make(&prefix, bytes, c.bitlen, c.maxbits), c.result) << c.name;
        EXPECT_EQ(prefix.family, c.family) << c.name;
        EXPECT_EQ(prefix.ref_count, 0) << c.name;
        for (size_t i = 0; i < 16; ++i)
            EXPECT_EQ(prefix.address[i], i < c.copied ? bytes[i] : 0) << c.name << " byte " << i;
    }
}

TEST(Patricia, HeapPrefixIsSizedForItsFamily) {
    const uint64_t node_size = sizeof(quon_trie_node);
    const struct {
        quon_address_prefix prefix;
        int maxbits;
        uint64_t prefix_bytes;
    } cases[] = {
        {v4("10.0.0.0", 8), 32, 8 + 4},
        {v6("2001:db8::", 32), 128, 8 + 16},
    };
    for (auto c : cases) {
        trie_ptr trie(quon_patricia_new(c.maxbits));
        const uint64_t before = quon_get_allocated_bytes();
        ASSERT_NE(quon_patricia_lookup(trie.get(), &c.prefix), nullptr);
        EXPECT_EQ(quon_get_allocated_bytes() - before, node_size + c.prefix_bytes);
    }
    quon_address_prefix unknown;
    std::memset(&unknown, 0, sizeof(unknown));
    unknown.family = 7;
    EXPECT_EQ(quon_patricia_copy_prefix(&unknown), nullptr);
    trie_ptr trie(quon_patricia_new(32));
    EXPECT_EQ(quon_patricia_lookup(trie.get(), &unknown), nullptr);
    EXPECT_EQ(trie->num_active_node, 0);
}

TEST(Patricia, MacPrefixes) {
    trie_ptr trie(quon_patricia_new(48));
    const uint8_t vendor[6] = {0x00, 0x1b, 0x21, 0, 0, 0};
    const uint8_t station[6] = {0x00, 0x1b, 0x21, 0x3a, 0x4b, 0x5c};
    const uint8_t other[6] = {0x00, 0x1b, 0x22, 0x3a, 0x4b, 0x5c};
    quon_address_prefix prefix;
    ASSERT_EQ(quon_make_mac_prefix(&prefix, vendor, 24, 48), 0);
    quon_trie_node *node = quon_patricia_lookup(trie.get(), &prefix);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(quon_make_mac_prefix(&prefix, station, 48, 48), 0);
    EXPECT_EQ(quon_patricia_search_longest(trie.get(), &prefix), node);
    ASSERT_EQ(quon_make_mac_prefix(&prefix, other, 48, 48), 0);
    EXPECT_EQ(quon_patricia_search_longest(trie.get(), &prefix), nullptr);
}

TEST(Patricia, DuplicateSharesPrefixesAndCopiesValues) {
    trie_ptr original(quon_patricia_new(32));
    int data = 1;
    const struct {
        const char *address;
        int bitlen;
        uint64_t value;
    } rows[] = {{"10.0.0.0", 8, 80}, {"10.1.0.0", 16, 160}, {"10.2.0.0", 16, 161}};
    for (const auto &row : rows) {
        quon_address_prefix prefix = v4(row.address, row.bitlen);
        quon_trie_node *node = quon_patricia_lookup(original.get(), &prefix);
        quon_trie_node_set_value(node, row.value);
        quon_trie_node_set_data(node, &data);
    }

    trie_ptr copy(quon_patricia_duplicate(original.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->maxbits, 32);
    EXPECT_EQ(copy->num_active_node, original->num_active_node);
    for (const auto &row : rows) {
        const quon_address_prefix query = v4(row.address, row.bitlen);
        quon_trie_node *mine = quon_patricia_search_exact(original.get(), &query);
        quon_trie_node *theirs = quon_patricia_search_exact(copy.get(), &query);
        ASSERT_NE(theirs, nullptr) << row.address;
        EXPECT_EQ(quon_trie_node_value(theirs), row.value);
        EXPECT_EQ(quon_trie_node_data(theirs), nullptr);
        EXPECT_EQ(theirs->prefix, mine->prefix) << "prefix records are shared";
        EXPECT_EQ(mine->prefix->ref_count, 2);
    }

    copy.reset();
    for (const auto &row : rows) {
        const quon_address_prefix query = v4(row.address, row.bitlen);
        quon_trie_node *mine = quon_patricia_search_exact(original.get(), &query);
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(mine->prefix->ref_count, 1);
        EXPECT_EQ(text_of(mine), std::string(row.address) + "/" + std::to_string(row.bitlen));
    }
    EXPECT_EQ(quon_patricia_duplicate(nullptr), nullptr);
}

TEST(Patricia, SearchCounters) {
    trie_ptr trie(quon_patricia_new(32));
    quon_search_counters counts{99, 99};
    const quon_address_prefix slash8 = v4("10.0.0.0", 8);
    const quon_address_prefix inside = v4("10.9.9.9", 32);
    const quon_address_prefix outside = v4("11.9.9.9", 32);

    quon_patricia_search_longest(trie.get(), &inside); // empty trie: counted, no hit
    quon_address_prefix stored = slash8;
    quon_patricia_lookup(trie.get(), &stored);          // inserts are not searches
    quon_patricia_search_longest(trie.get(), &inside);  // hit
    quon_patricia_search_best2(trie.get(), &outside, true);
    quon_patricia_search_exact(trie.get(), &slash8);    // hit
    quon_patricia_search_exact(trie.get(), &inside);
    quon_patricia_search_counts(trie.get(), &counts);
    EXPECT_EQ(counts.searches, 5u);
    EXPECT_EQ(counts.hits, 2u);

    quon_patricia_search_counts(nullptr, &counts);
    EXPECT_EQ(counts.searches, 0u);
    EXPECT_EQ(counts.hits, 0u);
    EXPECT_EQ(quon_patricia_max_length(trie.get()), 32);
    EXPECT_EQ(quon_patricia_max_length(nullptr), 0);
}

std::vector<std::string> visited;

TEST(Patricia, WalksVisitPrefixNodesInTheirOrder) {
    trie_ptr trie(quon_patricia_new(32));
    // 10/8 on top; 10.1/16 and 10.2/16 under a glue node; 10.2.3/24 below.
    for (const auto &[address, bitlen] :
         std::vector<std::pair<const char *, int>>{
             {"10.2.0.0", 16}, {"10.0.0.0", 8}, {"10.1.0.0", 16}, {"10.2.3.0", 24}}) {
        quon_address_prefix prefix = v4(address, bitlen);
        ASSERT_NE(quon_patricia_lookup(trie.get(), &prefix), nullptr);
    }

    visited.clear();
    quon_patricia_process(trie.get(), [](quon_address_prefix *prefix, void *) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, prefix->address, text, sizeof(text));
        visited.push_back(std::string(text) + "/" + std::to_string(prefix->bitlen));
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/16", "10.2.0.0/16",
                                                 "10.2.3.0/24"}));

    // In order: the /24 hangs on the left of 10.2/16 (bit 16 of 10.2.3.0 is 0).
    visited.clear();
    int user = 0;
    const size_t calls = quon_patricia_visit_all(
        trie.get(),
        [](quon_trie_node *node, void *, void *argument) {
            ++*static_cast<int *>(argument);
            visited.push_back(text_of(node));
        },
        &user);
    EXPECT_EQ(calls, 4u);
    EXPECT_EQ(user, 4);
    EXPECT_EQ(visited, (std::vector<std::string>{"10.1.0.0/16", "10.2.3.0/24", "10.2.0.0/16",
                                                 "10.0.0.0/8"}));

    trie_ptr empty(quon_patricia_new(32));
    EXPECT_EQ(quon_patricia_visit_all(empty.get(), [](quon_trie_node *, void *, void *) {}, nullptr),
              0u);
    EXPECT_EQ(quon_patricia_visit_all(nullptr, [](quon_trie_node *, void *, void *) {}, nullptr),
              0u);
}

int destroyed = 0;

TEST(Patricia, ClearReleasesEveryNodeAndItsData) {
    quon_patricia_trie *trie = quon_patricia_new(128);
    for (int i = 0; i < 40; ++i) {
        uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, static_cast<uint8_t>(i * 37)};
        quon_trie_node *node =
            quon_patricia_add_address(trie, QUON_PREFIX_FAMILY_IPV6, address, 40 + i % 9);
        ASSERT_NE(node, nullptr);
        if (quon_trie_node_data(node) == nullptr)
            quon_trie_node_set_data(node, quon_allocate_memory(8));
    }
    ASSERT_GT(trie->num_active_node, 0);
    const int with_data = static_cast<int>(quon_patricia_visit_all(
        trie, [](quon_trie_node *, void *, void *) {}, nullptr));
    destroyed = 0;
    quon_Clear_Patricia(trie, [](void *data) {
        ++destroyed;
        quon_release_memory(data);
    });
    EXPECT_EQ(destroyed, with_data);
    EXPECT_EQ(trie->num_active_node, 0);
    EXPECT_EQ(trie->head, nullptr);
    quon_patricia_free(trie, nullptr);
    quon_patricia_free(nullptr, nullptr);
}

} // namespace
