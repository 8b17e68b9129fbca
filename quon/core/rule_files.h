// What the rule and list loaders share with the rest of the engine.
#ifndef QUON_CORE_RULE_FILES_H
#define QUON_CORE_RULE_FILES_H

#include "quon/core/module.h"
#include "quon/protocols/tls.h"

#include <cstdio>

// The block list of a ja4: or quonfp: rule as the TLS dissector compares it
// (quon_tls_block_rule of quon/protocols/tls.h), for protocol: NULL unless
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
