// What EpicGames, LoLWildRift, Xbox and RakNet keep in the flow's UDP state
// while they wait: the first word and its direction, the announcement bit,
// the armed console-port bit, the offline-probe bit, and the mark that
// tells the dissectors which try any UDP flow (DNS on a custom port of 0,
// RTP) that another dissector holds state there.

#include "flow_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

// Packets play at a clock of this century, where zero bytes are no fresh
// uTP time stamp.
constexpr uint64_t start_ms = 1700000000000;

FlowEndpoints udp_flow() { return FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 30000}; }

TEST(GameUdpState, EpicGamesKeepsTheFirstWordAndItsDirection) {
    FlowHarness harness(udp_flow());
    std::string request = "\x12\x34\x56\x70" + std::string(6, '\x11') + std::string(24, '\0');
    harness.send(Side::client, request, start_ms);
    const quon_udp_state &udp = harness.flow()->l4.udp;
    EXPECT_EQ(udp.epicgames_first_word, 0x12345670u);
    EXPECT_EQ(udp.epicgames_first_direction, 0); // the client's port is the higher one
    EXPECT_NE(udp.dissector_marks & quon_udp_state_in_use, 0);
    EXPECT_EQ(harness.flow()->app_protocol, 0);

    harness.send(Side::server, std::string("\x12\x34\x56\x78\x11", 5));
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_EPICGAMES);
}

TEST(GameUdpState, EpicGamesStoresNothingFromARefusedFirstPacket) {
    FlowHarness harness(udp_flow());
    std::string request = "\x12\x34\x56\x78" + std::string(6, '\x11') + std::string(24, '\0');
    harness.send(Side::client, request, start_ms);
    const quon_udp_state &udp = harness.flow()->l4.udp;
    EXPECT_EQ(udp.epicgames_first_word, 0u);
    EXPECT_EQ(udp.dissector_marks & quon_udp_state_in_use, 0);
    EXPECT_TRUE(harness.excluded(QUON_PROTO_EPICGAMES));
}

TEST(GameUdpState, LoLWildRiftRemembersTheAnnouncement) {
    FlowHarness harness(udp_flow());
    EXPECT_EQ(harness.flow()->l4.udp.lolwildrift_announced, 0);
    harness.send(Side::client, std::string("\x04\0\0\0", 4) + std::string(65, '\x11'), start_ms);
    const quon_udp_state &udp = harness.flow()->l4.udp;
    EXPECT_EQ(udp.lolwildrift_announced, 1);
    EXPECT_NE(udp.dissector_marks & quon_udp_state_in_use, 0);
    EXPECT_EQ(harness.flow()->app_protocol, 0);
}

TEST(GameUdpState, XboxArmsOnTheFirstConsolePortForm) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 3074});
    const std::string form = std::string("\x01\x5F\x2C\x00", 4) + std::string(24, '\x11');
    harness.send(Side::client, std::string(20, '\x11'), start_ms);
    EXPECT_EQ(harness.flow()->l4.udp.xbox_armed, 0);
    harness.send(Side::client, form);
    EXPECT_EQ(harness.flow()->l4.udp.xbox_armed, 1);
    EXPECT_NE(harness.flow()->l4.udp.dissector_marks & quon_udp_state_in_use, 0);
    EXPECT_EQ(harness.flow()->app_protocol, 0);
    harness.send(Side::server, form);
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_XBOX);
}

// The RakNet offline magic, as it follows the id of an open-connection
// request.
const std::string raknet_magic("\x00\xFF\xFF\x00\xFE\xFE\xFE\xFE\xFD\xFD\xFD\xFD\x12\x34\x56\x78",
                               16);

TEST(GameUdpState, RakNetRemembersAProbeOnlyAsTheFirstDatagram) {
    const std::string probe = "\x05" + raknet_magic + "\x0A" + std::string(1182, '\0');
    ASSERT_EQ(probe.size(), 1200u);
    const std::string ping("\x00\x00\x00\x00\x00\x00\x01\x01", 8);
    {
        FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 19132});
        harness.send(Side::client, probe, start_ms);
        EXPECT_EQ(harness.flow()->l4.udp.raknet_offline_magic, 1);
        EXPECT_NE(harness.flow()->l4.udp.dissector_marks & quon_udp_state_in_use, 0);
    }
    {
        FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 19132});
        harness.send(Side::client, ping, start_ms);
        harness.send(Side::client, probe);
        EXPECT_EQ(harness.flow()->l4.udp.raknet_offline_magic, 0);
        EXPECT_EQ(harness.flow()->l4.udp.dissector_marks & quon_udp_state_in_use, 0);
    }
}

} // namespace
