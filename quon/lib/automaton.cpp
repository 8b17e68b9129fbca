// Multi-pattern automaton: a trie of the patterns with failure links
// (Aho-Corasick). Compilation merges every node's match list with the lists
// along its failure chain and turns edge tables into direct-index range tables
// where that costs little memory, so a search step is one table lookup and a
// match report reads only the current node's list.

#include "quon/lib/automaton.h"
#include "quon/lib/text_checks.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

using namespace quon::automaton;
using node_t = quon_automaton_node;

namespace {

// Process-wide switch that, together with an automaton's debug feature, turns
// on the debug option of its searches.
std::atomic<int> global_debug{0};

constexpr int result_ok = 0;
constexpr int result_duplicate = 1;
constexpr int result_too_long = 2;
constexpr int result_empty = 3;
constexpr int result_compiled = 4;
constexpr int result_failure = 5;

using quon::is_ascii_letter;

constexpr size_t padded_to_8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

bool is_table(const node_t *node) {
    return node->edges != nullptr && (node->kind & kind_single_edge) == 0;
}

// ---- Edge tables -------------------------------------------------------

edge_table *allocate_table(uint16_t capacity) {
    const size_t bytes = sizeof(edge_table) + capacity * sizeof(node_t *) + padded_to_8(capacity);
    auto *table = static_cast<edge_table *>(quon_allocate_zeroed(1, bytes));
    if (table == nullptr)
        return nullptr;
    table->capacity = capacity;
    table->children = reinterpret_cast<node_t **>(table + 1);
    table->characters = reinterpret_cast<uint8_t *>(table->children + capacity);
    return table;
}

// A copy of `table` with room for `capacity` entries; the old table is freed.
// NULL (and the old table untouched) when memory runs out.
edge_table *regrow_table(edge_table *table, uint16_t capacity) {
    edge_table *grown = allocate_table(capacity);
    if (grown == nullptr)
        return nullptr;
    grown->count = table->count;
    std::memcpy(grown->present, table->present, sizeof(grown->present));
    std::memcpy(grown->children, table->children, table->count * sizeof(node_t *));
    std::memcpy(grown->characters, table->characters, table->count);
    quon_release_memory(table);
    return grown;
}

size_t table_bytes(const edge_table *table) {
    return sizeof(edge_table) + table->capacity * sizeof(node_t *) + padded_to_8(table->capacity);
}

bool present(const edge_table *table, uint8_t c) {
    return (table->present[c >> 5] & (1u << (c & 31))) != 0;
}

void mark_present(edge_table *table, uint8_t c) { table->present[c >> 5] |= 1u << (c & 31); }

// ---- Match lists -------------------------------------------------------

size_t list_bytes(uint16_t capacity) {
    return sizeof(match_list) + capacity * sizeof(quon_automaton_match_entry);
}

bool append_entry(node_t *node, const quon_automaton_match_entry &entry) {
    match_list *list = node->matches;
    if (list == nullptr) {
        list = static_cast<match_list *>(quon_allocate_zeroed(1, list_bytes(list_initial_capacity)));
        if (list == nullptr)
            return false;
        list->capacity = list_initial_capacity;
        list->entries = reinterpret_cast<quon_automaton_match_entry *>(list + 1);
        node->matches = list;
    } else if (list->count == list->capacity) {
        const auto capacity = static_cast<uint16_t>(list->capacity + list_growth);
        auto *grown = static_cast<match_list *>(quon_resize_memory(list, list_bytes(capacity)));
        if (grown == nullptr)
            return false;
        list = grown;
        list->capacity = capacity;
        list->entries = reinterpret_cast<quon_automaton_match_entry *>(list + 1);
        node->matches = list;
    }
    list->entries[list->count++] = entry;
    return true;
}

bool holds_text(const match_list *list, const quon_automaton_match_entry &entry) {
    for (uint16_t k = 0; k < list->count; ++k) {
        const quon_automaton_match_entry &held = list->entries[k];
        if (held.length == entry.length && std::memcmp(held.text, entry.text, entry.length) == 0)
            return true;
    }
    return false;
}

// ---- Transitions -------------------------------------------------------

// Child for character c in any state of the node: before compilation (tables
// in insertion order, no presence bits) and after it.
node_t *find_child(const node_t *node, uint8_t c) {
    if (node->edges == nullptr)
        return nullptr;
    if (node->kind & kind_single_edge)
        return node->character == c ? static_cast<node_t *>(node->edges) : nullptr;
    const edge_table *table = table_of(node);
    if (node->kind & kind_range) {
        if (c < node->character || c - node->character >= table->count)
            return nullptr;
        return table->children[c - node->character];
    }
    for (uint16_t i = 0; i < table->count; ++i)
        if (table->characters[i] == c && table->children[i] != nullptr)
            return table->children[i];
    return nullptr;
}

// Transition of a compiled node: one bitmap test, then a direct index or a
// scan of the few characters of a sparse table.
inline node_t *transition(const node_t *node, uint8_t c) {
    if (node->kind & kind_single_edge)
        return node->character == c ? static_cast<node_t *>(node->edges) : nullptr;
    const edge_table *table = table_of(node);
    if (table == nullptr || !present(table, c))
        return nullptr;
    if (node->kind & kind_range)
        return table->children[c - node->character];
    const void *found = std::memchr(node->characters, c, table->count);
    if (found == nullptr)
        return nullptr;
    return table->children[static_cast<const uint8_t *>(found) - node->characters];
}

// ---- Insertion ---------------------------------------------------------

node_t *add_child(quon_automaton *automaton, node_t *parent, uint8_t c) {
    auto *child = static_cast<node_t *>(quon_allocate_zeroed(1, sizeof(node_t)));
    if (child == nullptr)
        return nullptr;
    child->depth = static_cast<uint16_t>(parent->depth + 1);

    if (parent->edges == nullptr) {
        parent->edges = child;
        parent->character = c;
        parent->kind |= kind_single_edge | kind_has_edges;
    } else if (parent->kind & kind_single_edge) {
        edge_table *table = allocate_table(table_initial_capacity);
        if (table == nullptr) {
            quon_release_memory(child);
            return nullptr;
        }
        table->children[0] = static_cast<node_t *>(parent->edges);
        table->characters[0] = parent->character;
        table->children[1] = child;
        table->characters[1] = c;
        table->count = 2;
        parent->edges = table;
        parent->kind = static_cast<uint8_t>(parent->kind & ~kind_single_edge);
    } else {
        edge_table *table = table_of(parent);
        if (table->count == table->capacity) {
            edge_table *grown =
                regrow_table(table, static_cast<uint16_t>(table->capacity + table_growth));
            if (grown == nullptr) {
                quon_release_memory(child);
                return nullptr;
            }
            table = grown;
            parent->edges = table;
        }
        table->children[table->count] = child;
        table->characters[table->count] = c;
        ++table->count;
    }
    child->id = ++automaton->node_id_counter;
    ++automaton->node_count;
    return child;
}

// ---- Walks -------------------------------------------------------------

// Depth-first walk over the automaton's own stack. `enter(node, level)` runs
// at a node's first visit and may restructure its edges; `edge(parent, child,
// index, level)` runs before descending; `leave(node, edges)` runs after the
// node's last edge, once the walk no longer touches the node. A non-zero
// return of enter or leave ends the walk with that value.
template <typename Enter, typename Edge, typename Leave>
int walk(quon_automaton *automaton, Enter &&enter, Edge &&edge, Leave &&leave) {
    walk_level *stack = automaton->walk_stack;
    unsigned level = 1;
    stack[level] = {automaton->root, 0, 0};
    if (const int stop = enter(automaton->root, level))
        return stop;
    while (level > 0) {
        walk_level &top = stack[level];
        node_t *node = top.node;
        const unsigned count = edge_count(node);
        if (top.next_edge < count) {
            const unsigned index = top.next_edge++;
            node_t *child;
            uint8_t c;
            if (node->kind & kind_single_edge) {
                child = static_cast<node_t *>(node->edges);
                c = node->character;
            } else {
                child = table_of(node)->children[index];
                c = table_of(node)->characters[index];
            }
            if (child == nullptr || level + 1 >= walk_levels)
                continue;
            top.path_character = c;
            edge(node, child, index, level);
            ++level;
            stack[level] = {child, 0, 0};
            if (const int stop = enter(child, level))
                return stop;
        } else {
            --level;
            if (const int stop = leave(node, count))
                return stop;
        }
    }
    return 0;
}

constexpr auto no_enter = [](node_t *, unsigned) { return 0; };
constexpr auto no_edge = [](node_t *, node_t *, unsigned, unsigned) {};
constexpr auto no_leave = [](node_t *, unsigned) { return 0; };

// ---- Compilation -------------------------------------------------------

// The failure link of a child at depth D is the node reached by the longest
// proper suffix of its path that is itself a path of the trie. The path is on
// the walk stack: the character of depth d sits at level d + 1. Suffixes are
// tried from the longest; one longer than the parent's failure path plus one
// byte cannot be a trie path (its own prefix would be a longer suffix of the
// parent's path), so the search starts there. The walk is pre-order, so the
// parent's link is already set.
void set_failure_link(quon_automaton *automaton, const node_t *parent, node_t *child,
                      unsigned depth) {
    const walk_level *stack = automaton->walk_stack;
    unsigned first = 1;
    if (parent->failure != nullptr && depth - 1 > parent->failure->depth)
        first = depth - 1 - parent->failure->depth;
    child->failure = automaton->root;
    for (unsigned start = first; start < depth; ++start) {
        node_t *node = automaton->root;
        for (unsigned d = start; d < depth && node != nullptr; ++d)
            node = find_child(node, stack[d + 1].path_character);
        if (node != nullptr) {
            child->failure = node;
            return;
        }
    }
}

// Appends to the node's list every entry of the lists along its failure chain
// that it does not hold yet, in chain order. Entries already present (from an
// earlier, interrupted compilation) are not added twice.
bool merge_matches(node_t *node) {
    for (const node_t *link = node->failure; link != nullptr; link = link->failure) {
        const match_list *list = link->matches;
        if (list == nullptr)
            continue;
        for (uint16_t k = 0; k < list->count; ++k) {
            if (node->matches != nullptr && holds_text(node->matches, list->entries[k]))
                continue;
            quon_automaton_match_entry inherited = list->entries[k];
            inherited.inherited = 1;
            if (!append_entry(node, inherited))
                return false;
        }
    }
    if (node->matches != nullptr && node->matches->count > 0)
        node->kind |= kind_matches;
    return true;
}

// Lays out the table's real entries by character over lo..lo + width - 1,
// with NULL children for the characters without an edge.
void make_range(node_t *node, edge_table *table, uint8_t lo, unsigned width) {
    node_t *children[256] = {};
    for (uint16_t i = 0; i < table->count; ++i)
        children[table->characters[i] - lo] = table->children[i];
    for (unsigned i = 0; i < width; ++i) {
        table->children[i] = children[i];
        table->characters[i] = static_cast<uint8_t>(lo + i);
    }
    table->count = static_cast<uint16_t>(width);
    node->character = lo;
    node->kind |= kind_range;
}

void compact_edges(quon_automaton *automaton, node_t *node) {
    edge_table *table = table_of(node);
    if (table->count == 0)
        return;
    uint8_t lo = 255;
    uint8_t hi = 0;
    for (uint16_t i = 0; i < table->count; ++i) {
        lo = std::min(lo, table->characters[i]);
        hi = std::max(hi, table->characters[i]);
        mark_present(table, table->characters[i]);
    }
    const unsigned width = static_cast<unsigned>(hi - lo) + 1;
    const unsigned capacity = table->capacity;
    const bool may_stay_sparse =
        (node->kind & kind_root) == 0 || (automaton->features & feature_sparse_root) != 0;
    const size_t slack = padded_to_8(std::max<size_t>((hi - lo) / 8, automaton->sparse_threshold));

    if (width == table->count || width < capacity) {
        make_range(node, table, lo, width);
    } else if (width >= capacity + slack && may_stay_sparse) {
        // Too many holes for a direct-index table: searched by scanning.
    } else if (edge_table *grown = regrow_table(table, static_cast<uint16_t>(width))) {
        table = grown;
        node->edges = table;
        make_range(node, table, lo, width);
    }
    node->characters = table->characters;
}

// First visit of the numbering walk. Nodes processed by an earlier,
// interrupted compilation only get their new number.
int process_node(quon_automaton *automaton, node_t *node) {
    node->id = ++automaton->node_id_counter;
    if ((node->kind & kind_numbered) == 0) {
        if (!merge_matches(node))
            return result_failure;
        if (is_table(node))
            compact_edges(automaton, node);
        node->kind |= kind_numbered;
    }
    if (node->kind & kind_single_edge)
        ++automaton->single_edge_nodes;
    else if (is_table(node) && (node->kind & kind_range))
        ++automaton->range_nodes;
    else if (is_table(node))
        ++automaton->sparse_nodes;
    return 0;
}

// ---- Search ------------------------------------------------------------

// '.'-ended unanchored patterns (name prefixes such as "mail.") must not match
// in the middle of a longer dotted name: accepted only when no '.' follows the
// match, or when the first '.' that follows is followed by the digit '0'.
bool dot_suffix_accepts(const quon_automaton_match_entry &entry, const quon_automaton_text &search,
                        unsigned position) {
    if (entry.length == 0 || entry.text[entry.length - 1] != '.')
        return true;
    const unsigned length = search.text_length;
    for (unsigned j = position; j < length; ++j) {
        if (search.text[j] == '.')
            return j + 1 < length && search.text[j + 1] == '0';
    }
    return true;
}

uint32_t classify(const match_list *list, quon_automaton_text &search, unsigned position) {
    uint32_t accepted = 0;
    const unsigned considered = std::min<unsigned>(list->count, classified_entries);
    const unsigned text_length = search.text_length;
    for (unsigned k = 0; k < considered; ++k) {
        const quon_automaton_match_entry &entry = list->entries[k];
        switch (entry.match_flags & (QUON_AUTOMATON_START_ANCHORED | QUON_AUTOMATON_END_ANCHORED)) {
        case QUON_AUTOMATON_START_ANCHORED | QUON_AUTOMATON_END_ANCHORED:
            if (position != text_length || position != entry.length)
                continue;
            search.exact = &entry;
            break;
        case QUON_AUTOMATON_START_ANCHORED:
            if (position != entry.length)
                continue;
            search.start = &entry;
            break;
        case QUON_AUTOMATON_END_ANCHORED:
            if (position != text_length)
                continue;
            search.end = &entry;
            break;
        default:
            if (!dot_suffix_accepts(entry, search, position))
                continue;
            search.substring = &entry;
            break;
        }
        accepted |= 1u << k;
    }
    return accepted;
}

void copy_result(const quon_automaton_match_entry &entry, quon_automaton_result *result) {
    result->payload = entry.payload;
    result->category = entry.category;
    result->breed = entry.breed;
    result->level = entry.level;
    result->match_flags = entry.match_flags;
}

// ---- Release and dump --------------------------------------------------

void free_node_contents(node_t *node, bool with_texts) {
    if (match_list *list = node->matches) {
        if (with_texts)
            for (uint16_t k = 0; k < list->count; ++k)
                if (list->entries[k].inherited == 0)
                    quon_release_memory(list->entries[k].text);
        quon_release_memory(list);
        node->matches = nullptr;
    }
    if (is_table(node))
        quon_release_memory(node->edges);
    node->edges = nullptr;
}

struct dump_totals {
    size_t memory = 0;
    int single_edge = 0;
    int small_tables = 0;
    int large_tables = 0;
    int range_tables = 0;
};

void dump_node(const quon_automaton *automaton, const node_t *node, unsigned level, FILE *out,
               dump_totals &totals) {
    totals.memory += sizeof(node_t);
    if (node->matches != nullptr)
        totals.memory += list_bytes(node->matches->capacity);

    std::fprintf(out, "%04d: ", static_cast<int>(node->id));
    if (node->failure != nullptr)
        std::fprintf(out, " failure %04d:", static_cast<int>(node->failure->id));
    std::fprintf(out, " d:%d %c", node->depth, (node->kind & kind_has_edges) ? '+' : '-');

    if (node->kind & kind_single_edge) {
        const auto *child = static_cast<const node_t *>(node->edges);
        std::fprintf(out, " '%c' next->%d\n", node->character,
                     child != nullptr ? static_cast<int>(child->id) : -1);
        ++totals.single_edge;
    } else if (is_table(node) && table_of(node)->count > 0) {
        const edge_table *table = table_of(node);
        totals.memory += table_bytes(table);
        if (table->count <= 8)
            ++totals.small_tables;
        else
            ++totals.large_tables;
        if (node->kind & kind_range)
            ++totals.range_tables;
        std::fprintf(out, "%s\n", (node->kind & kind_range) ? " RANGE" : "");
        for (uint16_t i = 0; i < table->count; ++i) {
            const node_t *child = table->children[i];
            std::fprintf(out, "  %d: \"%c\" -> %d\n", i, table->characters[i],
                         child != nullptr ? static_cast<int>(child->id) : -1);
        }
    } else if (node->kind & kind_has_edges) {
        std::fprintf(out, " BUG! !outgoing\n");
    } else {
        std::fprintf(out, "\n");
    }

    const match_list *list = node->matches;
    if (list == nullptr || list->count == 0)
        return;
    char path[max_pattern_length + 1];
    const unsigned path_length = level - 1;
    for (unsigned d = 0; d < path_length; ++d)
        path[d] = static_cast<char>(automaton->walk_stack[d + 1].path_character);
    path[path_length] = '\0';

    char line[512];
    size_t used = static_cast<size_t>(std::snprintf(line, sizeof line, "'%.100s' N:%d{", path,
                                                    static_cast<int>(list->count)));
    for (uint16_t k = 0; k < list->count && used < sizeof line - 1; ++k) {
        const quon_automaton_match_entry &entry = list->entries[k];
        const uint32_t number = entry.payload.number;
        const int written = std::snprintf(
            line + used, sizeof line - used, "%s%d %c%.*s%c", k > 0 ? ", " : "",
            static_cast<int>(number & 0x3fff), (number & 0x8000) ? '^' : ' ',
            static_cast<int>(std::min<unsigned>(entry.length, 100)), entry.text,
            (number & 0x4000) ? '$' : ' ');
        if (written < 0)
            break;
        used = std::min(used + static_cast<size_t>(written), sizeof line - 1);
    }
    std::fprintf(out, "%s}\n", line);
}

} // namespace

extern "C" {

quon_automaton *quon_automaton_create(quon_automaton_match_fn callback) {
    auto *automaton = static_cast<quon_automaton *>(quon_allocate_zeroed(1, sizeof(quon_automaton)));
    if (automaton == nullptr)
        return nullptr;
    auto *root = static_cast<node_t *>(quon_allocate_zeroed(1, sizeof(node_t)));
    if (root == nullptr) {
        quon_release_memory(automaton);
        return nullptr;
    }
    root->kind = kind_root;
    root->id = 1;
    automaton->root = root;
    automaton->match_callback = callback;
    automaton->open = 1;
    automaton->node_id_counter = 1;
    automaton->sparse_threshold = default_sparse_threshold;
    return automaton;
}

int quon_automaton_set_features(quon_automaton *automaton, unsigned value) {
    if (automaton == nullptr || automaton->node_count != 0 || automaton->pattern_count != 0)
        return result_failure;
    uint8_t features = automaton->features & feature_debug;
    if (value & QUON_AUTOMATON_FOLD_CASE)
        features |= feature_fold_case;
    if (value & QUON_AUTOMATON_SPARSE_ROOT)
        features |= feature_sparse_root;
    automaton->features = features;
    return result_ok;
}

int quon_automaton_set_name(quon_automaton *automaton, const char *name, int debug) {
    if (automaton == nullptr || name == nullptr)
        return result_failure;
    std::snprintf(automaton->name, sizeof automaton->name, "%s", name);
    if (debug)
        automaton->features |= feature_debug;
    else
        automaton->features = static_cast<uint8_t>(automaton->features & ~feature_debug);
    return result_ok;
}

int quon_automaton_set_global_debug(int flag) {
    const int value = flag != 0 ? 1 : 0;
    global_debug.store(value, std::memory_order_relaxed);
    return value;
}

int quon_automaton_add_pattern(quon_automaton *automaton, quon_automaton_pattern *pattern) {
    if (automaton == nullptr || pattern == nullptr || pattern->text == nullptr)
        return result_failure;
    // A compilation that ran out of memory has already restructured part of
    // the trie; only another compilation may continue from there.
    if (!automaton->open || automaton->compile_started)
        return result_compiled;
    if (pattern->length == 0)
        return result_empty;
    if (pattern->length > max_pattern_length)
        return result_too_long;

    const bool fold = (automaton->features & feature_fold_case) != 0;
    const auto *text = reinterpret_cast<const uint8_t *>(pattern->text);
    node_t *node = automaton->root;
    for (unsigned i = 0; i < pattern->length; ++i) {
        const uint8_t c = fold ? quon::ascii_lower(text[i]) : text[i];
        node_t *child = find_child(node, c);
        if (child == nullptr && (child = add_child(automaton, node, c)) == nullptr)
            return result_failure;
        node = child;
    }
    if (automaton->longest_pattern < pattern->length)
        automaton->longest_pattern = pattern->length;

    if ((node->kind & kind_matches) && node->matches != nullptr && node->matches->count > 0) {
        pattern->payload.number = node->matches->entries[0].payload.number;
        return result_duplicate;
    }
    quon_automaton_match_entry entry{};
    entry.text = pattern->text;
    entry.length = pattern->length;
    entry.inherited = 0;
    entry.payload = pattern->payload;
    entry.category = pattern->category;
    entry.breed = pattern->breed;
    entry.level = pattern->level;
    entry.match_flags = pattern->match_flags;
    if (!append_entry(node, entry))
        return result_failure;
    node->kind |= kind_matches;
    ++automaton->pattern_count;
    return result_ok;
}

int quon_automaton_compile(quon_automaton *automaton) {
    if (automaton == nullptr || !automaton->open)
        return result_ok;
    automaton->compile_started = 1;

    walk(automaton, no_enter,
         [automaton](node_t *parent, node_t *child, unsigned, unsigned level) {
             // The parent sits at `level`, so the child's depth is `level`.
             set_failure_link(automaton, parent, child, level);
         },
         no_leave);

    automaton->node_id_counter = 0;
    automaton->single_edge_nodes = 0;
    automaton->range_nodes = 0;
    automaton->sparse_nodes = 0;
    const int stopped = walk(
        automaton, [automaton](node_t *node, unsigned) { return process_node(automaton, node); },
        no_edge, no_leave);
    if (stopped != 0)
        return result_failure;
    automaton->open = 0;
    return result_ok;
}

int quon_automaton_match(quon_automaton *automaton, quon_automaton_text *search,
                         quon_automaton_result *result) {
    if (automaton == nullptr || search == nullptr)
        return -1;
    ++automaton->searches;
    if (automaton->open)
        return -1;
    if (search->text == nullptr && search->text_length > 0)
        return -1;

    if ((automaton->features & feature_debug) && global_debug.load(std::memory_order_relaxed))
        search->options = QUON_AUTOMATON_OPTION_DEBUG;
    std::memset(static_cast<void *>(search), 0, offsetof(quon_automaton_text, text));

    const quon_automaton_match_fn callback = automaton->match_callback;
    const bool fold = (automaton->features & feature_fold_case) != 0;
    const bool other_case = (search->options & QUON_AUTOMATON_OPTION_OTHER_CASE) != 0;
    const auto *text = reinterpret_cast<const uint8_t *>(search->text);
    const unsigned length = search->text_length;
    const node_t *root = automaton->root;
    const node_t *node = root;
    unsigned i = 0;

    while (i < length) {
        const uint8_t c = fold ? quon::ascii_lower(text[i]) : text[i];
        const node_t *next = transition(node, c);
        if (next == nullptr && other_case && is_ascii_letter(c))
            next = transition(node, static_cast<uint8_t>(c ^ 0x20));
        if (next == nullptr) {
            if (node == root)
                ++i;
            else
                node = node->failure != nullptr ? node->failure : root;
            continue;
        }
        node = next;
        ++i;
        if ((node->kind & kind_matches) == 0 || node->matches == nullptr)
            continue;
        const uint32_t accepted = classify(node->matches, *search, i);
        search->accepted_mask = accepted;
        if (accepted == 0)
            continue;
        ++search->matched_positions;
        if (callback != nullptr) {
            search->current_list = node->matches->entries;
            search->position = i;
            search->list_count = node->matches->count;
            if (callback(search, search, result) != 0) {
                ++automaton->matches;
                return 1;
            }
        }
    }

    if (callback != nullptr) {
        if (search->matched_positions == 0)
            return 0;
        ++automaton->matches;
        return 1;
    }
    const quon_automaton_match_entry *found = search->exact;
    if (found == nullptr)
        found = search->start;
    if (found == nullptr)
        found = search->end;
    if (found == nullptr)
        found = search->substring;
    if (found == nullptr)
        return 0;
    if (result != nullptr)
        copy_result(*found, result);
    ++automaton->matches;
    return 1;
}

int quon_automaton_traverse(quon_automaton *automaton, quon_automaton_node_fn node_fn,
                            quon_automaton_edge_fn edge_fn, void *user) {
    if (automaton == nullptr)
        return 0;
    return walk(
        automaton,
        [&](node_t *node, unsigned) { return node_fn ? node_fn(automaton, node, 0, user) : 0; },
        [&](node_t *parent, node_t *child, unsigned index, unsigned) {
            if (edge_fn)
                edge_fn(automaton, parent, child, static_cast<int>(index), user, node_fn);
        },
        [&](node_t *node, unsigned edges) {
            return node_fn && edges > 0 ? node_fn(automaton, node, static_cast<int>(edges), user)
                                        : 0;
        });
}

void quon_automaton_release(quon_automaton *automaton, int mode) {
    if (automaton == nullptr)
        return;
    if (mode != QUON_AUTOMATON_RELEASE_NODES && mode != QUON_AUTOMATON_RELEASE_WITH_TEXTS &&
        mode != QUON_AUTOMATON_RELEASE_REOPEN)
        return;
    const bool with_texts = mode != QUON_AUTOMATON_RELEASE_NODES;
    node_t *root = automaton->root;
    walk(automaton, no_enter, no_edge, [&](node_t *node, unsigned) {
        if (node != root) {
            free_node_contents(node, with_texts);
            quon_release_memory(node);
        }
        return 0;
    });
    free_node_contents(root, with_texts);

    if (mode != QUON_AUTOMATON_RELEASE_REOPEN) {
        quon_release_memory(root);
        quon_release_memory(automaton);
        return;
    }
    *root = node_t{};
    root->kind = kind_root;
    automaton->node_count = 0;
    automaton->pattern_count = 0;
    automaton->longest_pattern = 0;
    automaton->node_id_counter = 0;
    automaton->single_edge_nodes = 0;
    automaton->range_nodes = 0;
    automaton->sparse_nodes = 0;
    automaton->compile_started = 0;
    automaton->open = 1;
}

void quon_automaton_dump(quon_automaton *automaton, FILE *stream) {
    if (automaton == nullptr)
        return;
    FILE *out = stream != nullptr ? stream : stdout;
    std::fprintf(out, "---DUMP- all nodes %u - max strlen %u -%s---\n", automaton->node_count,
                 static_cast<unsigned>(automaton->longest_pattern),
                 automaton->open ? "open" : "ready");
    dump_totals totals;
    walk(
        automaton,
        [&](node_t *node, unsigned level) {
            dump_node(automaton, node, level, out, totals);
            return 0;
        },
        no_edge, no_leave);
    std::fprintf(out,
                 "---\n mem size %zu avg node size %d, node one char %d, <=8c %d, >8c %d, range "
                 "%d\n---DUMP-END-\n",
                 totals.memory, static_cast<int>(totals.memory / (automaton->node_count + 1)),
                 totals.single_edge, totals.small_tables, totals.large_tables,
                 totals.range_tables);
}

void quon_automaton_get_counters(const quon_automaton *automaton, quon_automaton_counters *out) {
    if (out == nullptr)
        return;
    if (automaton == nullptr) {
        *out = quon_automaton_counters{0, 0};
        return;
    }
    out->searches = automaton->searches;
    out->matches = automaton->matches;
}

} // extern "C"
