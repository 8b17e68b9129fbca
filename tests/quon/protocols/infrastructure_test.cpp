// The network infrastructure dissectors and the dissector of IP protocols
// other than TCP and UDP, beyond the crafted rows of
// rows/infrastructure.txt: one table of payloads through packet processing
// (each dissector's match and the tests that turn it away), CAPWAP's
// discovery destinations, the Non_TCP_UDP registration, its protocol
// table, and the ICMP and ICMPv6 checks with the entropy of ICMP data.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

constexpr uint64_t start_ms = 1700000000000;

std::string hex(std::string_view text) {
    std::string bytes;
    int high = -1;
    for (const char c : text) {
        int value;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else
            continue;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<char>(high << 4 | value));
            high = -1;
        }
    }
    return bytes;
}

FlowEndpoints udp(uint16_t client_port, uint16_t server_port, std::string client = "192.0.2.1",
                  std::string server = "192.0.2.2") {
    return FlowEndpoints{17, std::move(client), std::move(server), client_port, server_port};
}
FlowEndpoints tcp(uint16_t server_port) {
    return FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, server_port};
}

struct PayloadCase {
    const char *name;
    FlowEndpoints endpoints;
    std::string payload;
    uint16_t dissector; // the protocol whose dissector decides
    bool match;         // false: that dissector excludes itself
    uint16_t master = 0;
    uint16_t app = 0; // when it differs from `dissector`
};

const std::string bfd_control = hex("20 40 03 18 00000001 00000000 000f4240 000f4240 00000000");
const std::string bgp_keepalive = hex("ffffffffffffffffffffffffffffffff 0013 04");
const std::string ptp_sync =
    hex("00 02 002c 00 00 0000 0000000000000000 00000000 020000fffe000001 0001 0001 00 00 "
        "000000000000 00000000");
const std::string ipv6_header = hex("60000000 0000 3b 40 20010000000000000000000000000001 "
                                    "20010000000000000000000000000002");

const PayloadCase payload_cases[] = {
    {"bfd_control", udp(49152, 3784), bfd_control, QUON_PROTO_BFD, true},
    {"bfd_control_wrong_length", udp(49152, 3784), bfd_control + "x", QUON_PROTO_BFD, false},
    {"bfd_version_2", udp(49152, 3784), "\x40" + bfd_control.substr(1), QUON_PROTO_BFD, false},
    {"bfd_echo", udp(49152, 3785), hex("0000000000000001 00a0 0000"), QUON_PROTO_BFD, true},
    {"bfd_echo_nonzero_end", udp(49152, 3785), hex("0000000000000001 00a0 0001"),
     QUON_PROTO_BFD, false},
    {"bgp_keepalive", tcp(179), bgp_keepalive, QUON_PROTO_BGP, true},
    {"bgp_two_keepalives", tcp(179), bgp_keepalive + bgp_keepalive, QUON_PROTO_BGP, true},
    {"bgp_open_cut", tcp(179), hex("ffffffffffffffffffffffffffffffff 001d 01"),
     QUON_PROTO_BGP, false},
    {"bgp_route_refresh", tcp(179), hex("ffffffffffffffffffffffffffffffff 0017 05 0001 0001"),
     QUON_PROTO_BGP, false},
    {"bgp_other_port", tcp(1179), bgp_keepalive, QUON_PROTO_BGP, false},
    {"cpha_ipv4", udp(8116, 8116, "0.0.0.0", "192.0.2.255"),
     hex("1a90 0002 0001 0001 0001 0002 0000 0000 0000 0000 00"), QUON_PROTO_CPHA, true},
    {"cpha_other_port", udp(8116, 8117, "0.0.0.0", "192.0.2.255"),
     hex("1a90 0002 0001 0001 0001 0002 0000 0000 0000 0000 00"), QUON_PROTO_CPHA, false},
    {"diameter_device_watchdog", tcp(3868), hex("01 000014 80 000118 00000000 00000001 00000001"),
     QUON_PROTO_DIAMETER, true},
    {"diameter_unknown_command", tcp(3868), hex("01 000014 80 000119 00000000 00000001 00000001"),
     QUON_PROTO_DIAMETER, false},
    {"dlep_type_17", tcp(854), hex("0011 0005 0001 0001 00"), QUON_PROTO_DLEP, false},
    {"dlep_other_port", tcp(855), hex("0001 0005 0001 0001 00"), QUON_PROTO_DLEP, false},
    {"glbp_version_2", udp(3222, 3222, "192.0.2.1", "224.0.0.102"),
     hex("02 00 0001 0000 020000000001"), QUON_PROTO_GLBP, false},
    {"glbp_group_1024", udp(3222, 3222, "192.0.2.1", "224.0.0.102"),
     hex("01 00 0400 0000 020000000001"), QUON_PROTO_GLBP, false},
    {"gtp_four_bytes", udp(2152, 2152), hex("30ff0000"), QUON_PROTO_GTP, false},
    {"gtp_u_empty_g_pdu", udp(2152, 2152), hex("30ff0000 00000001"), QUON_PROTO_GTP, true,
     QUON_PROTO_GTP, QUON_PROTO_GTP_U},
    {"gtp_c_v1_sequence_flag_short_length", udp(2123, 2123), hex("32010002 00000000 0001"),
     QUON_PROTO_GTP, false},
    {"gtp_c_v1_type_130", udp(2123, 2123), hex("30820000 00000000"), QUON_PROTO_GTP, false},
    {"gtp_c_v2_wrong_length", udp(2123, 2123), hex("40010008000001000300010005"),
     QUON_PROTO_GTP, false},
    {"gtp_prime_type_8", udp(3386, 3386), hex("4e08 0000 0001"), QUON_PROTO_GTP, false},
    {"gtp_prime_five_bytes", udp(3386, 3386), hex("4e01 0000 00"), QUON_PROTO_GTP, false},
    {"hsrp_v2_to_v1_group", udp(1985, 1985, "192.0.2.1", "224.0.0.2"),
     hex("01 28 02 00 06 04 0001 00005e000101 00000078 00000bb8 00002710 "
         "c00002fe000000000000000000000000"),
     QUON_PROTO_HSRP, false},
    {"hsrp_ipv6_other_group", udp(2029, 2029, "fe80::1", "ff02::2"), hex("01 28 02 00 06 06"),
     QUON_PROTO_HSRP, false},
    {"ldp_hello", udp(646, 646, "192.0.2.1", "224.0.0.2"),
     hex("0001 001e c0000201 0000 0100 0014 00000001 0400 0004 000f 0000 0401 0004 c0000201"),
     QUON_PROTO_LDP, true},
    {"ldp_hello_type_over_tcp", tcp(646),
     hex("0001 001e c0000201 0000 0100 0014 00000001 0400 0004 000f 0000 0401 0004 c0000201"),
     QUON_PROTO_LDP, false},
    {"ldp_keepalive_over_tcp", tcp(646), hex("0001 0010 c0000201 0000 0201 0006 00000002 0000"),
     QUON_PROTO_LDP, true},
    {"ldp_vendor_message_over_tcp", tcp(646),
     hex("0001 0010 c0000201 0000 3e42 0006 00000002 0000"), QUON_PROTO_LDP, true},
    {"ldp_type_0600_over_tcp", tcp(646), hex("0001 0010 c0000201 0000 0600 0006 00000002 0000"),
     QUON_PROTO_LDP, false},
    {"lisp_udp_data", udp(4341, 4341), hex("c0000001 00000100") + ipv6_header, QUON_PROTO_LISP,
     true},
    {"lisp_udp_mixed_ports", udp(4341, 4342), hex("c0000001 00000100") + ipv6_header,
     QUON_PROTO_LISP, false},
    {"lisp_tcp_short_length", tcp(4342), hex("0012 000b 00000001 9facade9"), QUON_PROTO_LISP,
     false},
    {"openflow_v6_hello", tcp(6653), hex("06 00 0008 00000001"), QUON_PROTO_OPENFLOW, true},
    {"openflow_v1_0_hello", tcp(6653), hex("01 00 0008 00000001"), QUON_PROTO_OPENFLOW, true},
    {"openflow_v1_0_type_22", tcp(6653), hex("01 16 0008 00000001"), QUON_PROTO_OPENFLOW, false},
    // A 1.0 HELLO has no body: a Diameter message (01, then a 24-bit
    // length) under 256 bytes would match otherwise.
    {"openflow_v1_0_hello_with_body", tcp(6653), hex("01 00 000c 00000001 00000000"),
     QUON_PROTO_OPENFLOW, false},
    {"openflow_v1_0_features_request", tcp(6653), hex("01 05 0008 00000002"), QUON_PROTO_OPENFLOW,
     true},
    {"openflow_v1_3_hello", tcp(6653), hex("04 00 0008 00000001"), QUON_PROTO_OPENFLOW, true},
    {"openflow_v1_3_type_30", tcp(6653), hex("04 1e 0008 00000001"), QUON_PROTO_OPENFLOW, false},
    {"openflow_v1_1_hello", tcp(6653), hex("02 00 0008 00000001"), QUON_PROTO_OPENFLOW, false},
    {"openflow_v6_type_36", tcp(6653), hex("06 24 0008 00000001"), QUON_PROTO_OPENFLOW, false},
    // Off the OpenFlow ports only the HELLO that opens a 1.0 or 1.3
    // connection counts: NetPerfMeter's identification message has the
    // same four-byte framing.
    {"openflow_v1_3_hello_off_port", tcp(16653), hex("04 00 0008 00000001"), QUON_PROTO_OPENFLOW,
     true},
    {"openflow_v1_3_hello_bitmap_off_port", tcp(16653),
     hex("04 00 0010 00000001 0001 0008 00000012"), QUON_PROTO_OPENFLOW, true},
    {"openflow_v1_3_features_request_off_port", tcp(16653), hex("04 05 0008 00000002"),
     QUON_PROTO_OPENFLOW, false},
    {"netperfmeter_identify_flow", tcp(9000),
     hex("04 00 001a 00000000 4bcdf3aa303c6774 121201be092ff424 0000"), QUON_PROTO_OPENFLOW,
     false},
    {"pfcp_heartbeat_without_seid", udp(8805, 8805), hex("20 01 000c 000001 00 0060 0004 e9000000"),
     QUON_PROTO_PFCP, true},
    {"pfcp_heartbeat_length_off", udp(8805, 8805), hex("20 01 000d 000001 00 0060 0004 e9000000"),
     QUON_PROTO_PFCP, false},
    {"pfcp_follow_on_flag", udp(8805, 8805), hex("22 01 000c 000001 00 0060 0004 e9000000"),
     QUON_PROTO_PFCP, false},
    {"pfcp_type_58", udp(8805, 8805), hex("21 3a 0009 0000000000000001 000001 00"),
     QUON_PROTO_PFCP, false},
    {"ptp_sync_event_ports", udp(319, 319), ptp_sync, QUON_PROTO_PTPV2, true},
    {"ptp_sync_general_ports", udp(320, 320), ptp_sync, QUON_PROTO_PTPV2, true},
    {"ptp_mixed_ports", udp(319, 320), ptp_sync, QUON_PROTO_PTPV2, false},
    {"ptp_minor_version_1", udp(319, 319), std::string("\x00\x12", 2) + ptp_sync.substr(2), QUON_PROTO_PTPV2,
     true},
    {"ptp_version_3", udp(319, 319), std::string("\x00\x03", 2) + ptp_sync.substr(2), QUON_PROTO_PTPV2, false},
    {"ptp_reserved_type", udp(319, 319), "\x0f" + ptp_sync.substr(1), QUON_PROTO_PTPV2, false},
    {"radius_access_request", udp(40000, 1812), hex("01 01 0014 00112233445566778899aabbccddeeff"),
     QUON_PROTO_RADIUS, true},
    {"radius_from_accounting_port", udp(1813, 40000),
     hex("05 01 0014 00112233445566778899aabbccddeeff"), QUON_PROTO_RADIUS, true},
    {"radius_code_14", udp(40000, 1812), hex("0e 01 0014 00112233445566778899aabbccddeeff"),
     QUON_PROTO_RADIUS, false},
    {"radius_length_mismatch", udp(40000, 18013), hex("01 01 0015 00112233445566778899aabbccddeeff"),
     QUON_PROTO_RADIUS, false},
    {"roughtime_no_tags", udp(40000, 2002), hex("00000000 00000000"), QUON_PROTO_ROUGHTIME, false},
    {"roughtime_23_tags", udp(40000, 2002), hex("17000000") + std::string(200, 'z'),
     QUON_PROTO_ROUGHTIME, false},
    {"roughtime_offset_past_end", udp(40000, 2002), hex("02000000 50000000") + "NONCPAD\xff" +
     std::string(64, '\x11'), QUON_PROTO_ROUGHTIME, false},
    {"roughtime_three_bytes", udp(40000, 2002), hex("010000"), QUON_PROTO_ROUGHTIME, false},
    {"teredo_ipv6_header", udp(40000, 3544), ipv6_header, QUON_PROTO_TEREDO, true},
    {"teredo_39_bytes", udp(40000, 3544), ipv6_header.substr(1), QUON_PROTO_TEREDO, false},
    {"vxlan_frame", udp(40000, 4789), hex("08000000 00000100 020000000002 020000000001 0800"),
     QUON_PROTO_VXLAN, true},
    {"vxlan_from_its_port", udp(4789, 40000), hex("08000000 00000100 020000000002 0800"),
     QUON_PROTO_VXLAN, false},
    {"vxlan_last_byte_set", udp(40000, 4789), hex("08000000 00000101 020000000002 0800"),
     QUON_PROTO_VXLAN, false},
};

void PrintTo(const PayloadCase &c, std::ostream *out) { *out << c.name; }

class Payloads : public testing::TestWithParam<PayloadCase> {};

TEST_P(Payloads, DecideAsExpected) {
    const PayloadCase &c = GetParam();
    FlowHarness harness(c.endpoints);
    if (c.endpoints.ip_protocol == 6)
        harness.handshake(start_ms);
    harness.send(Side::client, c.payload, c.endpoints.ip_protocol == 6 ? 0 : start_ms);
    const quon_flow *flow = harness.flow();
    if (c.match) {
        EXPECT_EQ(flow->app_protocol, c.app ? c.app : c.dissector);
        EXPECT_EQ(flow->master_protocol, c.master);
        EXPECT_EQ(flow->confidence, QUON_CONFIDENCE_DPI);
    } else {
        EXPECT_TRUE(harness.excluded(c.dissector));
        EXPECT_NE(flow->app_protocol, c.dissector);
    }
}

INSTANTIATE_TEST_SUITE_P(Infrastructure, Payloads, testing::ValuesIn(payload_cases),
                         [](const testing::TestParamInfo<PayloadCase> &param) {
                             return std::string(param.param.name);
                         });

// ---- CAPWAP ------------------------------------------------------------------

const std::string capwap_discovery = hex("00100200 00000000 06000001 00 0009 00");

TEST(Capwap, DiscoveryReachesEveryScopeOfTheIpv6Group) {
    const char scopes[] = "0123456789abcdef";
    for (const char scope : std::string_view(scopes, 16)) {
        const std::string group = std::string("ff0") + scope + "::18c";
        FlowHarness harness(udp(40000, 5246, "2001:db8::1", group));
        harness.send(Side::client, capwap_discovery, start_ms);
        EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_CAPWAP) << group;
    }
}

TEST(Capwap, MulticastDestinations) {
    const struct {
        const char *destination;
        bool multicast;
    } cases[] = {
        {"224.0.1.140", true},    {"255.255.255.255", true}, {"224.0.1.141", false},
        {"192.0.2.2", false},     {"ff05::18c", true},       {"ff15::18c", false},
        {"ff02::18d", false},     {"2001:db8::18c", false},  {"ff02::1:18c", false},
    };
    for (const auto &c : cases) {
        const bool ipv6 = std::string_view(c.destination).find(':') != std::string_view::npos;
        FlowHarness harness(udp(40000, 5246, ipv6 ? "2001:db8::1" : "192.0.2.1", c.destination));
        harness.send(Side::client, capwap_discovery, start_ms);
        EXPECT_EQ(quon_capwap_multicast_destination(&harness.module()->packet), c.multicast)
            << c.destination;
    }
}

TEST(Capwap, ControlAndDataRules) {
    const struct {
        const char *name;
        FlowEndpoints endpoints;
        std::string payload;
        bool match;
    } cases[] = {
        // Behind the DTLS preamble the length sits at 15.
        {"dtls_preamble_control", udp(40000, 5246), hex("01000000 16fefd00 00000000 000000 0000"),
         true},
        {"dtls_preamble_wrong_length", udp(40000, 5246),
         hex("01000000 16fefd00 00000000 000000 0001"), false},
        // A DTLS preamble of exactly 16 bytes to the group skips the test.
        {"dtls_preamble_16_bytes_multicast", udp(40000, 5246, "192.0.2.1", "224.0.1.140"),
         hex("01000000 16fefd00 00000000 0000 0000"), false},
        {"preamble_2_from_control_port", udp(5246, 40000), hex("02100200 00000000 00000001 00 0003 00"),
         false},
        {"data_from_port_with_binding", udp(5247, 40000), hex("00100200 00000000 0008 0000 00000000"),
         true},
        {"data_from_port_other_binding", udp(5247, 40000), hex("00100200 00000000 0004 0000 00000000"),
         false},
        {"data_to_port_length", udp(40000, 5247), hex("00100200 00000000 0000000000 0001 00"), true},
        {"data_to_group", udp(40000, 5247, "192.0.2.1", "224.0.1.140"),
         hex("00100200 00000000 0100 0000 00000000"), false},
        {"data_15_bytes", udp(40000, 5247), hex("00100200 00000000 0100 0000 000000"), false},
    };
    for (const auto &c : cases) {
        FlowHarness harness(c.endpoints);
        harness.send(Side::client, c.payload, start_ms);
        if (c.match)
            EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_CAPWAP) << c.name;
        else
            EXPECT_TRUE(harness.excluded(QUON_PROTO_CAPWAP)) << c.name;
    }
}

// ---- Non_TCP_UDP ---------------------------------------------------------------

FlowEndpoints ip(uint8_t protocol, bool ipv6 = false) {
    return ipv6 ? FlowEndpoints{protocol, "2001:db8::1", "2001:db8::2"}
                : FlowEndpoints{protocol, "192.0.2.1", "192.0.2.2"};
}

constexpr struct {
    uint8_t ip_protocol;
    uint16_t protocol;
} ip_protocols[] = {
    {50, QUON_PROTO_ESP},      {51, QUON_PROTO_AH},       {47, QUON_PROTO_GRE},
    {1, QUON_PROTO_ICMP},      {2, QUON_PROTO_IGMP},      {8, QUON_PROTO_EGP},
    {132, QUON_PROTO_SCTP},    {113, QUON_PROTO_PGM},     {89, QUON_PROTO_IP_OSPF},
    {4, QUON_PROTO_IP_IN_IP},  {58, QUON_PROTO_ICMPV6},   {103, QUON_PROTO_IP_PIM},
    {112, QUON_PROTO_VRRP},
};

TEST(NonTcpUdp, OneRegistrationInTheOtherListOnly) {
    FlowHarness harness;
    harness.send(Side::client, "x", start_ms); // finalizes the module
    quon_module *module = harness.module();
    const quon_protocol_entry *first = quon_protocol_entry_by_id(module, QUON_PROTO_ESP);
    ASSERT_NE(first, nullptr);
    const uint16_t index = first->dissector_index;
    ASSERT_NE(index, QUON_NO_DISSECTOR);
    const quon_dissector_entry &entry = module->dissectors[index];
    EXPECT_STREQ(entry.name, "Non_TCP_UDP");
    EXPECT_EQ(entry.mask, QUON_SELECT_IPV4_OR_IPV6);
    EXPECT_EQ(entry.first_protocol, QUON_PROTO_ESP);
    for (const auto &row : ip_protocols)
        EXPECT_EQ(quon_protocol_entry_by_id(module, row.protocol)->dissector_index, index)
            << row.protocol;
    auto listed = [&](const quon_dissector_entry *list, uint32_t count) {
        for (uint32_t i = 0; i < count; i++)
            if (list[i].index == index)
                return true;
        return false;
    };
    EXPECT_TRUE(listed(module->other_dissectors, module->other_dissector_count));
    EXPECT_FALSE(listed(module->udp_dissectors, module->udp_dissector_count));
    EXPECT_FALSE(listed(module->tcp_payload_dissectors, module->tcp_payload_dissector_count));
    EXPECT_FALSE(listed(module->tcp_no_payload_dissectors, module->tcp_no_payload_dissector_count));
}

TEST(NonTcpUdp, EachIpProtocolIsItsProtocol) {
    for (const auto &row : ip_protocols) {
        for (const bool ipv6 : {false, true}) {
            FlowHarness harness(ip(row.ip_protocol, ipv6));
            // A valid ICMP or ICMPv6 echo, which the checks let pass.
            harness.send(Side::client, hex("0800f7fe 00000001 00"), start_ms);
            EXPECT_EQ(harness.flow()->app_protocol, row.protocol) << int(row.ip_protocol);
            EXPECT_EQ(harness.flow()->confidence, QUON_CONFIDENCE_DPI);
            EXPECT_TRUE(harness.excluded(QUON_PROTO_ESP));
        }
    }
}

TEST(NonTcpUdp, DisabledProtocolIsNotSetButChecksStillRun) {
    FlowHarness harness(ip(1));
    ASSERT_EQ(quon_set_config(harness.module(), "ICMP", "enable", "0"), 0);
    harness.send(Side::client, hex("2c00d3ff 00000000"), start_ms);
    EXPECT_EQ(harness.flow()->app_protocol, 0);
    EXPECT_TRUE(harness.excluded(QUON_PROTO_ESP));
    EXPECT_EQ(zolt_test::risk_note(harness.flow(), QUON_MALFORMED_PACKET),
              "Invalid type (44)/code(0)");
}

TEST(NonTcpUdp, RunsOncePerFlow) {
    FlowHarness harness(ip(1));
    ASSERT_EQ(quon_set_config(harness.module(), "ICMP", "enable", "0"), 0);
    harness.send(Side::client, hex("0800f7fe 00000001 00"), start_ms);
    harness.send(Side::client, hex("2c00d3ff 00000000"));
    EXPECT_FALSE(zolt_test::has_risk(harness.flow(), QUON_MALFORMED_PACKET));
}

TEST(NonTcpUdp, IcmpEntropyIsTheDataAfterTheHeaderOnce) {
    std::string all_bytes(256, '\0');
    for (int i = 0; i < 256; i++)
        all_bytes[static_cast<size_t>(i)] = static_cast<char>(i);
    // Echo request, identifier 1, sequence 1, its checksum computed by
    // Python over the whole message.
    const std::string echo = hex("0800 37be 0001 0001") + all_bytes;
    FlowHarness harness(ip(1));
    harness.send(Side::client, echo, start_ms);
    const quon_flow *flow = harness.flow();
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_ICMP);
    EXPECT_FALSE(zolt_test::has_risk(flow, QUON_MALFORMED_PACKET));
    EXPECT_FLOAT_EQ(flow->payload_entropy, 8.0f);
    // A flow classified as ICMP (category Network) explains its entropy.
    EXPECT_FALSE(zolt_test::has_risk(flow, QUON_SUSPICIOUS_ENTROPY));
    // The first message's data decides; a later one changes nothing.
    harness.send(Side::client, hex("0800f7fe 00000001 00"));
    EXPECT_FLOAT_EQ(flow->payload_entropy, 8.0f);
}

TEST(NonTcpUdp, IcmpEntropyRiskOnAnUnclassifiedFlow) {
    std::string all_bytes(256, '\0');
    for (int i = 0; i < 256; i++)
        all_bytes[static_cast<size_t>(i)] = static_cast<char>(i);
    FlowHarness harness(ip(1));
    ASSERT_EQ(quon_set_config(harness.module(), "ICMP", "enable", "0"), 0);
    harness.send(Side::client, hex("0800 37be 0001 0001") + all_bytes, start_ms);
    EXPECT_EQ(harness.flow()->app_protocol, 0);
    EXPECT_EQ(zolt_test::risk_note(harness.flow(), QUON_SUSPICIOUS_ENTROPY),
              "Entropy: 8.000 (Encrypted or Random?)");
}

TEST(NonTcpUdp, IcmpEntropyKnobOff) {
    FlowHarness harness(ip(1));
    ASSERT_EQ(quon_set_config(harness.module(), nullptr, "dpi.compute_entropy", "0"), 0);
    harness.send(Side::client, hex("0800392b00010001101112131415161718191a1b1c1d1e1f"), start_ms);
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_ICMP);
    EXPECT_EQ(harness.flow()->payload_entropy, 0.0f);
}

TEST(NonTcpUdp, Icmpv6TypesAndCodes) {
    const struct {
        uint8_t type;
        uint8_t code;
        bool valid;
    } cases[] = {
        {0, 155, true},   {1, 0, true},     {4, 155, true},  {4, 156, false}, {5, 0, false},
        {127, 0, false},  {128, 0, true},   {135, 155, true}, {254, 156, false},
        {255, 200, true}, {255, 255, true},
    };
    for (const auto &c : cases) {
        FlowHarness harness(ip(58, true));
        harness.send(Side::client,
                     std::string{static_cast<char>(c.type), static_cast<char>(c.code)} +
                         std::string(6, '\0'),
                     start_ms);
        EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_ICMPV6);
        const std::string note = zolt_test::risk_note(harness.flow(), QUON_MALFORMED_PACKET);
        if (c.valid)
            EXPECT_EQ(note, "") << int(c.type) << "/" << int(c.code);
        else
            EXPECT_EQ(note, "Invalid type (" + std::to_string(c.type) + ")/code(" +
                                std::to_string(c.code) + ")");
    }
}

// The engine drops ICMP and ICMPv6 messages under 8 bytes before dispatch
// (the crafted row icmp_too_short shows it); the dissector's own test for
// them is reached by calling it on a shortened view.
TEST(NonTcpUdp, TooShortMessagesOnTheirOwn) {
    for (const uint8_t protocol : {uint8_t{1}, uint8_t{58}}) {
        FlowHarness harness(ip(protocol, protocol == 58));
        // An echo request of each.
        harness.send(Side::client, hex(protocol == 1 ? "0800f7ff 00000000" : "8000 0000 00000000"),
                     start_ms);
        quon_flow *flow = harness.flow();
        ASSERT_FALSE(zolt_test::has_risk(flow, QUON_MALFORMED_PACKET));
        harness.module()->packet.payload_length = 6;
        quon_search_in_non_tcp_udp(harness.module(), flow);
        EXPECT_EQ(zolt_test::risk_note(flow, QUON_MALFORMED_PACKET), "Packet too short (6 vs 8)")
            << int(protocol);
    }
}

} // namespace
