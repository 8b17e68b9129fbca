// Default-port trees built at finalization: who owns a port two protocols
// claim, how a taken port cuts a range short, and what disabled protocols
// leave out.

#include "quon/core/module.h"
#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct module_deleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using module_ptr = std::unique_ptr<quon_module, module_deleter>;

enum transport { tcp, udp };

const quon_port_node *owner(const quon_module *module, transport which, uint16_t port) {
    const quon_port_node key{0, 0, port};
    const quon_tree_node *node = quon_tree_find(
        &key, which == tcp ? &module->tcp_port_tree : &module->udp_port_tree,
        quon_compare_port_nodes);
    return node ? static_cast<const quon_port_node *>(node->key) : nullptr;
}

struct port_case {
    transport which;
    uint16_t port;
    uint16_t protocol; // 0: the port is not in the tree
    uint8_t flags;
};

void expect_owners(const quon_module *module, std::initializer_list<port_case> cases) {
    for (const port_case &c : cases) {
        const quon_port_node *node = owner(module, c.which, c.port);
        const char *name = c.which == tcp ? "tcp" : "udp";
        if (c.protocol == 0) {
            EXPECT_EQ(node, nullptr) << name << " " << c.port;
            continue;
        }
        ASSERT_NE(node, nullptr) << name << " " << c.port;
        EXPECT_EQ(node->protocol_id, c.protocol) << name << " " << c.port;
        EXPECT_EQ(node->flags, c.flags) << name << " " << c.port;
    }
}

TEST(PortTrees, HighestIdClaimingAPortOwnsIt) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->tcp_port_tree, nullptr);
    ASSERT_EQ(quon_finalize_initialization(module.get()), 0);
    expect_owners(module.get(), {
                                    {tcp, 445, 41, 0},  // SMBv23 over SMBv1
                                    {tcp, 8080, 131, 0}, // HTTP_Proxy over HTTP_Connect
                                    {tcp, 3128, 131, 0},
                                    {tcp, 443, 91, 0},  // TLS
                                    {udp, 443, 188, 0}, // QUIC
                                    {tcp, 53, 5, 0},
                                    {udp, 53, 5, 0},
                                    {tcp, 6881, 37, 0}, // BitTorrent's range
                                    {tcp, 6885, 37, 0},
                                    {tcp, 6889, 37, 0},
                                    {udp, 6771, 37, 0},
                                    {tcp, 1, 0, 0},
                                    {udp, 80, 0, 0},
                                });
}

TEST(PortTrees, TakenPortEndsTheRangeAndCarriesTheCustomFlag) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    quon_port_span tcp_spans[5];
    quon_port_span udp_spans[5];
    quon_make_port_ranges(tcp_spans, 6880, 6890, 0, 0, 0, 0, 0, 0, 0, 0);
    quon_make_ports(udp_spans, 0, 0, 0, 0, 0);
    ASSERT_EQ(quon_set_proto_defaults(module.get(), 0, 1, 0, QUON_BUILTIN_PROTOCOLS, "Mine", 5, 0,
                                      tcp_spans, udp_spans, 1, 0),
              0);
    ASSERT_EQ(quon_finalize_initialization(module.get()), 0);
    expect_owners(module.get(), {
                                    {tcp, 6880, QUON_BUILTIN_PROTOCOLS, 1},
                                    // Taken from BitTorrent, which ends the range.
                                    {tcp, 6881, QUON_BUILTIN_PROTOCOLS, 1},
                                    {tcp, 6882, 37, 0},
                                    {tcp, 6889, 37, 0},
                                    {tcp, 6890, 0, 0},
                                });
}

TEST(PortTrees, DisabledProtocolsContributeNoPorts) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    quon_bitmask_clear_bit(&module->config.enable, 41);  // SMBv23
    quon_bitmask_clear_bit(&module->config.enable, 131); // HTTP_Proxy
    ASSERT_EQ(quon_finalize_initialization(module.get()), 0);
    expect_owners(module.get(), {
                                    {tcp, 445, 16, 0},
                                    {tcp, 8080, 130, 0},
                                    {tcp, 3128, 0, 0},
                                });
}

TEST(PortTrees, AddingASpanStopsAtTheEndOfThePortSpace) {
    quon_tree_node *tree = nullptr;
    const quon_port_span top{65534, 65535, 0};
    quon_add_default_ports(&top, 9, 0, &tree);
    const quon_port_span empty{0, 10, 0};
    quon_add_default_ports(&empty, 9, 0, &tree);
    quon_add_default_ports(nullptr, 9, 0, &tree);
    quon_add_default_ports(&top, 9, 0, nullptr);

    uint32_t nodes = 0;
    quon_tree_walk(
        tree,
        [](const quon_tree_node *, quon_tree_visit visit, int, void *count) {
            if (visit == QUON_TREE_LEAF || visit == QUON_TREE_POSTORDER)
                ++*static_cast<uint32_t *>(count);
        },
        &nodes);
    EXPECT_EQ(nodes, 2u);
    const quon_port_node key{0, 0, 65535};
    ASSERT_NE(quon_tree_find(&key, &tree, quon_compare_port_nodes), nullptr);
    quon_tree_destroy(tree, quon_release_memory);
}

} // namespace
