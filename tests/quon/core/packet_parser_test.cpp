// Packet parsing: a table of readable packets (IPv4 options and padding,
// fragments, header-length faults, IPv6 extension chains, truncated
// captures, ICMP) and what the view says about each.

#include "quon/core/packet.h"
#include "support/packet_builder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using zolt_test::Bytes;
using zolt_test::PacketBuilder;
using zolt_test::tcp_ack;
using zolt_test::tcp_psh;
using zolt_test::tcp_syn;

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
struct FlowDeleter {
    void operator()(quon_flow *flow) const { quon_dispose_flow(flow); }
};
using module_ptr = std::unique_ptr<quon_module, ModuleDeleter>;
using flow_ptr = std::unique_ptr<quon_flow, FlowDeleter>;

flow_ptr new_flow() {
    return flow_ptr(static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size())));
}

int parse(quon_module *module, quon_flow *flow, const Bytes &packet) {
    return quon_parse_packet(module, flow, &flow->l4, 1000, packet.data(),
                             static_cast<uint16_t>(packet.size()), nullptr);
}

PacketBuilder v4() { return PacketBuilder::ipv4("10.0.0.1", "10.0.0.2"); }
PacketBuilder v6() { return PacketBuilder::ipv6("2001:db8::1", "2001:db8::2"); }

enum class Transport { none, tcp, udp };

struct Case {
    const char *name;
    Bytes packet;
    bool usable;
    uint8_t l4_protocol = 0;          // the flow's, when usable
    Transport transport = Transport::none;
    size_t payload_offset = 0;        // from the packet start
    uint16_t payload_length = 0;
};

std::vector<Case> cases() {
    const Bytes nop_options = {0x01, 0x01, 0x01, 0x00}; // NOP NOP NOP EOL
    return {
        {"19 bytes", Bytes(19, 0x45), false},
        {"IPv4 header alone, total length 0",
         v4().protocol(47).total_length(0).build(), true, 47, Transport::none, 20, 0},
        {"IPv4 with options, TCP",
         v4().ip_options({0x01, 0x01, 0x01, 0x01, 0x94, 0x04, 0, 0}).tcp(40000, 80).payload("abc").build(),
         true, 6, Transport::tcp, 48, 3},
        {"IPv4 padded by the link, UDP",
         v4().udp(5000, 53).payload("x").trailer(Bytes(5, 0)).build(), true, 17, Transport::udp,
         28, 1},
        {"IPv4 TCP total length beyond the capture",
         v4().tcp(40000, 80).payload("abcdef").total_length(1500).build(), true, 6,
         Transport::tcp, 40, 6},
        {"IPv4 UDP first fragment",
         v4().udp(5000, 53).payload("abcd").fragment(0, true).build(), true, 17, Transport::udp,
         28, 4},
        {"IPv4 UDP later fragment", v4().udp(5000, 53).payload("abcd").fragment(3, false).build(),
         false},
        {"IPv4 TCP later fragment", v4().tcp(40000, 80).payload("abcd").fragment(3, true).build(),
         false},
        {"IPv4 IHL 4", v4().tcp(40000, 80).ihl(4).build(), false},
        {"IPv4 IHL beyond the capture", v4().protocol(47).payload("abc").ihl(15).build(), false},
        {"IPv4 UDP total length below the header",
         v4().udp(5000, 53).payload("x").total_length(12).build(), false},
        {"IPv4 UDP total length beyond the capture",
         v4().udp(5000, 53).payload("x").total_length(100).build(), false},
        {"TCP data offset 4", v4().tcp(40000, 80).data_offset(4).build(), false},
        {"TCP data offset beyond the capture", v4().tcp(40000, 80).data_offset(15).build(), false},
        {"TCP with options", v4().tcp(40000, 80).tcp_options(nop_options).payload("hi").build(),
         true, 6, Transport::tcp, 44, 2},
        {"TCP header cut short", v4().tcp(40000, 80).cut_to(30).build(), false},
        {"UDP header cut short", v4().udp(5000, 53).cut_to(26).build(), false},
        {"UDP empty payload", v4().udp(5000, 53).build(), true, 17, Transport::udp, 28, 0},
        {"ICMP echo", v4().icmp(8, 0).payload("ping").build(), true, 1, Transport::none, 20, 12},
        {"ICMP cut short", v4().icmp(8, 0).cut_to(24).build(), false},
        {"IPv6 UDP", v6().udp(5000, 53).payload("q").build(), true, 17, Transport::udp, 48, 1},
        {"IPv6 hop-by-hop then UDP", v6().hop_by_hop().udp(5000, 53).payload("q").build(), true,
         17, Transport::udp, 56, 1},
        {"IPv6 routing, destination options, TCP",
         v6().routing().destination_options(Bytes(10, 0)).tcp(40000, 80).payload("ab").build(),
         true, 6, Transport::tcp, 40 + 8 + 16 + 20, 2},
        {"IPv6 first fragment", v6().ipv6_fragment(0, true).udp(5000, 53).payload("q").build(),
         true, 17, Transport::udp, 56, 1},
        {"IPv6 later fragment", v6().ipv6_fragment(5, false).udp(5000, 53).payload("q").build(),
         false},
        {"IPv6 no next header", v6().protocol(59).payload("abcdefgh").build(), false},
        {"IPv6 extension longer than the payload length",
         v6().hop_by_hop().udp(5000, 53).payload("q").payload_length_field(4).build(), false},
        {"IPv6 payload length beyond the capture",
         v6().udp(5000, 53).payload("q").payload_length_field(200).build(), false},
        {"IPv6 ICMPv6", v6().icmp(128, 0).build(), true, 58, Transport::none, 40, 8},
        {"IPv6 shorter than its header", v6().udp(5000, 53).cut_to(39).build(), false},
        {"IP version 5", Bytes{0x55, 0, 0, 20, 0, 0, 0, 0, 64, 6, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
         false},
    };
}

TEST(PacketParser, Table) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    for (const Case &c : cases()) {
        flow_ptr flow = new_flow();
        const int result = parse(module.get(), flow.get(), c.packet);
        EXPECT_EQ(result, c.usable ? 0 : 1) << c.name;
        if (!c.usable || result != 0)
            continue;
        const quon_packet_view &view = module->packet;
        EXPECT_EQ(flow->l4_protocol, c.l4_protocol) << c.name;
        EXPECT_EQ(view.tcp_header != nullptr, c.transport == Transport::tcp) << c.name;
        EXPECT_EQ(view.udp_header != nullptr, c.transport == Transport::udp) << c.name;
        EXPECT_EQ(view.payload - c.packet.data(), static_cast<ptrdiff_t>(c.payload_offset))
            << c.name;
        EXPECT_EQ(view.payload_length, c.payload_length) << c.name;
        EXPECT_EQ(view.packet_length, c.packet.size()) << c.name;
        const bool is_v6 = (c.packet[0] >> 4) == 6;
        EXPECT_EQ(view.ipv4_header, is_v6 ? nullptr : c.packet.data()) << c.name;
        EXPECT_EQ(view.ipv6_header, is_v6 ? c.packet.data() : nullptr) << c.name;
        // The payload never reaches past the captured bytes.
        EXPECT_LE(c.payload_offset + c.payload_length, c.packet.size()) << c.name;
    }
}

TEST(PacketParser, SelectionMaskOfParsedPackets) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    struct Row {
        const char *name;
        Bytes packet;
        quon_selection_mask mask;
    };
    const Row rows[] = {
        {"IPv4 TCP with payload", v4().tcp(1, 2).payload("a").build(), 0x1bb},
        {"IPv4 TCP empty", v4().tcp(1, 2).build(), 0x1ab},
        {"IPv6 UDP with payload", v6().udp(1, 2).payload("a").build(), 0x1fc},
        {"IPv4 other", v4().protocol(47).payload("abcd").build(), 0x1b1},
    };
    for (const Row &row : rows) {
        flow_ptr flow = new_flow();
        ASSERT_EQ(parse(module.get(), flow.get(), row.packet), 0) << row.name;
        EXPECT_EQ(quon_packet_selection_mask(&module->packet), row.mask) << row.name;
    }
    module->packet.retransmission = 1;
    EXPECT_EQ(quon_packet_selection_mask(&module->packet), 0x191u);
}

TEST(PacketParser, FirstUsablePacketFixesTheFlowsTransport) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    flow_ptr flow = new_flow();
    // A malformed TCP packet first does not fix anything.
    EXPECT_EQ(parse(module.get(), flow.get(), v4().tcp(1, 2).data_offset(3).build()), 1);
    EXPECT_EQ(flow->l4_protocol, 0);
    EXPECT_EQ(parse(module.get(), flow.get(), v4().udp(1, 2).build()), 0);
    EXPECT_EQ(flow->l4_protocol, 17);
    EXPECT_EQ(parse(module.get(), flow.get(), v4().tcp(1, 2).build()), 1);
    EXPECT_EQ(flow->l4_protocol, 17);
    EXPECT_EQ(module->packet.tcp_header, nullptr);
    EXPECT_EQ(parse(module.get(), flow.get(), v4().udp(1, 2).payload("z").build()), 0);
}

TEST(PacketParser, LocateRefusesAFamilyByFlagAndFindsWithoutModule) {
    const Bytes packet4 = v4().udp(5000, 53).payload("q").build();
    const Bytes packet6 = v6().udp(5000, 53).payload("q").build();
    const uint8_t *l4 = nullptr;
    uint16_t length = 0;
    uint8_t protocol = 0;
    EXPECT_EQ(quon_find_l4(packet4.data(), static_cast<uint16_t>(packet4.size()), &l4, &length,
                           &protocol, 0),
              0);
    EXPECT_EQ(l4, packet4.data() + 20);
    EXPECT_EQ(length, 9);
    EXPECT_EQ(protocol, 17);
    EXPECT_EQ(quon_find_l4(packet4.data(), static_cast<uint16_t>(packet4.size()), nullptr,
                           nullptr, nullptr, 0x02),
              1);
    EXPECT_EQ(quon_find_l4(packet6.data(), static_cast<uint16_t>(packet6.size()), nullptr,
                           nullptr, nullptr, 0x01),
              1);
    EXPECT_EQ(quon_find_l4(packet6.data(), static_cast<uint16_t>(packet6.size()), nullptr,
                           nullptr, &protocol, 0x02),
              0);
    EXPECT_EQ(quon_find_l4(nullptr, 40, nullptr, nullptr, nullptr, 0), 1);
}

TEST(PacketParser, Ipv6WalkStopsAtTheCapturedBytes) {
    // A chain that claims a 16-byte hop-by-hop header with only 9 bytes
    // captured after the fixed header.
    Bytes chain = {17, 1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t *cursor = chain.data();
    uint16_t payload_length = 100;
    uint8_t next = 0;
    EXPECT_EQ(quon_walk_ipv6_extensions(static_cast<uint16_t>(chain.size()), &cursor,
                                        &payload_length, &next),
              1);
    // One byte or less left: success with what stands.
    cursor = chain.data();
    next = 0;
    EXPECT_EQ(quon_walk_ipv6_extensions(1, &cursor, &payload_length, &next), 0);
    EXPECT_EQ(next, 0);
}

} // namespace
