// Flow tracking on crafted packets: direction values, client and server,
// handshake bits, sequence tracking and retransmissions, counters, payload
// tracking. Real traffic is checked against tshark in
// flow_tracking_tshark_test.py.

#include "quon/core/packet.h"
#include "support/packet_builder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using zolt_test::Bytes;
using zolt_test::PacketBuilder;
using zolt_test::tcp_ack;
using zolt_test::tcp_fin;
using zolt_test::tcp_psh;
using zolt_test::tcp_rst;
using zolt_test::tcp_syn;
using zolt_test::tcp_urg;

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
struct FlowDeleter {
    void operator()(quon_flow *flow) const {
        // What parsing and tracking left in the flow (payload track, SYN
        // fingerprint, risk notes) goes with it.
        quon_dispose_flow(flow);
    }
};

class Tracker : public testing::Test {
protected:
    void SetUp() override {
        module.reset(quon_create_module(nullptr));
        ASSERT_NE(module, nullptr);
        flow.reset(static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size())));
        ASSERT_NE(flow, nullptr);
    }

    // Parses and tracks one packet as packet processing does; the view.
    const quon_packet_view &feed(const Bytes &packet, quon_input_info *info = nullptr) {
        flow->packets_seen++;
        EXPECT_EQ(quon_parse_packet(module.get(), flow.get(), &flow->l4, ++now, packet.data(),
                                    static_cast<uint16_t>(packet.size()), info),
                  0);
        quon_track_connection(module.get(), flow.get(), &flow->l4);
        return module->packet;
    }

    static PacketBuilder a_to_b(uint16_t from, uint16_t to) {
        return PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").tcp(from, to);
    }
    static PacketBuilder b_to_a(uint16_t from, uint16_t to) {
        return PacketBuilder::ipv4("10.0.0.2", "10.0.0.1").tcp(from, to);
    }

    uint16_t client_port() const { return ntohs(flow->client_port); }
    uint16_t server_port() const { return ntohs(flow->server_port); }

    std::unique_ptr<quon_module, ModuleDeleter> module;
    std::unique_ptr<quon_flow, FlowDeleter> flow;
    uint64_t now = 1000;
};

TEST_F(Tracker, FirstPacketDecidesClientAndServer) {
    struct Row {
        const char *name;
        Bytes packet;
        uint8_t hint;
        uint16_t client_port;
        uint8_t direction;
    };
    const Row rows[] = {
        {"UDP to port 53", PacketBuilder::ipv4("10.0.0.9", "10.0.0.1").udp(5000, 53).build(), 0,
         5000, 0},
        {"TCP from 443 without SYN", b_to_a(443, 51000).flags(tcp_ack).build(), 0, 51000, 1},
        {"SYN+ACK seen first", b_to_a(80, 40000).flags(tcp_syn | tcp_ack).build(), 0, 40000, 1},
        {"SYN", a_to_b(40000, 80).flags(tcp_syn).build(), 0, 40000, 0},
        {"SYN with host hint 2", a_to_b(40000, 80).flags(tcp_syn).build(), 2, 80, 0},
        {"SYN+ACK with host hint 1", b_to_a(80, 40000).flags(tcp_syn | tcp_ack).build(), 1, 80, 1},
        {"both ports high", a_to_b(50000, 40000).flags(tcp_ack).build(), 0, 50000, 0},
        {"both ports low", a_to_b(22, 80).flags(tcp_ack).build(), 0, 22, 1},
        {"ICMP", PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").icmp(8, 0).build(), 0, 0, 1},
    };
    for (const Row &row : rows) {
        SetUp();
        quon_input_info info{row.hint, 0};
        const quon_packet_view &view = feed(row.packet, &info);
        EXPECT_EQ(view.direction, row.direction) << row.name;
        EXPECT_TRUE(flow->sides_fixed) << row.name;
        EXPECT_EQ(client_port(), row.client_port) << row.name;
        // The client's address goes with the client's port.
        const bool sender_is_client =
            flow->client_address.ipv4 == *reinterpret_cast<const uint32_t *>(row.packet.data() + 12);
        EXPECT_EQ(sender_is_client, quon_packet_from_initiator(module.get(), flow.get())) << row.name;
        // The tracker tells the host where the packet came from.
        EXPECT_EQ(info.initiator, row.hint ? row.hint : (sender_is_client ? 1 : 2)) << row.name;
    }
}

TEST_F(Tracker, SidesNeverChangeAfterTheFirstPacket) {
    feed(a_to_b(40000, 80).flags(tcp_syn).build());
    feed(b_to_a(80, 40000).flags(tcp_syn | tcp_ack).build());
    feed(a_to_b(40000, 80).flags(tcp_ack).build());
    EXPECT_EQ(client_port(), 40000);
    EXPECT_EQ(server_port(), 80);
    EXPECT_TRUE(quon_packet_from_initiator(module.get(), flow.get()));
    feed(b_to_a(80, 40000).flags(tcp_ack).payload("hi").build());
    EXPECT_TRUE(quon_packet_from_responder(module.get(), flow.get()));
    EXPECT_EQ(flow->packets, 4);
    EXPECT_EQ(flow->payload_packets, 1);
    EXPECT_EQ(flow->packets_by_direction[module->packet.direction], 2);
}

TEST_F(Tracker, DirectionFromAddressesWhenPortsAreEqual) {
    struct Row {
        const char *source;
        const char *destination;
        uint8_t direction;
    };
    const Row rows[] = {
        {"10.0.0.1", "10.0.0.2", 1}, {"10.0.0.2", "10.0.0.1", 0},
        {"9.255.255.255", "10.0.0.0", 1},
        // IPv6 compares the sixteen bytes the same way.
        {"2001:db8::1", "2001:db8::2", 1}, {"2001:db8::2", "2001:db8::1", 0},
        {"fe80::1", "2001:db8::1", 0},
    };
    for (const Row &row : rows) {
        SetUp();
        const bool v6 = std::string(row.source).find(':') != std::string::npos;
        PacketBuilder builder = v6 ? PacketBuilder::ipv6(row.source, row.destination)
                                   : PacketBuilder::ipv4(row.source, row.destination);
        EXPECT_EQ(feed(builder.udp(5000, 5000).build()).direction, row.direction) << row.source;
        EXPECT_EQ(flow->is_ipv6, v6 ? 1 : 0);
    }
}

TEST_F(Tracker, HandshakeBitsFollowTheOrder) {
    EXPECT_TRUE(quon_tcp_handshake_seen(flow.get())); // not TCP yet
    feed(a_to_b(40000, 80).flags(tcp_ack).build()); // an ACK before any SYN
    EXPECT_EQ(flow->l4.tcp.handshake, 0);
    EXPECT_FALSE(quon_tcp_handshake_seen(flow.get()));
    feed(a_to_b(40000, 80).flags(tcp_syn).build());
    feed(b_to_a(80, 40000).flags(tcp_syn | tcp_ack).build());
    EXPECT_EQ(flow->l4.tcp.handshake, 3);
    feed(a_to_b(40000, 80).flags(tcp_ack).build());
    EXPECT_TRUE(quon_tcp_handshake_seen(flow.get()));
    EXPECT_EQ(flow->l4.tcp.flags_seen[0], tcp_syn | tcp_ack);
    EXPECT_NE(flow->l4.tcp.syn_time_ms, 0u);
    EXPECT_NE(flow->l4.tcp.synack_time_ms, 0u);
    EXPECT_EQ(flow->l4.tcp.first_ack_time_ms, 1001u);
}

TEST_F(Tracker, HostCanDeclareTheHandshakeSeen) {
    quon_input_info info{0, 1};
    feed(a_to_b(40000, 80).flags(tcp_ack).payload("x").build(), &info);
    EXPECT_TRUE(quon_tcp_handshake_seen(flow.get()));

    // Any other non-zero value only stops the tracker from following it.
    SetUp();
    quon_input_info other{0, 2};
    feed(a_to_b(40000, 80).flags(tcp_syn).build(), &other);
    EXPECT_EQ(flow->l4.tcp.handshake, 0);
}

TEST_F(Tracker, RepeatedSegmentIsARetransmissionOnlyAfterPayload) {
    feed(a_to_b(40000, 80).flags(tcp_syn).seq(100).build());
    feed(b_to_a(80, 40000).flags(tcp_syn | tcp_ack).seq(500).ack_number(101).build());
    feed(a_to_b(40000, 80).flags(tcp_ack).seq(101).ack_number(501).build());
    const Bytes data = a_to_b(40000, 80).flags(tcp_ack | tcp_psh).seq(101).ack_number(501).payload("hello").build();
    EXPECT_EQ(feed(data).retransmission, 0);
    EXPECT_EQ(feed(data).retransmission, 1); // right after a packet with payload

    // The same segment right after a pure ACK is not flagged.
    feed(b_to_a(80, 40000).flags(tcp_ack).seq(501).ack_number(106).build());
    EXPECT_EQ(feed(data).retransmission, 0);
}

TEST_F(Tracker, SequenceGapBoundsWhatCountsAsInOrder) {
    struct Row {
        uint32_t jump;
        uint8_t retransmission;
    };
    for (const Row row : {Row{65536, 0}, Row{65537, 1}, Row{0, 0}}) {
        SetUp();
        feed(a_to_b(40000, 80).flags(tcp_ack).seq(1000).ack_number(1).payload("abcd").build());
        // next expected is 1004
        const quon_packet_view &view = feed(
            a_to_b(40000, 80).flags(tcp_ack).seq(1004 + row.jump).ack_number(1).payload("efgh").build());
        EXPECT_EQ(view.retransmission, row.retransmission) << row.jump;
    }
}

TEST_F(Tracker, ResetRestartsSequenceTracking) {
    feed(a_to_b(40000, 80).flags(tcp_ack).seq(1000).ack_number(1).payload("abcd").build());
    feed(a_to_b(40000, 80).flags(tcp_rst | tcp_ack).seq(1004).ack_number(1).build());
    EXPECT_EQ(flow->l4.tcp.next_seq[0] | flow->l4.tcp.next_seq[1], 0u);
    // Far behind the old numbers, but tracking starts over.
    EXPECT_EQ(feed(a_to_b(40000, 80).flags(tcp_ack).seq(5).ack_number(1).payload("x").build())
                  .retransmission,
              0);
}

TEST_F(Tracker, ZeroAckHeuristic) {
    module->config.tcp_ack_payload_heuristic = 1;
    struct Row {
        const char *name;
        Bytes payload;
        uint8_t flags;
        uint8_t retransmission;
    };
    const Row rows[] = {
        {"6 zero bytes", Bytes(6, 0), tcp_ack, 1},
        {"one non-zero byte", {0, 0, 1, 0, 0, 0}, tcp_ack, 0},
        {"with PSH", Bytes(6, 0), tcp_ack | tcp_psh, 0},
        {"8 zero bytes", Bytes(8, 0), tcp_ack, 0},
        {"1 zero byte", Bytes(1, 0), tcp_ack, 0},
    };
    for (const Row &row : rows) {
        SetUp();
        module->config.tcp_ack_payload_heuristic = 1;
        const quon_packet_view &view =
            feed(a_to_b(40000, 80).flags(row.flags).seq(7).ack_number(9).payload(row.payload).build());
        EXPECT_EQ(view.retransmission, row.retransmission) << row.name;
    }
}

TEST(TcpScan, FlagPatterns) {
    struct Row {
        uint8_t flags;
        uint8_t direction;
        const char *text;
    };
    const Row rows[] = {
        {0, 1, "TCP NULL scan"},
        {tcp_fin | tcp_psh | tcp_urg, 1, "TCP XMAS scan"},
        {tcp_fin, 0, "TCP FIN scan"},
        {tcp_fin, 1, nullptr},
        {tcp_fin | tcp_ack, 0, nullptr},
        {tcp_syn, 0, nullptr},
    };
    for (const Row &row : rows) {
        const char *text = quon_tcp_scan_text(row.flags, row.direction);
        EXPECT_STREQ(text, row.text) << int(row.flags) << "/" << int(row.direction);
    }
}

TEST_F(Tracker, CountersStopAt65000) {
    flow->packets = 64999;
    flow->packets_by_direction[0] = 65000;
    flow->payload_packets = 65000;
    flow->payload_packets_by_direction[0] = 64999;
    flow->sides_fixed = 1;
    const Bytes packet = a_to_b(40000, 80).flags(tcp_ack).payload("x").build();
    feed(packet);
    feed(packet);
    EXPECT_EQ(flow->packets, 65000);
    EXPECT_EQ(flow->packets_by_direction[0], 65000);
    EXPECT_EQ(flow->payload_packets, 65000);
    EXPECT_EQ(flow->payload_packets_by_direction[0], 65000);
    EXPECT_EQ(flow->last_packet_time_ms, now);
    EXPECT_EQ(quon_flow_time_seconds(flow.get()), now / 1000);
    EXPECT_EQ(quon_flow_time_seconds(nullptr), 0u);
}

TEST_F(Tracker, PayloadTrackingKeepsPrintableBytesUpToTheLimit) {
    module->payload_track_limit = 10;
    feed(a_to_b(40000, 80).flags(tcp_ack).payload(Bytes{'G', 'E', 'T', 0, '\t', 0xff, '\r', '\n'}).build());
    feed(a_to_b(40000, 80).flags(tcp_ack).seq(8).payload("abcdef").build());
    ASSERT_NE(flow->payload_track, nullptr);
    EXPECT_EQ(flow->payload_track_length, 10);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(flow->payload_track), 10),
              std::string("GET.\t.\r\nab"));

    // Without a limit nothing is kept.
    SetUp();
    feed(a_to_b(40000, 80).flags(tcp_ack).payload("abc").build());
    EXPECT_EQ(flow->payload_track, nullptr);
}

} // namespace
