// What the messaging dissectors do beyond naming the flow, which the
// crafted rows (rows/messaging.txt) cannot show: Telegram hands its relay
// flow to STUN's watch, and Discord's block stays out of a flow whose
// master is TLS and leaves another protocol's metadata alone.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

FlowEndpoints udp(uint16_t client_port, uint16_t server_port) {
    FlowEndpoints endpoints;
    endpoints.ip_protocol = 17;
    endpoints.client_port = client_port;
    endpoints.server_port = server_port;
    return endpoints;
}

// Discord's IP-discovery request and its reply naming `address`. The SSRC
// is no time stamp near the harness's clock (which uTP would take).
std::string discovery(uint8_t type, const std::string &address) {
    std::string message("\x00\x00\x00\x46\x7f\x3a\x91\xc4", 8);
    message[1] = static_cast<char>(type);
    message += address;
    message.resize(72, '\0');
    message += "\xc3\x50";
    return message;
}

TEST(Telegram, RelayFlowGoesToStunWatch) {
    FlowHarness harness(udp(40000, 543));
    std::string relay(16, '\x11');
    relay += std::string(12, '\xff');
    relay += std::string(16, '\x22');
    const quon_classification result = harness.send(Side::client, relay);
    EXPECT_EQ(result.app, QUON_PROTO_TELEGRAM);
    EXPECT_EQ(harness.flow()->extra_dissection, &quon_search_stun_again);
    EXPECT_GT(harness.flow()->extra_packet_budget, 0);
}

TEST(Discord, BlockHoldsTheDiscoveredAddress) {
    FlowHarness harness(udp(50000, 50001));
    harness.send(Side::client, discovery(1, ""));
    const quon_classification result = harness.send(Side::server, discovery(2, "198.51.100.7"));
    ASSERT_EQ(result.app, QUON_PROTO_DISCORD);
    EXPECT_EQ(harness.flow()->protocol_data_kind, QUON_PROTOCOL_DATA_DISCORD);
    EXPECT_NE(harness.classification_json().find("\"discord\": {\"client_ip\":\"198.51.100.7\"}"),
              std::string::npos)
        << harness.classification_json();
}

TEST(Discord, NoBlockUnderTls) {
    FlowHarness harness(udp(50000, 50001));
    harness.send(Side::client, discovery(1, ""));
    harness.send(Side::server, discovery(2, "198.51.100.7"));
    harness.flow()->master_protocol = QUON_PROTO_TLS;
    const std::string json = zolt_test::json_of([&harness](quon_serializer *serializer) {
        return quon_discord_json(serializer, harness.flow()) == 0;
    });
    EXPECT_EQ(json.find("discord"), std::string::npos) << json;
}

TEST(Discord, LeavesAnotherProtocolsMetadataAlone) {
    FlowHarness harness(udp(50000, 50001));
    harness.send(Side::client, discovery(1, ""));
    harness.flow()->protocol_data_kind = QUON_PROTOCOL_DATA_NATPMP;
    std::memset(&harness.flow()->protocol_data, 0x5a, sizeof(quon_natpmp_metadata));
    const quon_classification result = harness.send(Side::server, discovery(2, "198.51.100.7"));
    EXPECT_EQ(result.app, QUON_PROTO_DISCORD);
    EXPECT_EQ(harness.flow()->protocol_data_kind, QUON_PROTOCOL_DATA_NATPMP);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&harness.flow()->protocol_data);
    for (size_t i = 0; i < sizeof(quon_natpmp_metadata); i++)
        EXPECT_EQ(bytes[i], 0x5a) << i;
}

} // namespace
