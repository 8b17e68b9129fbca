// What the rule and list loaders share with the rest of the engine.
#ifndef QUON_CORE_RULE_FILES_H
#define QUON_CORE_RULE_FILES_H

#include "quon/core/module.h"

#include <cstdio>

// The most blocks of a fingerprint rule's list (767 bytes of text form).
constexpr uint32_t quon_max_tls_rule_blocks = 255;

// A fingerprint rule's block list: the item a `ja4:` or `quonfp:` rule
// attaches to its map entry, with the protocol the rule names.
struct quon_tls_block_rule {
    uint16_t protocol;
    uint16_t count;
    quon_tls_block blocks[quon_max_tls_rule_blocks];
};

// The block list of a ja4: or quonfp: rule as the flow fingerprint compares
// it (quon_tls_block_rule above), for protocol: NULL unless
// the text is 2 hexadecimal digits a byte, 3 bytes a block, 1 to 255 blocks,
// or without memory.
quon_tls_block_rule *quon_decode_rule_tls_blocks(const char *text, uint16_t protocol);

// The map, created when missing; false when it cannot be.
bool quon_create_map_once(quon_strmap **map);

// The file at path opened for reading by a loader's path form, or NULL
// after saying why it cannot be.
std::FILE *quon_open_loader_file(const char *path);

// True, after saying so, when the module is finalized: loaders change a
// module only before that.
bool quon_loader_refused(const quon_module *module, const char *what);

#endif
