// DHCP and DHCPv6 on crafted messages: where the message-type option sits,
// what the recording walk keeps (option list, parameter request list,
// vendor class, host name), options areas that end early or inside an
// option, and the "dhcp" block and fingerprint export. Messages that
// dhclient and dnsmasq send are in dhcp_captures/.

#include "flow_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

const FlowEndpoints dhcp_udp{17, "192.0.2.1", "192.0.2.2", 68, 67};

// A BOOTREQUEST's fixed part (Ethernet hardware address), the magic cookie
// and `options` as given.
std::string dhcp_message(const std::string &options) {
    std::string message(236, '\0');
    message[0] = 1; // BOOTREQUEST
    message[1] = 1; // Ethernet
    message[2] = 6;
    message.replace(4, 4, "\x12\x34\x56\x78");
    message.replace(28, 6, "\x02\x00\x00\x00\x00\x01", 6);
    return message + std::string("\x63\x82\x53\x63", 4) + options;
}

std::string opt(uint8_t code, const std::string &value) {
    return std::string(1, static_cast<char>(code)) +
           std::string(1, static_cast<char>(value.size())) + value;
}

const std::string discover = opt(53, "\x01");
const std::string end_option = "\xff";

// Values 1..count as a parameter request list.
std::string request_list(int count) {
    std::string values;
    for (int i = 1; i <= count; i++)
        values += static_cast<char>(i * 11);
    return opt(55, values);
}

// The flow's fingerprints; "" when none were written.
std::string fingerprints_json(FlowHarness &harness) {
    return zolt_test::json_of([&harness](quon_serializer *serializer) {
        return quon_serialize_flow_fingerprints(harness.module(), harness.flow(), serializer);
    });
}

struct DhcpCase {
    const char *name;
    std::string payload;
    bool dhcp; // classified; otherwise the dissector gave up
    const char *options;
    const char *fingerprint;
    const char *class_ident;
    const char *host_name; // nullptr: none
};

const DhcpCase dhcp_cases[] = {
    {"type_first", dhcp_message(discover + request_list(3) + opt(60, "MSFT 5.0") +
                                opt(12, "WS01 ") + end_option),
     true, "53,55,60,12", "11,22,33", "MSFT 5.0", "ws01"},
    // Option 53 later: the list starts with a comma, the options before it
    // are not listed.
    {"type_later", dhcp_message(opt(61, "\x01\x02") + discover + request_list(1) + end_option),
     true, ",53,55", "11", "", nullptr},
    {"zero_length_before_type", dhcp_message(opt(61, "") + discover + end_option), false, "", "",
     "", nullptr},
    // A zero-length option after the type is stepped over and not listed.
    {"zero_length_after_type", dhcp_message(discover + opt(61, "") + request_list(2) + end_option),
     true, "53,55", "11,22", "", nullptr},
    {"type_nine_only", dhcp_message(opt(53, "\x09") + request_list(2) + end_option), false, "", "",
     "", nullptr},
    {"type_nine_then_eight",
     dhcp_message(opt(53, "\x09") + opt(53, "\x08") + request_list(1) + end_option), true,
     ",53,55", "11", "", nullptr},
    {"end_before_type", dhcp_message(end_option + discover), false, "", "", "", nullptr},
    // 20 values of up to three digits: the text passes 45 characters at the
    // 14th, where the list stops.
    {"long_request_list", dhcp_message(discover + request_list(20) + end_option), true, "53,55",
     "11,22,33,44,55,66,77,88,99,110,121,132,143,154", "", nullptr},
    // Values are cut to 47 characters; the option list too, and the walk
    // ends once its text would have passed them.
    {"long_class", dhcp_message(discover + opt(60, std::string(60, 'v')) + end_option), true,
     "53,60", "", "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv", nullptr},
    {"many_options",
     dhcp_message(discover + opt(120, "a") + opt(121, "b") + opt(122, "c") + opt(123, "d") +
                  opt(124, "e") + opt(125, "f") + opt(126, "g") + opt(127, "h") + opt(128, "i") +
                  opt(129, "j") + opt(130, "k") + opt(131, "l") + opt(132, "m") + end_option),
     true, "53,120,121,122,123,124,125,126,127,128,129,130,", "", "", nullptr},
    // The options area ends inside the vendor class: its length is cut to
    // what is there.
    {"area_ends_inside_option", dhcp_message(discover + "\x3c\x10" + "abc"), true, "53,60", "",
     "abc", nullptr},
    // ... and inside a length byte: the walk stops before it.
    {"area_ends_at_length_byte", dhcp_message(discover + "\x0c"), true, "53", "", "", nullptr},
    {"no_options", dhcp_message("\x00\x00\x00\x00"), false, "", "", "", nullptr},
    // The message-type walk reads nothing past 548 bytes.
    {"type_past_548", dhcp_message(opt(43, std::string(250, 'x')) + opt(43, std::string(54, 'y')) +
                                   discover),
     false, "", "", "", nullptr},
    {"no_cookie", std::string(300, '\x01'), false, "", "", "", nullptr},
    {"too_short", dhcp_message("\x35\x01\x01"), false, "", "", "", nullptr},
};

class DhcpRows : public testing::TestWithParam<DhcpCase> {};

TEST_P(DhcpRows, ClassifiesAndRecords) {
    const DhcpCase &row = GetParam();
    FlowHarness harness(dhcp_udp);
    harness.send(Side::client, row.payload);
    quon_flow *flow = harness.flow();
    if (!row.dhcp) {
        EXPECT_NE(flow->app_protocol, QUON_PROTO_DHCP);
        EXPECT_TRUE(harness.excluded(QUON_PROTO_DHCP));
        return;
    }
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_DHCP);
    EXPECT_EQ(flow->confidence, QUON_CONFIDENCE_DPI);
    ASSERT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_DHCP);
    const quon_dhcp_metadata &dhcp = *flow->protocol_data.dhcp;
    EXPECT_STREQ(dhcp.options, row.options);
    EXPECT_STREQ(dhcp.fingerprint, row.fingerprint);
    EXPECT_STREQ(dhcp.class_ident, row.class_ident);
    if (row.host_name)
        EXPECT_STREQ(flow->host_name, row.host_name);
    else
        EXPECT_EQ(flow->host_name, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Dhcp, DhcpRows, testing::ValuesIn(dhcp_cases),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(Dhcp, OtherPortsAndIpv6AreNotDhcp) {
    const std::string message = dhcp_message(discover + end_option);
    FlowHarness other_port(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 68, 1067});
    other_port.send(Side::client, message);
    EXPECT_TRUE(other_port.excluded(QUON_PROTO_DHCP));
    FlowHarness over_ipv6(FlowEndpoints{17, "2001:db8::1", "2001:db8::2", 68, 67});
    over_ipv6.send(Side::client, message);
    EXPECT_NE(over_ipv6.flow()->app_protocol, QUON_PROTO_DHCP);
    EXPECT_FALSE(over_ipv6.excluded(QUON_PROTO_DHCP)); // never asked
}

TEST(Dhcp, BlockAndFingerprints) {
    FlowHarness harness(dhcp_udp);
    harness.send(Side::client, dhcp_message(discover + request_list(3) + opt(60, "MSFT 5.0") +
                                            opt(12, "WS01") + end_option));
    const std::string block = harness.classification_json();
    EXPECT_NE(block.find("\"hostname\":\"ws01\""), std::string::npos) << block;
    EXPECT_NE(block.find("\"dhcp\": {\"fingerprint\":\"11,22,33\",\"class_ident\":\"MSFT 5.0\"}"),
              std::string::npos)
        << block;
    EXPECT_EQ(block.find("options"), std::string::npos) << block;

    EXPECT_EQ(fingerprints_json(harness), "{\"options\":\"53,55,60,12\",\"fingerprint\":\"11,22,33\","
                            "\"class_identifier\":\"MSFT 5.0\"}");
}

TEST(Dhcp, FingerprintsNeedARequestList) {
    FlowHarness harness(dhcp_udp);
    harness.send(Side::client, dhcp_message(discover + opt(60, "x") + end_option));
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_DHCP);
    EXPECT_EQ(fingerprints_json(harness), "");

    FlowHarness without_class(dhcp_udp);
    without_class.send(Side::client, dhcp_message(discover + request_list(1) + end_option));
    EXPECT_EQ(fingerprints_json(without_class), "{\"options\":\"53,55\",\"fingerprint\":\"11\"}");
}

TEST(Dhcp, MemberHeldByAnotherProtocolIsLeftAlone) {
    FlowHarness harness(dhcp_udp);
    quon_flow *flow = harness.flow();
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_SIP;
    flow->protocol_data.sip.from = quon_duplicate_string("<sip:a@b>");
    harness.send(Side::client, dhcp_message(discover + request_list(3) + end_option));
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_DHCP);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_SIP);
    EXPECT_STREQ(flow->protocol_data.sip.from, "<sip:a@b>");
    // The block is written from an empty record, the fingerprint not at all.
    const std::string block = harness.classification_json();
    EXPECT_NE(block.find("\"dhcp\": {\"fingerprint\":\"\",\"class_ident\":\"\"}"),
              std::string::npos)
        << block;
    EXPECT_EQ(fingerprints_json(harness), "");
}

struct Dhcpv6Case {
    const char *name;
    uint16_t client_port;
    uint16_t server_port;
    std::string payload;
    bool dhcpv6;
};

const Dhcpv6Case dhcpv6_cases[] = {
    {"solicit", 546, 547, std::string("\x01\xab\xcd\xef", 4), true},
    {"last_type", 546, 547, std::string("\x25\x00\x00\x01", 4), true},
    {"relay_between_servers", 547, 547, std::string("\x0c\x00\x00\x01", 4), true},
    {"type_zero", 546, 547, std::string("\x00\x00\x00\x01", 4), false},
    {"type_past_last", 546, 547, std::string("\x26\x00\x00\x01", 4), false},
    {"three_bytes", 546, 547, std::string("\x01\x00\x00", 3), false},
    {"other_port", 546, 5547, std::string("\x01\x00\x00\x01", 4), false},
};

class Dhcpv6Rows : public testing::TestWithParam<Dhcpv6Case> {};

TEST_P(Dhcpv6Rows, Classifies) {
    const Dhcpv6Case &row = GetParam();
    FlowHarness harness(
        FlowEndpoints{17, "fe80::1", "ff02::1:2", row.client_port, row.server_port});
    harness.send(Side::client, row.payload);
    if (row.dhcpv6) {
        EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_DHCPV6);
        EXPECT_EQ(harness.flow()->confidence, QUON_CONFIDENCE_DPI);
    } else {
        EXPECT_NE(harness.flow()->app_protocol, QUON_PROTO_DHCPV6);
        EXPECT_TRUE(harness.excluded(QUON_PROTO_DHCPV6));
    }
}

INSTANTIATE_TEST_SUITE_P(Dhcpv6, Dhcpv6Rows, testing::ValuesIn(dhcpv6_cases),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

} // namespace
