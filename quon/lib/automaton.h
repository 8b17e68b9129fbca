// Internal layout of the multi-pattern automaton, shared with the library code
// that walks compiled automata (pattern listings) and with the tests.
#pragma once

#include "quon/lib/foundations.h"

#include <cstdint>

namespace quon::automaton {

// Node kind flags.
inline constexpr uint8_t kind_single_edge = 0x01; // `edges` is the child itself
inline constexpr uint8_t kind_range = 0x02;       // edge table indexed by character - `character`
inline constexpr uint8_t kind_root = 0x04;
inline constexpr uint8_t kind_matches = 0x08; // ends a pattern or inherits matches
inline constexpr uint8_t kind_has_edges = 0x10;
inline constexpr uint8_t kind_numbered = 0x20; // processed by compilation

// Automaton feature bits.
inline constexpr uint8_t feature_fold_case = 0x01;
inline constexpr uint8_t feature_sparse_root = 0x02;
inline constexpr uint8_t feature_debug = 0x04;

inline constexpr unsigned max_pattern_length = 256;
// Levels 0..257: level 1 holds the root, so a node of depth d sits at level
// d + 1 and the deepest pattern byte (depth 256) at level 257.
inline constexpr unsigned walk_levels = 258;
inline constexpr uint32_t default_sparse_threshold = 16;
inline constexpr uint16_t table_initial_capacity = 8;
inline constexpr uint16_t table_growth = 8;
inline constexpr uint16_t list_initial_capacity = 8;
inline constexpr uint16_t list_growth = 8;
// The accepted mask is 32 bits wide; classification looks at this many
// entries of a list.
inline constexpr unsigned classified_entries = 31;

// An edge table: one allocation holding this header, the child pointers and
// the characters (the character array is padded to a multiple of 8 so that a
// scan may read whole 64-bit words).
struct edge_table {
    uint16_t count;
    uint16_t capacity;
    uint32_t present[8]; // bit c: character c has a real child (filled by compilation)
    quon_automaton_node **children;
    uint8_t *characters;
};

struct match_list {
    uint16_t count;
    uint16_t capacity;
    quon_automaton_match_entry *entries;
};

struct walk_level {
    quon_automaton_node *node;
    uint16_t next_edge;
    // Character of the edge from this level's node to the child being visited:
    // for a node of depth d this is the path character of depth d.
    uint8_t path_character;
};

} // namespace quon::automaton

struct quon_automaton_node {
    uint32_t id;
    uint8_t character; // single edge: its character; range table: lowest character
    uint8_t kind;
    uint16_t depth;
    quon::automaton::match_list *matches;
    void *edges; // quon_automaton_node * (single edge) or edge_table *
    quon_automaton_node *failure;
    uint8_t *characters; // table nodes: the table's character array, set by compilation
};

struct quon_automaton {
    quon_automaton_node *root;
    quon_automaton_match_fn match_callback;
    uint32_t node_count; // the root is not counted
    uint16_t open;
    uint8_t features;
    // Set once a compilation has started to restructure nodes; a failed
    // compilation leaves the automaton open for another attempt only.
    uint8_t compile_started;
    uint64_t pattern_count;
    uint64_t longest_pattern;
    quon::automaton::walk_level walk_stack[quon::automaton::walk_levels];
    uint32_t node_id_counter;
    uint32_t sparse_threshold;
    uint32_t single_edge_nodes;
    uint32_t range_nodes;
    uint32_t sparse_nodes;
    char name[32];
    uint64_t searches;
    uint64_t matches;
};

namespace quon::automaton {

inline edge_table *table_of(const quon_automaton_node *node) {
    return static_cast<edge_table *>(node->edges);
}

// Number of outgoing edges as a walk sees them (range tables count their
// hole entries).
inline unsigned edge_count(const quon_automaton_node *node) {
    if (node->edges == nullptr)
        return 0;
    if (node->kind & kind_single_edge)
        return 1;
    return table_of(node)->count;
}

} // namespace quon::automaton
