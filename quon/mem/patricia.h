#pragma once

// Layout of the PATRICIA trie records. Only the trie code and its tests look
// inside; everyone else goes through the accessors of quon.h.

#include "quon/mem/mem.h"

struct quon_trie_node {
    uint16_t bit;                  // bit tested here; a prefix node's prefix length
    quon_address_prefix *prefix;   // none in a glue node
    quon_trie_node *l;             // bit clear
    quon_trie_node *r;             // bit set
    quon_trie_node *parent;
    void *data;                    // user data, none in a glue node
    uint64_t value;                // user value
};

struct quon_patricia_trie {
    quon_trie_node *head;
    uint16_t maxbits;
    int32_t num_active_node;       // glue nodes included
    uint64_t searches;
    uint64_t hits;
};

// A path from the head holds at most maxbits + 1 nodes.
inline constexpr int QUON_PATRICIA_STACK_DEPTH = QUON_PATRICIA_MAXBITS + 1;
