// Default-port trees: one ordered tree per transport mapping a port to the
// protocol that claims it by default. Built once at finalization from the
// enabled protocols, walked by the first-packet guess.

#include "quon/core/module.h"

#include <cstdio>

extern "C" {

void quon_add_default_ports(const quon_port_span *span, uint16_t protocol_id, uint8_t custom,
                            quon_tree_node **tree) {
    if (!span || !tree || span->first == 0)
        return;
    // A wider counter, so that a span ending at 65535 ends.
    for (uint32_t port = span->first; port <= span->last; port++) {
        auto *node = static_cast<quon_port_node *>(quon_allocate_memory(sizeof(quon_port_node)));
        if (!node) {
            std::printf("Not enough memory\n");
            return;
        }
        node->protocol_id = protocol_id;
        node->flags = static_cast<uint8_t>(custom | span->flags);
        node->port = static_cast<uint16_t>(port);
        auto *found = static_cast<quon_port_node *>(
            quon_tree_search(node, tree, quon_compare_port_nodes));
        if (!found) {
            std::printf("Error searching for port %u\n", port);
            quon_release_memory(node);
            return;
        }
        if (found != node) {
            // The port is taken: the later protocol takes it over and the
            // rest of this span is left out.
            found->protocol_id = protocol_id;
            found->flags |= node->flags;
            quon_release_memory(node);
            return;
        }
    }
}

} // extern "C"

void quon_build_default_port_trees(quon_module *module) {
    for (uint32_t id = 0; id < module->protocol_count; id++) {
        if (!quon_protocol_enabled(module, static_cast<int>(id)))
            continue;
        const quon_protocol_entry &entry = module->protocols[id];
        const uint8_t custom = entry.flags & QUON_PROTOCOL_CUSTOM ? 1 : 0;
        for (uint32_t i = 0; i < QUON_PORT_SPANS; i++) {
            if (entry.udp_ports[i].first != 0)
                quon_add_default_ports(&entry.udp_ports[i], static_cast<uint16_t>(id), custom,
                                       &module->udp_port_tree);
            if (entry.tcp_ports[i].first != 0)
                quon_add_default_ports(&entry.tcp_ports[i], static_cast<uint16_t>(id), custom,
                                       &module->tcp_port_tree);
        }
    }
}

void quon_release_default_port_trees(quon_module *module) {
    quon_tree_destroy(module->udp_port_tree, quon_release_memory);
    module->udp_port_tree = nullptr;
    quon_tree_destroy(module->tcp_port_tree, quon_release_memory);
    module->tcp_port_tree = nullptr;
}
