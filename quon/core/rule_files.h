// What the rule and list loaders share with the rest of the engine.
#ifndef QUON_CORE_RULE_FILES_H
#define QUON_CORE_RULE_FILES_H

#include "quon/core/module.h"

#include <cstdio>

// One block of a fingerprint rule's TLS block list: three bytes of the
// rule's hexadecimal text, the first holding the direction in its top bit
// and the TLS message code in its low seven bits, the next two a big-endian
// length.
struct quon_tls_rule_block {
    uint8_t code;
    uint8_t flags; // bit 0: the direction bit of the text
    uint16_t length;
};

constexpr uint32_t quon_max_rule_tls_blocks = 255;

// The decoded block list of a ja4: or quonfp: rule, attached as an item to
// the fingerprint's entry of its rule map (one allocation, released by the
// map). Several rules for one fingerprint attach several lists.
struct quon_tls_rule_blocks {
    uint16_t protocol; // the rule's protocol id
    uint16_t count;    // 1..255
    quon_tls_rule_block blocks[quon_max_rule_tls_blocks];
};

// The protocol a candidate list of a rule map entry carries.
uint16_t quon_tls_block_list_protocol(const void *rule_blocks);

// The list of a block text (2 hexadecimal digits a byte, 3 bytes a block,
// 1 to 255 blocks) for protocol; NULL for any other text or without memory.
quon_tls_rule_blocks *quon_decode_rule_tls_blocks(const char *text, uint16_t protocol);

// The map, created when missing; false when it cannot be.
bool quon_create_map_once(quon_strmap **map);

// The file at path opened for reading by a loader's path form, or NULL
// after saying why it cannot be.
std::FILE *quon_open_loader_file(const char *path);

// True, after saying so, when the module is finalized: loaders change a
// module only before that.
bool quon_loader_refused(const quon_module *module, const char *what);

#endif
