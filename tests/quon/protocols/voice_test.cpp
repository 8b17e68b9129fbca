// What the voice and media-control dissectors keep of a flow beyond its
// protocol, which the crafted rows (rows/voice.txt) cannot show: MGCP's host
// name, BFCP's ids, RTSP's user agent and master, and the RTMP count that
// must not wrap.

#include "flow_harness.h"

#include <gtest/gtest.h>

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

struct MgcpCase {
    const char *command;
    const char *host; // nullptr: no host name
};

TEST(Mgcp, HostNameIsTheEndpointDomainInLowerCase) {
    const MgcpCase cases[] = {
        {"AUEP 1201 aaln/1@RGW-2567.Whatever.NET MGCP 1.0\r\n", "rgw-2567.whatever.net"},
        {"RQNT 1205 aaln/1 MGCP 1.0\r\nR: hd\r\n", "aaln/1"},
        {"NTFY 2002 local@first@gw.example.net MGCP 1.0\n", "first@gw.example.net"},
        {"CRCX 1204  MGCP 1.0\r\n", nullptr}, // an empty endpoint names nothing
    };
    for (const MgcpCase &c : cases) {
        FlowHarness harness(udp(2727, 2427));
        const quon_classification result = harness.send(Side::client, c.command);
        EXPECT_EQ(result.app, QUON_PROTO_MGCP) << c.command;
        if (c.host)
            EXPECT_STREQ(harness.flow()->host_name, c.host) << c.command;
        else
            EXPECT_EQ(harness.flow()->host_name, nullptr) << c.command;
    }
}

TEST(Bfcp, KeepsConferenceAndUserIds) {
    FlowHarness harness(udp(40000, 2345));
    const std::string message("\x40\x01\x00\x00\x12\x34\x56\x78\x00\x09\xab\xcd", 12);
    EXPECT_EQ(harness.send(Side::client, message).app, QUON_PROTO_BFCP);
    EXPECT_EQ(harness.flow()->protocol_data.bfcp.conference_id, 0x12345678u);
    EXPECT_EQ(harness.flow()->protocol_data.bfcp.user_id, 0xabcd);
}

TEST(Rtsp, KeepsTheFirstUserAgent) {
    FlowEndpoints endpoints;
    endpoints.server_port = 8554;
    FlowHarness harness(endpoints);
    harness.handshake(1000, zolt_test::linux_syn_options);
    const quon_classification result = harness.send(
        Side::client, "OPTIONS rtsp://192.0.2.2:8554/live RTSP/1.0\r\nCSeq: 1\r\n"
                      "User-Agent: Lavf59.27.100\r\n\r\n");
    EXPECT_EQ(result.app, QUON_PROTO_RTSP);
    EXPECT_EQ(result.master, 0);
    ASSERT_NE(harness.flow()->http.user_agent, nullptr);
    EXPECT_STREQ(harness.flow()->http.user_agent, "Lavf59.27.100");
}

TEST(Rtsp, TunnelThroughHttpKeepsHttpAsMaster) {
    FlowEndpoints endpoints;
    endpoints.server_port = 8080;
    FlowHarness harness(endpoints);
    harness.handshake(1000, zolt_test::linux_syn_options);
    const quon_classification result = harness.send(
        Side::client, "GET /live HTTP/1.1\r\nHost: 192.0.2.2:8080\r\nUser-Agent: Lavf59.27.100\r\n"
                      "x-sessioncookie: 1f0d2e\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n");
    EXPECT_EQ(result.master, QUON_PROTO_HTTP);
    EXPECT_EQ(result.app, QUON_PROTO_RTSP);
}

// C0 with part of C1, then a segment that would take a 16-bit count past
// 65,535 and back below 1,537 if it were added in 16 bits.
TEST(Rtmp, LongSegmentDoesNotWrapTheCount) {
    FlowEndpoints endpoints;
    endpoints.server_port = 1935;
    FlowHarness harness(endpoints);
    harness.handshake(1000, zolt_test::linux_syn_options);
    harness.send(Side::client, "\x03" + std::string(1399, '\0'));
    harness.send(Side::client, std::string(64200, '\0')); // 65,600: 64 in 16 bits
    harness.send(Side::client, std::string(1473, '\0')); // 64 + 1,473 = 1,537
    const quon_classification result = harness.send(Side::server, std::string(1, '\x03'));
    EXPECT_NE(result.app, QUON_PROTO_RTMP);
}

} // namespace
