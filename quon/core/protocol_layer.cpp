// The engine's side of the dissector table: the empty table and the one
// installed.

#include "quon/core/protocol_layer.h"

#include <atomic>

namespace {

void register_nothing(quon_module *) {}
int no_block(quon_serializer *, const quon_flow *) { return 0; }
int no_block_with_module(quon_module *, quon_serializer *, const quon_flow *) { return 0; }
int no_named_block(quon_serializer *, const char *, const quon_flow *) { return 0; }
quon_tls_block *no_blocks(const char *, size_t, uint32_t *count) {
    if (count)
        *count = 0;
    return nullptr;
}
float far_apart(const quon_tls_block *, const quon_tls_block *, uint32_t) { return 1000000.0f; }
const char *no_text(const quon_flow *) { return ""; }
uint64_t no_key(const quon_flow *) { return 0; }
uint64_t no_endpoint_key(const quon_flow *, bool, uint16_t) { return 0; }
int no_entry(quon_module *, quon_flow *) { return 0; }

constexpr quon_protocol_layer empty_layer = {
    register_nothing,
    no_block, no_block, no_block, no_block, no_block_with_module, no_block, no_block,
    no_block, no_block, no_block, no_block, no_block, no_block, no_block, no_block,
    no_block, no_block, no_block, no_block, no_block, no_block, no_named_block,
    no_block_with_module,
    no_blocks, far_apart, no_text, no_text, no_text,
    no_key, no_key, no_endpoint_key, no_key, no_entry, no_entry,
};

std::atomic<const quon_protocol_layer *> installed{&empty_layer};

} // namespace

void quon_install_protocol_layer(const quon_protocol_layer *layer) {
    installed.store(layer ? layer : &empty_layer, std::memory_order_release);
}

const quon_protocol_layer &quon_protocols() {
    return *installed.load(std::memory_order_acquire);
}
