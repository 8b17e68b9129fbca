// The SIP dissector beyond its crafted rows (rows/sip.txt): what a flow
// keeps when the dissector runs again on a flow that already holds SIP
// texts, how the union member is shared with other protocols, the release
// of the texts and the export block.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

const FlowEndpoints sip_udp{17, "192.0.2.1", "192.0.2.2", 5060, 5060};

std::string invite(const std::string &from, const std::string &to) {
    return "INVITE sip:bob@biloxi.example.com SIP/2.0\r\nFrom: " + from + "\r\nTo: " + to +
           "\r\nCall-ID: a84b4c76e66710\r\n\r\n";
}

// Runs the search on `payload` as the current packet of the flow, as a
// second classifying packet would reach it.
void search_again(FlowHarness &harness, const std::string &payload) {
    quon_packet_view &view = harness.module()->packet;
    view.payload = reinterpret_cast<const uint8_t *>(payload.data());
    view.payload_length = static_cast<uint16_t>(payload.size());
    view.lines_parsed = 0;
    view.line_count = 0;
    quon_search_sip(harness.module(), harness.flow());
}

TEST(Sip, SecondClassifyingPacketKeepsTheFirstTexts) {
    FlowHarness harness(sip_udp);
    harness.send(Side::client, invite("<sip:001010123456789@a.example>", "<sip:b@b.example>"));
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_SIP);
    const quon_sip_metadata &sip = harness.flow()->protocol_data.sip;
    const char *first_from = sip.from;
    ASSERT_NE(first_from, nullptr);

    // The texts are kept, not replaced: under ASan a replaced text would
    // leak, and the IMSI of the first packet stays.
    search_again(harness, invite("<sip:001010999999999@c.example>", "<sip:d@d.example>"));
    EXPECT_EQ(sip.from, first_from);
    EXPECT_STREQ(sip.from, "<sip:001010123456789@a.example>");
    EXPECT_STREQ(sip.to, "<sip:b@b.example>");
    EXPECT_STREQ(sip.from_imsi, "001010123456789");
    EXPECT_EQ(harness.flow()->protocol_data_kind, QUON_PROTOCOL_DATA_SIP);
}

TEST(Sip, SecondPacketFillsWhatTheFirstLacked) {
    FlowHarness harness(sip_udp);
    harness.send(Side::client, "hello");
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_SIP);
    search_again(harness, invite("<sip:a@a.example>", "<sip:001010123456789@b.example>"));
    const quon_sip_metadata &sip = harness.flow()->protocol_data.sip;
    EXPECT_STREQ(sip.from, "<sip:a@a.example>");
    EXPECT_STREQ(sip.to_imsi, "001010123456789");
}

TEST(Sip, MemberHeldByAnotherProtocolIsLeftAlone) {
    FlowHarness harness(sip_udp);
    quon_flow *flow = harness.flow();
    // The TLS member overlaps the SIP one; a flow whose union holds TLS
    // texts must not have them overwritten (or freed as SIP texts).
    ASSERT_NE(quon_claim_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS), nullptr);
    flow->protocol_data.tls->server_names = quon_duplicate_string("example.com");
    harness.send(Side::client, invite("<sip:a@a.example>", "<sip:b@b.example>"));
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_SIP);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_TLS);
    EXPECT_STREQ(flow->protocol_data.tls->server_names, "example.com");
}

TEST(Sip, ReleaseFreesTheTextsOnce) {
    FlowHarness harness(sip_udp);
    quon_flow *flow = harness.flow();
    harness.send(Side::client, invite("<sip:a@a.example>", "<sip:b@b.example>"));
    ASSERT_NE(flow->protocol_data.sip.from, nullptr);
    ASSERT_NE(flow->protocol_data.sip.to, nullptr);
    quon_release_flow_data(flow);
    EXPECT_EQ(flow->protocol_data.sip.from, nullptr);
    EXPECT_EQ(flow->protocol_data.sip.to, nullptr);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NONE);
    // A second release (the harness makes a third) frees nothing again;
    // ASan reports a double free otherwise.
    quon_release_flow_data(flow);
}

TEST(Sip, ExportBlockOrder) {
    FlowHarness harness(sip_udp);
    const quon_classification result = harness.send(
        Side::client,
        invite("<sip:001010123456789@a.example>", "<sip:00101012345678@b.example>;tag=9"));
    quon_serializer serializer;
    ASSERT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON), 0);
    ASSERT_EQ(quon_serialize_classification(harness.module(), harness.flow(), &serializer, result),
              0);
    uint32_t length = 0;
    const std::string json = quon_serializer_buffer(&serializer, &length);
    quon_serializer_destroy(&serializer);
    EXPECT_NE(json.find(R"("sip": {"from":"<sip:001010123456789@a.example>",)"
                        R"("from_imsi":"001010123456789",)"
                        R"("to":"<sip:00101012345678@b.example>;tag=9",)"
                        R"("to_imsi":"00101012345678"})"),
              std::string::npos)
        << json;
}

} // namespace
