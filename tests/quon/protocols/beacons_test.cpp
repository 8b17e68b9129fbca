// Device-discovery beacons: what the crafted rows (rows/beacons.txt)
// cannot show. The exported blocks' key order and forms (the MAC in upper
// case, the addresses as text, texts escaped by the serializer), and the
// records left alone when the flow's union already holds another
// protocol's data.

#include "flow_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

using namespace std::string_literals;

// 2023-11-14 22:13:20 UTC: a clock of this century.
constexpr uint64_t start_ms = 1700000000000;

std::string record(uint16_t type, const std::string &value) {
    return std::string{static_cast<char>(type >> 8), static_cast<char>(type & 0xFF),
                       static_cast<char>(value.size() >> 8),
                       static_cast<char>(value.size() & 0xFF)} +
           value;
}

std::string mikrotik_beacon() {
    return "\x00\x00\x00\x01"s + record(1, "\x4c\x5e\x0c\xab\xcd\xef"s) +
           record(5, "gw\"1\"") + record(7, "7.14.3 (stable)") + record(10, "\x10\x0e\x00\x00"s) +
           record(11, "X1Y2-Z3") + record(12, "hAP ax2") + record(16, "ether1") +
           record(17, "\xc0\xa8\x58\x01"s) +
           record(15, "\xfe\x80\x00\x00\x00\x00\x00\x00\x4e\x5e\x0c\xff\xfe\xab\xcd\xef"s);
}

TEST(MikrotikBlock, KeysInOrderWithTextForms) {
    FlowHarness harness(FlowEndpoints{17, "192.168.88.1", "255.255.255.255", 5678, 5678});
    harness.send(Side::client, mikrotik_beacon(), start_ms);
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_MIKROTIK);
    const std::string json = harness.classification_json();
    const std::string block =
        R"("mikrotik": {"mac_address":"4C:5E:0C:AB:CD:EF","identity":"gw\"1\"",)"
        R"x("version":"7.14.3 (stable)","software_id":"X1Y2-Z3","board":"hAP ax2",)x"
        R"("iface_name":"ether1","ipv4_addr":"192.168.88.1",)"
        R"("ipv6_addr":"fe80::4e5e:cff:feab:cdef","uptime":3600})";
    EXPECT_NE(json.find(block), std::string::npos) << json;
}

// A beacon with no records still names the (zero) MAC and nothing else.
TEST(MikrotikBlock, EmptyBeaconWritesTheMacOnly) {
    FlowHarness harness(FlowEndpoints{17, "192.168.88.1", "255.255.255.255", 5678, 5678});
    harness.send(Side::client, "\x00\x00\x00\x01\x00\x00\x00\x00"s, start_ms);
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_MIKROTIK);
    const std::string json = harness.classification_json();
    // A record of type 0 and length 0: nothing kept.
    EXPECT_NE(json.find(R"("mikrotik": {"mac_address":"00:00:00:00:00:00"})"), std::string::npos)
        << json;
}

TEST(TivoconnectBlock, AllFourKeysInOrder) {
    FlowHarness harness(FlowEndpoints{17, "192.168.1.30", "255.255.255.255", 2190, 2190});
    harness.send(Side::client, "tivoconnect=1\nservices=TiVoMediaServer:80/http\nmachine=Den\n",
                 start_ms);
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_TIVOCONNECT);
    const std::string json = harness.classification_json();
    const std::string block = R"("tivoconnect": {"identity_uuid":"","machine":"Den",)"
                              R"("platform":"","services":"TiVoMediaServer:80\/http"})";
    EXPECT_NE(json.find(block), std::string::npos) << json;
}

TEST(Ubntac2Block, Version) {
    FlowHarness harness(FlowEndpoints{17, "192.168.1.20", "192.168.1.10", 10001, 40000});
    harness.send(Side::client, "\x01\x00\x00\x07\x03\x00\x04XM.6"s, start_ms);
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_UBNTAC2);
    EXPECT_NE(harness.classification_json().find(R"("ubntac2": {"version":"XM.6"})"),
              std::string::npos);
}

// The beacons are recognised, but a union that holds another protocol's
// record keeps it.
struct TakenCase {
    const char *label;
    FlowEndpoints endpoints;
    std::string payload;
    uint16_t protocol;
};

TEST(BeaconRecords, LeaveAnotherProtocolsDataAlone) {
    const TakenCase cases[] = {
        {"mikrotik", {17, "192.168.88.1", "255.255.255.255", 5678, 5678}, mikrotik_beacon(),
         QUON_PROTO_MIKROTIK},
        {"ubntac2", {17, "192.168.1.20", "192.168.1.10", 10001, 40000},
         "\x01\x00\x00\x07\x03\x00\x04XM.6"s, QUON_PROTO_UBNTAC2},
        {"tivoconnect", {17, "192.168.1.30", "255.255.255.255", 2190, 2190},
         "tivoconnect=1\nmachine=Den\n", QUON_PROTO_TIVOCONNECT},
    };
    for (const TakenCase &c : cases) {
        SCOPED_TRACE(c.label);
        FlowHarness harness(c.endpoints);
        quon_flow *flow = harness.flow();
        flow->protocol_data_kind = QUON_PROTOCOL_DATA_MINING;
        std::snprintf(flow->protocol_data.mining.currency, sizeof(flow->protocol_data.mining.currency),
                      "%s", "ZCash");
        harness.send(Side::client, c.payload, start_ms);
        EXPECT_EQ(flow->app_protocol, c.protocol);
        EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_MINING);
        EXPECT_STREQ(flow->protocol_data.mining.currency, "ZCash");
    }
}

} // namespace
