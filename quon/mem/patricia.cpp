// PATRICIA trie over IPv4, IPv6 and MAC prefixes, in the classic form of
// routing-table code: every node tests one bit, glue nodes (no prefix) join
// two subtrees that differ at their bit, and prefix records are shared between
// tries by reference count.
//
// Bits are numbered from 0 at the most significant bit of the first address
// byte. Everything is iterative except the in-order walk and duplication,
// whose recursion depth is bounded by the path length (at most 129 nodes).

#include "quon/mem/patricia.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr size_t prefix_head_size = offsetof(quon_address_prefix, address);
static_assert(prefix_head_size == 8, "prefix head is family, bitlen and ref_count");

// Address bytes a prefix record of this family really holds. A heap IPv4
// record is allocated with 4 address bytes only, so nothing may read further.
size_t address_capacity(uint16_t family) {
    return family == QUON_PREFIX_FAMILY_IPV4 ? 4 : sizeof(quon_address_prefix::address);
}

bool bit_set(const quon_address_prefix *prefix, unsigned bit) {
    if (bit >= address_capacity(prefix->family) * 8)
        return false;
    return (prefix->address[bit >> 3] & (0x80u >> (bit & 7))) != 0;
}

// Whether the first n bits of a and b agree: whole 32-bit words first, then
// the rest of the next word under a mask of leading ones.
bool same_leading_bits(const quon_address_prefix *a, const quon_address_prefix *b, unsigned n) {
    if (n > address_capacity(a->family) * 8 || n > address_capacity(b->family) * 8)
        return false;
    size_t offset = 0;
    for (; n >= 32; n -= 32, offset += 4) {
        uint32_t word_a;
        uint32_t word_b;
        std::memcpy(&word_a, a->address + offset, 4);
        std::memcpy(&word_b, b->address + offset, 4);
        if (word_a != word_b)
            return false;
    }
    if (n == 0)
        return true;
    uint32_t word_a;
    uint32_t word_b;
    std::memcpy(&word_a, a->address + offset, 4);
    std::memcpy(&word_b, b->address + offset, 4);
    const uint32_t mask = htonl(0xffffffffu << (32 - n));
    return ((word_a ^ word_b) & mask) == 0;
}

quon_trie_node *new_node(uint16_t bit) {
    auto *node = static_cast<quon_trie_node *>(quon_allocate_zeroed(1, sizeof(quon_trie_node)));
    if (node != nullptr)
        node->bit = bit;
    return node;
}

// A heap record gains a reference; a caller's record (ref_count 0) is copied.
quon_address_prefix *share_prefix(quon_address_prefix *prefix) {
    if (prefix->ref_count != 0) {
        ++prefix->ref_count;
        return prefix;
    }
    return quon_patricia_copy_prefix(prefix);
}

// Puts replacement where child hangs under parent (or at the head).
void replace_child(quon_patricia_trie *trie, quon_trie_node *parent, const quon_trie_node *child,
                   quon_trie_node *replacement) {
    if (parent == nullptr)
        trie->head = replacement;
    else if (parent->r == child)
        parent->r = replacement;
    else
        parent->l = replacement;
}

void copy_subtree(quon_patricia_trie *to, const quon_trie_node *node) {
    if (node == nullptr)
        return;
    if (node->prefix != nullptr) {
        quon_trie_node *copy = quon_patricia_lookup(to, node->prefix);
        if (copy != nullptr)
            copy->value = node->value;
    }
    copy_subtree(to, node->l);
    copy_subtree(to, node->r);
}

int make_prefix(quon_address_prefix *prefix, const void *address, int bitlen, int maxbits,
                uint16_t family, size_t address_bytes, int family_bits) {
    if (prefix == nullptr)
        return -1;
    std::memset(prefix, 0, sizeof(*prefix));
    // A record cannot hold more bits than its family has, whatever the trie.
    if (bitlen < 0 || bitlen > maxbits || bitlen > family_bits || address == nullptr)
        return -1;
    std::memcpy(prefix->address, address, address_bytes);
    prefix->bitlen = static_cast<uint16_t>(bitlen);
    prefix->family = family;
    return 0;
}

} // namespace

extern "C" {

quon_address_prefix *quon_patricia_copy_prefix(const quon_address_prefix *prefix) {
    if (prefix == nullptr)
        return nullptr;
    size_t address_bytes;
    switch (prefix->family) {
    case QUON_PREFIX_FAMILY_IPV4:
        address_bytes = 4;
        break;
    case QUON_PREFIX_FAMILY_IPV6:
    case QUON_PREFIX_FAMILY_MAC:
        address_bytes = 16;
        break;
    default:
        return nullptr;
    }
    auto *copy = static_cast<quon_address_prefix *>(
        quon_allocate_zeroed(1, prefix_head_size + address_bytes));
    if (copy == nullptr)
        return nullptr;
    copy->family = prefix->family;
    copy->bitlen = prefix->bitlen;
    copy->ref_count = 1;
    std::memcpy(copy->address, prefix->address, address_bytes);
    return copy;
}

void quon_Deref_Prefix(quon_address_prefix *prefix) {
    // A record with no references is a caller's own and not ours to release.
    if (prefix == nullptr || prefix->ref_count <= 0)
        return;
    if (--prefix->ref_count == 0)
        quon_release_memory(prefix);
}

quon_patricia_trie *quon_patricia_new(int maxbits) {
    if (maxbits < 0 || maxbits > QUON_PATRICIA_MAXBITS)
        return nullptr;
    auto *trie =
        static_cast<quon_patricia_trie *>(quon_allocate_zeroed(1, sizeof(quon_patricia_trie)));
    if (trie != nullptr)
        trie->maxbits = static_cast<uint16_t>(maxbits);
    return trie;
}

void quon_Clear_Patricia(quon_patricia_trie *trie, quon_patricia_data_fn destructor) {
    if (trie == nullptr)
        return;
    quon_trie_node *pending[QUON_PATRICIA_STACK_DEPTH];
    int pending_count = 0;
    quon_trie_node *node = trie->head;
    while (node != nullptr) {
        quon_trie_node *left = node->l;
        quon_trie_node *right = node->r;
        if (node->prefix != nullptr) {
            quon_Deref_Prefix(node->prefix);
            if (node->data != nullptr && destructor != nullptr)
                destructor(node->data);
        }
        quon_release_memory(node);
        --trie->num_active_node;

        if (left != nullptr) {
            if (right != nullptr)
                pending[pending_count++] = right;
            node = left;
        } else if (right != nullptr) {
            node = right;
        } else if (pending_count > 0) {
            node = pending[--pending_count];
        } else {
            node = nullptr;
        }
    }
    // Every node is gone: leave no dangling head behind.
    trie->head = nullptr;
}

void quon_patricia_free(quon_patricia_trie *trie, quon_patricia_data_fn destructor) {
    if (trie == nullptr)
        return;
    quon_Clear_Patricia(trie, destructor);
    quon_release_memory(trie);
}

quon_trie_node *quon_patricia_search_exact(quon_patricia_trie *trie,
                                           const quon_address_prefix *prefix) {
    if (trie == nullptr || prefix == nullptr)
        return nullptr;
    ++trie->searches;
    const unsigned bitlen = prefix->bitlen;
    quon_trie_node *node = trie->head;
    if (node == nullptr)
        return nullptr;
    while (node->bit < bitlen) {
        node = bit_set(prefix, node->bit) ? node->r : node->l;
        if (node == nullptr)
            return nullptr;
    }
    if (node->bit > bitlen || node->prefix == nullptr)
        return nullptr;
    if (!same_leading_bits(node->prefix, prefix, bitlen))
        return nullptr;
    ++trie->hits;
    return node;
}

quon_trie_node *quon_patricia_search_best2(quon_patricia_trie *trie,
                                           const quon_address_prefix *prefix, bool inclusive) {
    if (trie == nullptr || prefix == nullptr)
        return nullptr;
    ++trie->searches;
    const unsigned bitlen = prefix->bitlen;

    // Bits strictly increase along a path, so it never holds more than
    // QUON_PATRICIA_STACK_DEPTH nodes.
    quon_trie_node *candidates[QUON_PATRICIA_STACK_DEPTH];
    int candidate_count = 0;
    quon_trie_node *node = trie->head;
    while (node != nullptr && node->bit < bitlen) {
        if (node->prefix != nullptr)
            candidates[candidate_count++] = node;
        node = bit_set(prefix, node->bit) ? node->r : node->l;
    }
    if (inclusive && node != nullptr && node->prefix != nullptr)
        candidates[candidate_count++] = node;

    while (candidate_count > 0) {
        node = candidates[--candidate_count];
        const quon_address_prefix *stored = node->prefix;
        if (stored->bitlen <= bitlen && same_leading_bits(stored, prefix, stored->bitlen)) {
            ++trie->hits;
            return node;
        }
    }
    return nullptr;
}

quon_trie_node *quon_patricia_search_longest(quon_patricia_trie *trie,
                                             const quon_address_prefix *prefix) {
    return quon_patricia_search_best2(trie, prefix, true);
}

quon_trie_node *quon_patricia_lookup(quon_patricia_trie *trie, quon_address_prefix *prefix) {
    if (trie == nullptr || prefix == nullptr)
        return nullptr;
    const unsigned bitlen = prefix->bitlen;
    const unsigned maxbits = trie->maxbits;
    if (bitlen > maxbits || bitlen > address_capacity(prefix->family) * 8)
        return nullptr;

    if (trie->head == nullptr) {
        quon_trie_node *node = new_node(static_cast<uint16_t>(bitlen));
        if (node == nullptr)
            return nullptr;
        node->prefix = share_prefix(prefix);
        if (node->prefix == nullptr) {
            quon_release_memory(node);
            return nullptr;
        }
        trie->head = node;
        ++trie->num_active_node;
        return node;
    }

    // Walk down along the new prefix's bits to a node holding a prefix.
    // Glue nodes always have two children, so the walk never stops on one.
    quon_trie_node *node = trie->head;
    while (node->bit < bitlen || node->prefix == nullptr) {
        quon_trie_node *next =
            (node->bit < maxbits && bit_set(prefix, node->bit)) ? node->r : node->l;
        if (next == nullptr)
            break;
        node = next;
    }
    const quon_address_prefix *stored = node->prefix;
    if (stored == nullptr)
        return nullptr;

    // First bit where the new prefix and the one found differ.
    const unsigned check_bits = node->bit < bitlen ? node->bit : bitlen;
    unsigned differ_bit = 0;
    for (unsigned i = 0; i * 8 < check_bits; ++i) {
        const unsigned diff = static_cast<unsigned>(prefix->address[i] ^ stored->address[i]);
        if (diff == 0) {
            differ_bit = (i + 1) * 8;
            continue;
        }
        unsigned j = 0;
        while ((diff & (0x80u >> j)) == 0)
            ++j;
        differ_bit = i * 8 + j;
        break;
    }
    if (differ_bit > check_bits)
        differ_bit = check_bits;

    // Climb to the highest node that still tests a bit at or after it.
    quon_trie_node *parent = node->parent;
    while (parent != nullptr && parent->bit >= differ_bit) {
        node = parent;
        parent = node->parent;
    }

    if (differ_bit == bitlen && node->bit == bitlen) {
        if (node->prefix != nullptr)
            return node;
        // A glue node sits at exactly this position: it takes the prefix.
        node->prefix = share_prefix(prefix);
        return node->prefix != nullptr ? node : nullptr;
    }

    quon_trie_node *added = new_node(static_cast<uint16_t>(bitlen));
    if (added == nullptr)
        return nullptr;
    added->prefix = share_prefix(prefix);
    if (added->prefix == nullptr) {
        quon_release_memory(added);
        return nullptr;
    }
    ++trie->num_active_node;

    if (node->bit == differ_bit) {
        // Only the node the walk stopped on can be here, on its empty side.
        added->parent = node;
        if (node->bit < maxbits && bit_set(prefix, node->bit))
            node->r = added;
        else
            node->l = added;
        return added;
    }

    if (bitlen == differ_bit) {
        // The new prefix is shorter and covers the subtree: it goes above.
        // Every prefix below agrees with the stored one at bit bitlen.
        if (bitlen < maxbits && bit_set(stored, bitlen))
            added->r = node;
        else
            added->l = node;
        added->parent = node->parent;
        replace_child(trie, node->parent, node, added);
        node->parent = added;
        return added;
    }

    quon_trie_node *glue = new_node(static_cast<uint16_t>(differ_bit));
    if (glue == nullptr) {
        quon_Deref_Prefix(added->prefix);
        quon_release_memory(added);
        --trie->num_active_node;
        return nullptr;
    }
    ++trie->num_active_node;
    glue->parent = node->parent;
    if (differ_bit < maxbits && bit_set(prefix, differ_bit)) {
        glue->r = added;
        glue->l = node;
    } else {
        glue->r = node;
        glue->l = added;
    }
    added->parent = glue;
    replace_child(trie, node->parent, node, glue);
    node->parent = glue;
    return added;
}

void quon_patricia_remove(quon_patricia_trie *trie, quon_trie_node *node) {
    if (trie == nullptr || node == nullptr)
        return;

    if (node->l != nullptr && node->r != nullptr) {
        // Still needed to join its two subtrees: it becomes a glue node.
        quon_Deref_Prefix(node->prefix);
        node->prefix = nullptr;
        node->data = nullptr;
        return;
    }

    quon_trie_node *parent = node->parent;
    if (node->l == nullptr && node->r == nullptr) {
        quon_trie_node *sibling = nullptr;
        if (parent != nullptr) {
            if (parent->r == node) {
                parent->r = nullptr;
                sibling = parent->l;
            } else {
                parent->l = nullptr;
                sibling = parent->r;
            }
        } else {
            trie->head = nullptr;
        }
        quon_Deref_Prefix(node->prefix);
        quon_release_memory(node);
        --trie->num_active_node;
        if (parent == nullptr || parent->prefix != nullptr)
            return;
        // A glue node left with one child has no reason to exist.
        replace_child(trie, parent->parent, parent, sibling);
        if (sibling != nullptr)
            sibling->parent = parent->parent;
        quon_release_memory(parent);
        --trie->num_active_node;
        return;
    }

    quon_trie_node *child = node->r != nullptr ? node->r : node->l;
    child->parent = parent;
    replace_child(trie, parent, node, child);
    quon_Deref_Prefix(node->prefix);
    quon_release_memory(node);
    --trie->num_active_node;
}

void quon_patricia_process(quon_patricia_trie *trie, quon_patricia_prefix_fn fn) {
    if (trie == nullptr || fn == nullptr)
        return;
    quon_trie_node *pending[QUON_PATRICIA_STACK_DEPTH];
    int pending_count = 0;
    quon_trie_node *node = trie->head;
    while (node != nullptr) {
        if (node->prefix != nullptr)
            fn(node->prefix, node->data);
        if (node->l != nullptr) {
            if (node->r != nullptr)
                pending[pending_count++] = node->r;
            node = node->l;
        } else if (node->r != nullptr) {
            node = node->r;
        } else if (pending_count > 0) {
            node = pending[--pending_count];
        } else {
            node = nullptr;
        }
    }
}

size_t quon_patricia_walk_inorder(quon_trie_node *node, quon_patricia_walk_fn fn, void *user) {
    if (node == nullptr || fn == nullptr)
        return 0;
    size_t calls = 0;
    if (node->l != nullptr)
        calls += quon_patricia_walk_inorder(node->l, fn, user);
    if (node->prefix != nullptr) {
        fn(node, node->data, user);
        ++calls;
    }
    if (node->r != nullptr)
        calls += quon_patricia_walk_inorder(node->r, fn, user);
    return calls;
}

size_t quon_patricia_visit_all(quon_patricia_trie *trie, quon_patricia_walk_fn fn, void *user) {
    if (trie == nullptr || trie->head == nullptr)
        return 0;
    return quon_patricia_walk_inorder(trie->head, fn, user);
}

quon_patricia_trie *quon_patricia_duplicate(const quon_patricia_trie *trie) {
    if (trie == nullptr)
        return nullptr;
    quon_patricia_trie *copy = quon_patricia_new(trie->maxbits);
    if (copy == nullptr)
        return nullptr;
    copy_subtree(copy, trie->head);
    return copy;
}

int quon_make_ipv4_prefix(quon_address_prefix *prefix, const void *address, int bitlen,
                          int maxbits) {
    return make_prefix(prefix, address, bitlen, maxbits, QUON_PREFIX_FAMILY_IPV4, 4, 32);
}

int quon_make_ipv6_prefix(quon_address_prefix *prefix, const void *address, int bitlen,
                          int maxbits) {
    int address_bytes = (maxbits + 7) / 8;
    if (address_bytes < 0)
        address_bytes = 0;
    if (address_bytes > 16)
        address_bytes = 16;
    return make_prefix(prefix, address, bitlen, maxbits, QUON_PREFIX_FAMILY_IPV6,
                       static_cast<size_t>(address_bytes), 128);
}

int quon_make_mac_prefix(quon_address_prefix *prefix, const void *address, int bitlen,
                         int maxbits) {
    return make_prefix(prefix, address, bitlen, maxbits, QUON_PREFIX_FAMILY_MAC, 6, 48);
}

quon_trie_node *quon_patricia_add_address(quon_patricia_trie *trie, int family,
                                          const void *address, int bitlen) {
    if (trie == nullptr)
        return nullptr;
    quon_address_prefix prefix;
    const int built = family == QUON_PREFIX_FAMILY_IPV4
                          ? quon_make_ipv4_prefix(&prefix, address, bitlen, trie->maxbits)
                          : quon_make_ipv6_prefix(&prefix, address, bitlen, trie->maxbits);
    if (built != 0)
        return nullptr;
    return quon_patricia_lookup(trie, &prefix);
}

int quon_patricia_max_length(const quon_patricia_trie *trie) {
    return trie != nullptr ? trie->maxbits : 0;
}

void quon_patricia_search_counts(const quon_patricia_trie *trie, quon_search_counters *counts) {
    if (counts == nullptr)
        return;
    counts->searches = trie != nullptr ? trie->searches : 0;
    counts->hits = trie != nullptr ? trie->hits : 0;
}

quon_address_prefix *quon_trie_node_prefix(const quon_trie_node *node) {
    return node != nullptr ? node->prefix : nullptr;
}

int quon_trie_node_bit(const quon_trie_node *node) { return node != nullptr ? node->bit : 0; }

void quon_trie_node_set_data(quon_trie_node *node, void *data) {
    if (node != nullptr)
        node->data = data;
}

void *quon_trie_node_data(const quon_trie_node *node) {
    return node != nullptr ? node->data : nullptr;
}

void quon_trie_node_set_value(quon_trie_node *node, uint64_t value) {
    if (node != nullptr)
        node->value = value;
}

uint64_t quon_trie_node_value(const quon_trie_node *node) {
    return node != nullptr ? node->value : 0;
}

} // extern "C"
