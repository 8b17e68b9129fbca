// RTP and RTCP beyond single crafted flows (rows/rtp.txt): the header
// probe at its limits, the media classes of every calling application,
// each EVS size class, the per-side stream records, and the flows another
// dissector is already following.

#include "flow_harness.h"
#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "support/packet_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zolt_test::Bytes;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

constexpr uint64_t start_ms = 1'700'000'000'000;

// An RTP packet: version 2, payload type, sequence number, then `rest`
// (time stamp, source, media) as given.
std::string rtp(uint8_t payload_type, uint16_t sequence, size_t size, uint8_t fill = 0x55) {
    std::string packet = {'\x80', static_cast<char>(payload_type),
                          static_cast<char>(sequence >> 8), static_cast<char>(sequence),
                          0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    packet.resize(size, static_cast<char>(fill));
    return packet;
}

// ---- the probe ---------------------------------------------------------------------

struct ProbeCase {
    const char *name;
    Bytes packet;
    int expected;
    uint16_t sequence;
};

class RtpProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(RtpProbe, TellsRtpFromRtcp) {
    const ProbeCase &c = GetParam();
    uint16_t sequence = 0;
    EXPECT_EQ(quon_probe_rtp_header(nullptr, c.packet.data(), c.packet.size(), &sequence),
              c.expected);
    if (c.expected == 1) {
        EXPECT_EQ(sequence, c.sequence);
    }
}

Bytes with(Bytes head, size_t size) {
    head.resize(size, 0);
    return head;
}

const ProbeCase probe_cases[] = {
    {"plain_12", with({0x80, 0x60, 0x12, 0x34}, 12), 1, 0x1234},
    {"too_short_for_rtp", with({0x80, 0x60, 0x12, 0x34}, 11), 0, 0},
    {"version_1", with({0x40, 0x60, 0x12, 0x34}, 20), 0, 0},
    {"unassigned_type_40", with({0x80, 40, 0, 1}, 20), 0, 0},
    {"type_34", with({0x80, 34, 0, 1}, 20), 1, 1},
    {"type_35", with({0x80, 35, 0, 1}, 20), 0, 0},
    {"marker_and_type_96", with({0x80, 0xe0, 0, 2}, 20), 1, 2},
    {"csrc_fit", with({0x82, 0x60, 0, 3}, 20), 1, 3},
    {"csrc_past_end", with({0x82, 0x60, 0, 3}, 19), 0, 0},
    // The extension's length is read only when its 4-byte header is there.
    {"extension_header_cut", with({0x90, 0x60, 0, 4}, 15), 0, 0},
    {"extension_empty", with({0x90, 0x60, 0, 4}, 16), 1, 4},
    {"extension_one_word", with({0x90, 0x60, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0xbe, 0xde, 0, 1}, 20),
     1, 5},
    {"extension_one_word_cut",
     with({0x90, 0x60, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0xbe, 0xde, 0, 1}, 19), 0, 0},
    {"extension_max_length",
     with({0x90, 0x60, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0xbe, 0xde, 0xff, 0xff}, 200), 0, 0},
    {"sender_report", with({0x80, 200, 0, 6}, 28), 2, 0},
    {"receiver_report_short", with({0x81, 201, 0, 7}, 8), 0, 0},
    {"rtcp_8_bytes", with({0x80, 201, 0, 1}, 8), 2, 0},
    {"rtcp_7_bytes", with({0x80, 201, 0, 0}, 7), 0, 0},
    {"rtcp_type_214", with({0x80, 214, 0, 0}, 8), 0, 0},
    {"rtcp_length_wraps_nothing", with({0x80, 200, 0xff, 0xff}, 64), 0, 0},
    {"empty", {}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Rtp, RtpProbe, testing::ValuesIn(probe_cases),
                         [](const testing::TestParamInfo<ProbeCase> &probe) {
                             return std::string(probe.param.name);
                         });

TEST(RtpProbe, PayloadTypeTest) {
    for (int type = 0; type < 128; type++)
        EXPECT_EQ(quon_test_rtp_payload_type(static_cast<uint8_t>(type)), type <= 34 || type >= 96)
            << type;
}

// ---- media classes -------------------------------------------------------------------

struct MediaCase {
    uint16_t app;
    std::vector<uint8_t> audio;
    std::vector<uint8_t> video;
};

// Every other type in 35..127 is unclassified for the application, and
// every type above 34 for an application not in the table.
TEST(RtpMedia, ClassesPerCallingApplication) {
    const MediaCase cases[] = {
        {0, {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {25, 26, 28, 31, 32, 34}},
        {QUON_PROTO_TEAMSCALL, {103, 104, 106, 111, 112, 114, 115, 116, 117, 118}, {121, 122, 123}},
        {QUON_PROTO_WHATSAPPCALL, {120}, {97, 102}},
        {QUON_PROTO_FACEBOOKVOIP, {96, 97, 101, 109}, {127}},
        {QUON_PROTO_SIGNALVOIP, {102}, {108, 120}},
        {QUON_PROTO_TELEGRAMVOIP, {111}, {106}},
        {QUON_PROTO_GOOGLECALL, {111}, {96, 100}},
        {QUON_PROTO_ZOOM, {}, {}},
    };
    for (const MediaCase &c : cases) {
        for (int type = 0; type < 128; type++) {
            const bool audio = (type <= 34 && std::count(cases[0].audio.begin(),
                                                         cases[0].audio.end(), type)) ||
                               (type > 34 && std::count(c.audio.begin(), c.audio.end(), type));
            const bool video = (type <= 34 && std::count(cases[0].video.begin(),
                                                         cases[0].video.end(), type)) ||
                               (type > 34 && std::count(c.video.begin(), c.video.end(), type));
            uint8_t flags = 0;
            const int classified =
                quon_classify_rtp_media(static_cast<uint8_t>(type), &flags, c.app);
            EXPECT_EQ(classified, audio || video ? 1 : 0) << c.app << " type " << type;
            EXPECT_EQ(flags, audio ? QUON_MEDIA_AUDIO : video ? QUON_MEDIA_VIDEO : 0)
                << c.app << " type " << type;
        }
    }
}

// ---- EVS modes -------------------------------------------------------------------------

struct EvsCase {
    size_t size;         // UDP payload bytes, header included
    Bytes media;         // the first media bytes after the 12-byte header
    uint32_t mode;
};

class RtpEvs : public testing::TestWithParam<EvsCase> {};

// Three packets of payload type 127 from the client: its stream record
// holds the mode, and the flow's media is audio.
TEST_P(RtpEvs, ModeFromSizeAndTableOfContents) {
    const EvsCase &c = GetParam();
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 5004});
    for (uint16_t sequence = 1; sequence <= 3; sequence++) {
        std::string packet = rtp(127, sequence, 12, 0);
        packet.append(c.media.begin(), c.media.end());
        packet.resize(c.size, '\0');
        harness.send(Side::client, packet, sequence == 1 ? start_ms : 0);
    }
    const quon_flow *flow = harness.flow();
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_RTP);
    EXPECT_TRUE(flow->rtp_streams[0].payload_type_set);
    EXPECT_EQ(flow->rtp_streams[0].payload_type, 127);
    EXPECT_EQ(flow->rtp_streams[0].evs_mode, c.mode);
    EXPECT_FALSE(flow->rtp_streams[1].payload_type_set);
    EXPECT_EQ(flow->multimedia_flow_types, QUON_MEDIA_AUDIO);
}

const EvsCase evs_cases[] = {
    // Sizes whose bit rate is the mode: 8 x size - 96.
    {18, {}, 48},   {29, {}, 136},  {30, {}, 144},  {32, {}, 160},  {33, {}, 168},
    {36, {}, 192},  {44, {}, 256},  {45, {}, 264},  {48, {}, 288},  {52, {}, 320},
    {53, {}, 328},  {58, {}, 368},  {59, {}, 376},  {62, {}, 400},  {63, {}, 408},
    {70, {}, 464},  {72, {}, 480},  {73, {}, 488},  {92, {}, 640},  {132, {}, 960},
    {172, {}, 1280}, {252, {}, 1920}, {332, {}, 2560},
    // 19 bytes: the table of contents' low bits, behind a CMR byte when the
    // first byte has its top bit set.
    {19, {0x05}, 5},
    {19, {0x80, 0x0c}, 12},
    // Other sizes: a CMR-like first byte gives its low bits + 30, else the
    // mode stays unknown.
    {40, {0x8a}, 40},
    {40, {0x0a}, 0},
};

INSTANTIATE_TEST_SUITE_P(Rtp, RtpEvs, testing::ValuesIn(evs_cases),
                         [](const testing::TestParamInfo<EvsCase> &evs) {
                             return "size_" + std::to_string(evs.param.size) + "_" +
                                    std::to_string(evs.param.mode);
                         });

// ---- stream records and the follow-up ---------------------------------------------

// The third packet sets the sender's record; the callback then waits for
// the other side's type and stops once both are known.
TEST(RtpStreams, BothSidesRecordedThenTheCallbackStops) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 5004});
    harness.send(Side::client, rtp(96, 1, 40), start_ms);
    harness.send(Side::client, rtp(96, 2, 40));
    harness.send(Side::client, rtp(96, 3, 40));
    quon_flow *flow = harness.flow();
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_RTP);
    EXPECT_EQ(flow->rtp_streams[0].payload_type, 96);
    EXPECT_FALSE(flow->rtp_streams[1].payload_type_set);
    EXPECT_EQ(flow->extra_dissection, quon_search_rtp_again);
    EXPECT_EQ(flow->extra_packet_budget, 32);

    harness.send(Side::server, rtp(8, 100, 172));
    EXPECT_TRUE(flow->rtp_streams[1].payload_type_set);
    EXPECT_EQ(flow->rtp_streams[1].payload_type, 8);
    EXPECT_EQ(flow->multimedia_flow_types, QUON_MEDIA_AUDIO);
    EXPECT_EQ(flow->extra_dissection, nullptr);
}

// With search_for_stun the RTP flow is handed to STUN's watch instead.
TEST(RtpStreams, SearchForStunStartsStunsCallback) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 5004});
    ASSERT_EQ(quon_set_config(harness.module(), "rtp", "search_for_stun", "enable"), 0);
    for (uint16_t sequence = 1; sequence <= 3; sequence++)
        harness.send(Side::client, rtp(96, sequence, 40), sequence == 1 ? start_ms : 0);
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_RTP);
    EXPECT_EQ(harness.flow()->extra_dissection, quon_search_stun_again);
}

// A UDP flow whose transport state another dissector holds is left alone
// on the third packet.
TEST(RtpStreams, FlowAnotherDissectorFollowsIsNotTaken) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 5004});
    harness.send(Side::client, rtp(96, 1, 40), start_ms);
    harness.send(Side::client, rtp(96, 2, 40));
    harness.flow()->l4.udp.dissector_marks |= quon_udp_state_in_use;
    harness.send(Side::client, rtp(96, 3, 40));
    EXPECT_NE(harness.flow()->app_protocol, QUON_PROTO_RTP);
    EXPECT_FALSE(harness.excluded(QUON_PROTO_RTP));
}

} // namespace
