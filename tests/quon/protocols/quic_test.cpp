// The QUIC dissector beyond its crafted rows (rows/quic.txt) and captures
// (quic_captures/): the version names and helpers, the variable-length
// integers, what the rows cannot show (a refused version is QUIC and
// excluded), the callback after an Initial and the "quic" export block.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/quic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Bytes;
using zolt_test::Side;

const FlowEndpoints quic_443{17, "192.0.2.1", "192.0.2.2", 40000, 443};

std::string format(uint32_t version, size_t size = 24) {
    char buffer[24] = "untouched";
    const char *text = quon_format_quic_version(buffer, size, version);
    return text ? std::string(text) : std::string("(null)");
}

struct NameCase {
    uint32_t version;
    size_t size;
    const char *text;
};

TEST(QuicVersion, Names) {
    const NameCase cases[] = {
        {0x00000001, 24, "V-1"},
        {0x6B3343CF, 24, "V-2"},
        {0xFF00001D, 24, "Draft-29"},
        {0xFF000016, 24, "Draft-22"},
        {0xFF000000, 24, "Draft-0"},
        {0xFACEB001, 24, "MVFST-22"},
        {0xFACEB002, 24, "MVFST-27"},
        {0xFACEB00E, 24, "MVFST-EXP"},
        {0xFACEB003, 24, "Unknown (FACEB003)"},
        {0x1A2A3A4A, 24, "Ver-Negotiation"},
        {0xFAFAFAFA, 24, "Ver-Negotiation"},
        {0x51303234, 24, "Q024"},
        {0x51303235, 24, "Q025"},
        {0x51303330, 24, "Q030"},
        {0x51303333, 24, "Q033"},
        {0x51303334, 24, "Q034"},
        {0x51303335, 24, "Q035"},
        {0x51303337, 24, "Q037"},
        {0x51303339, 24, "Q039"},
        {0x51303433, 24, "Q043"},
        {0x51303436, 24, "Q046"},
        {0x51303530, 24, "Q050"},
        {0x54303530, 24, "T050"},
        {0x54303531, 24, "T051"},
        {0x51303338, 24, "Unknown (51303338)"},
        {0x12345678, 24, "Unknown (12345678)"},
        {0x00000000, 24, "Unknown (0000)"},
        {0x00000ABC, 24, "Unknown (0ABC)"},
        // Cut to size - 1 characters.
        {0x00000001, 4, "V-1"},
        {0xFACEB001, 4, "MVF"},
        {0x12345678, 16, "Unknown (123456"},
        {0xFF00001D, 2, "D"},
        // No room for any character.
        {0x00000001, 1, "(null)"},
        {0x00000001, 0, "(null)"},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(format(c.version, c.size), c.text) << std::hex << c.version << " in " << c.size;
    EXPECT_EQ(quon_format_quic_version(nullptr, 24, 1), nullptr);
}

struct HelperCase {
    uint32_t version;
    uint32_t gquic_number;
    bool at_least_23;
    bool at_least_27;
    bool uses_tls;
    bool varint_params;
    bool known;
};

TEST(QuicVersion, Helpers) {
    const HelperCase cases[] = {
        {0x00000001, 0, true, true, true, true, true},      // version 1 counts as 34
        {0x6B3343CF, 0, true, true, true, true, true},      // version 2 as 100
        {0xFF00001A, 0, true, false, true, false, true},    // draft 26
        {0xFF00001B, 0, true, true, true, true, true},      // draft 27
        {0xFF000016, 0, false, false, true, false, true},   // draft 22
        {0xFACEB001, 0, false, false, true, false, true},   // mvfst 22
        {0xFACEB002, 0, true, true, true, true, true},      // mvfst 27
        {0xFACEB00E, 0, true, true, true, true, true},
        {0x1A2A3A4A, 0, true, true, true, true, true},      // reserved: as version 1
        {0x51303339, 39, false, false, false, false, false}, // Q039
        {0x51303433, 43, false, false, false, false, false}, // Q043
        {0x51303436, 46, false, false, false, false, false}, // Q046
        {0x51303530, 50, false, false, false, false, true},  // Q050
        {0x54303530, 50, false, false, true, false, true},   // T050
        {0x54303531, 51, false, false, true, true, true},    // T051
        {0x51303139, 0, false, false, false, false, false},  // Q019: below the range
        {0x54303435, 0, false, false, false, false, false},  // T045: no such family
        {0x12345678, 0, false, false, false, false, false},
    };
    for (const HelperCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        EXPECT_EQ(quon_gquic_version_number(c.version), c.gquic_number);
        EXPECT_EQ(quon_quic_version_at_least(c.version, 23), c.at_least_23);
        EXPECT_EQ(quon_quic_version_at_least(c.version, 27), c.at_least_27);
        EXPECT_EQ(quon_quic_version_uses_tls(c.version), c.uses_tls);
        EXPECT_EQ(quon_quic_uses_varint_params(c.version), c.varint_params);
        EXPECT_EQ(quon_quic_version_known(c.version), c.known);
    }
    EXPECT_TRUE(quon_quic_version_at_least(0x00000001, 34));
    EXPECT_FALSE(quon_quic_version_at_least(0x00000001, 35));
    EXPECT_TRUE(quon_quic_version_at_least(0x6B3343CF, 100));
    EXPECT_FALSE(quon_quic_version_at_least(0x12345678, 1));
}

// The sample encodings of RFC 9000 appendix A.1.
struct VarintCase {
    Bytes bytes;
    uint64_t value;
};

TEST(QuicVarint, PublishedSamples) {
    const VarintCase cases[] = {
        {{0xc2, 0x19, 0x7c, 0x5e, 0xff, 0x14, 0xe8, 0x8c}, 151288809941952652ull},
        {{0x9d, 0x7f, 0x3e, 0x7d}, 494878333},
        {{0x7b, 0xbd}, 15293},
        {{0x25}, 37},
        {{0x40, 0x25}, 37},
    };
    for (const VarintCase &c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(quon_get_quic_varint_extra_length(c.bytes[0]) + 1, c.bytes.size());
        EXPECT_EQ(quon_read_quic_varint(c.bytes.data(), &value), c.bytes.size());
        EXPECT_EQ(value, c.value);
        // The reader form, at an offset, and one byte short.
        Bytes shifted = {0xff};
        shifted.insert(shifted.end(), c.bytes.begin(), c.bytes.end());
        value = 0;
        EXPECT_EQ(quon::read_quic_varint({shifted.data(), shifted.size()}, 1, &value),
                  c.bytes.size());
        EXPECT_EQ(value, c.value);
        value = 99;
        EXPECT_EQ(quon::read_quic_varint({shifted.data(), shifted.size() - 1}, 1, &value), 0u);
        EXPECT_EQ(value, 99u);
    }
    uint64_t value = 0;
    EXPECT_EQ(quon::read_quic_varint({}, 0, &value), 0u);
}

std::string initial(uint8_t first, uint32_t version, size_t length = 1250) {
    std::string bytes(1, static_cast<char>(first));
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((version >> shift) & 0xff);
    bytes += std::string("\x08\x01\x02\x03\x04\x05\x06\x07\x08\x00", 10);
    bytes.resize(length, '\0');
    return bytes;
}

// Versions that the Initial names but the dissector does not read on: the
// flow is QUIC with that version, and the dissector gives up.
TEST(QuicInitial, RefusedVersionIsQuicAndExcluded) {
    struct Case {
        std::string packet;
        uint32_t version;
    };
    std::string q046_without_p = initial(0xc3, 0x51303436);
    q046_without_p[5] = 'Q';
    const Case cases[] = {
        {initial(0xc0, 0xFF000016), 0xFF000016}, // draft 22
        {initial(0xc0, 0xFF000001), 0xFF000001}, // draft 1
        {q046_without_p, 0x51303436},            // Q046 without its 'P'
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        FlowHarness harness(quic_443);
        harness.send(Side::client, c.packet);
        const quon_flow *flow = harness.flow();
        EXPECT_EQ(flow->app_protocol, QUON_PROTO_QUIC);
        EXPECT_TRUE(harness.excluded(QUON_PROTO_QUIC));
        ASSERT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_TLS);
        EXPECT_EQ(flow->protocol_data.tls->quic_version, c.version);
        EXPECT_EQ(flow->extra_dissection, nullptr);
    }
}

// The reserved version waits under its callback; a packet that is no
// Version Negotiation ends the wait.
TEST(QuicInitial, ReservedVersionWaitsForNegotiation) {
    FlowHarness harness(quic_443);
    harness.send(Side::client, initial(0xc0, 0x1A2A3A4A));
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_QUIC);
    EXPECT_EQ(harness.flow()->extra_dissection, quon_search_quic_after_negotiation);
    EXPECT_FALSE(harness.excluded(QUON_PROTO_QUIC));
    harness.send(Side::server, std::string("\x41\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 12));
    EXPECT_EQ(harness.flow()->extra_dissection, nullptr);
    EXPECT_EQ(harness.flow()->l4.udp.quic_flags & quon_quic_negotiation_seen, 0);
}

// After an Initial: short headers keep the watch (with or without their
// fixed bit, which RFC 9287 lets peers grease), a packet of another kind
// ends it, and RTP or RTCP media there names a Snapchat call.
TEST(QuicAgain, MediaAfterTheInitial) {
    struct Case {
        std::string packet;
        bool watching;
        uint16_t app;
    };
    const Case cases[] = {
        {std::string("\x41\x01\x02\x03", 4), true, QUON_PROTO_QUIC},
        {std::string("\x80\x6f\x00\x01", 4), false, QUON_PROTO_SNAPCHATCALL}, // RTP, type 111
        {std::string("\x80\x00\x00\x01", 4), false, QUON_PROTO_SNAPCHATCALL}, // RTP, PCMU
        {std::string("\x81\xc8\x00\x06", 4), false, QUON_PROTO_SNAPCHATCALL}, // RTCP SR
        {std::string("\x81\xc9\x00\x07", 4), false, QUON_PROTO_SNAPCHATCALL}, // RTCP RR
        {std::string("\x80\x48\x00\x01", 4), false, QUON_PROTO_QUIC},         // type 72: neither
        {std::string("\xc0\x6f", 2), true, QUON_PROTO_QUIC}, // bit 0x40: QUIC still
        {std::string("\x80", 1), false, QUON_PROTO_QUIC},
        {std::string("\x00\x6f\x00\x01", 4), true, QUON_PROTO_QUIC}, // greased fixed bit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(static_cast<uint8_t>(c.packet[0])) << " "
                                        << int(static_cast<uint8_t>(c.packet[1 % c.packet.size()])));
        FlowHarness harness(quic_443);
        harness.send(Side::client, std::string("\x41\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10));
        quon_flow *flow = harness.flow();
        quon_set_flow_protocol(harness.module(), flow, QUON_PROTO_QUIC, 0, QUON_CONFIDENCE_DPI);
        flow->extra_dissection = quon_search_quic_again;
        flow->extra_packet_budget = 24;
        harness.send(Side::server, c.packet);
        EXPECT_EQ(flow->extra_dissection != nullptr, c.watching);
        EXPECT_EQ(flow->app_protocol, c.app);
        if (c.app == QUON_PROTO_SNAPCHATCALL) {
            EXPECT_EQ(flow->master_protocol, QUON_PROTO_QUIC);
            EXPECT_EQ(flow->category, 10u); // VoIP, the call's category
        }
    }
}

TEST(QuicExport, VersionTextIsWhole) {
    FlowHarness harness(quic_443);
    harness.send(Side::client, std::string("\x41\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10));
    quon_flow *flow = harness.flow();
    quon_set_flow_protocol(harness.module(), flow, QUON_PROTO_QUIC, 0, QUON_CONFIDENCE_DPI);
    ASSERT_NE(quon_claim_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS), nullptr);
    flow->protocol_data.tls->quic_version = 0x12345678;
    EXPECT_NE(harness.classification_json().find(
                  "\"quic\": {\"quic_version\":\"Unknown (12345678)\"}"),
              std::string::npos)
        << harness.classification_json();
}

} // namespace
