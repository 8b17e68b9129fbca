// RPC dissectors beyond the crafted rows of rows/rpc.txt: DCE/RPC's
// fragment-length reader over a table of headers, and its per-direction
// gathering with segments that arrive out of sequence, which the rows
// (whose segments always follow each other) cannot show; Thrift's compact
// header over a table of datagrams.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zolt_test::Bytes;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::PacketBuilder;
using zolt_test::Side;

Bytes hex(const std::string &text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string as_text(const Bytes &bytes) { return {bytes.begin(), bytes.end()}; }

// A 72-byte bind to the endpoint mapper, little-endian.
const std::string bind_le =
    "05000b03100000004800000001000000b810b8100000000001000000000001000883afe11f5dc91191a4"
    "08002b14a0fa03000000045d888aeb1cc9119fe808002b10486002000000";

struct FragmentCase {
    const char *name;
    std::string header;
    uint16_t expected;
};

TEST(DcerpcFragmentLength, ReadsTheHeader) {
    const FragmentCase cases[] = {
        {"little_endian", "05000b0310000000480001", 72},
        {"big_endian", "05000b0300000000004801", 72},
        {"ebcdic_little_endian", "05000b0311000000480001", 72},
        {"smallest", "05000b0310000000100000", 16},
        {"below_header", "05000b03100000000f0000", 0},
        {"nine_bytes", "05000b031000000048", 0},
        {"version_4", "04000b0310000000480001", 0},
        {"type_16", "0500100310000000480001", 0},
        {"flags_16", "05000b1010000000480001", 0},
        {"largest", "05000b0310000000ffff00", 65535},
    };
    for (const FragmentCase &test : cases) {
        const Bytes bytes = hex(test.header);
        EXPECT_EQ(quon_dcerpc_fragment_length(bytes.data(), bytes.size()), test.expected)
            << test.name;
    }
    EXPECT_EQ(quon_dcerpc_fragment_length(nullptr, 10), 0);
}

// One byte says nothing yet, over UDP and TCP alike; the dissector waits
// (another may take the flow meanwhile).
TEST(Dcerpc, OneByteWaits) {
    for (const uint8_t transport : {uint8_t{17}, uint8_t{6}}) {
        FlowHarness harness(FlowEndpoints{transport, "10.0.0.1", "10.0.0.2", 40000, 135});
        harness.send(Side::client, "\x07");
        EXPECT_FALSE(harness.excluded(QUON_PROTO_DCERPC)) << int(transport);
    }
}

class DcerpcGathering : public ::testing::Test {
protected:
    DcerpcGathering() : harness(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 40000, 135}) {
        harness.handshake(1700000000000);
    }

    // A client segment at `sequence`, whatever the client sent before.
    void client_segment_at(uint32_t sequence, const Bytes &payload) {
        harness.feed(PacketBuilder::ipv4("10.0.0.1", "10.0.0.2")
                         .tcp(40000, 135)
                         .flags(0x18)
                         .seq(sequence)
                         .payload(payload)
                         .build());
    }

    const quon_dcerpc_slot &client_slot() {
        return harness.flow()->dcerpc_reassembly->by_direction[harness.flow()->initiator_direction];
    }

    FlowHarness harness;
    const Bytes bind = hex(bind_le);
    const Bytes head{bind.begin(), bind.begin() + 40};
    const Bytes tail{bind.begin() + 40, bind.end()};
};

// The harness's client starts at sequence 1000; the SYN takes one number.
constexpr uint32_t first_data_sequence = 1001;

TEST_F(DcerpcGathering, OutOfSequenceSegmentIsIgnoredWhileBytesAreHeld) {
    harness.send(Side::client, as_text(head));
    ASSERT_NE(harness.flow()->dcerpc_reassembly, nullptr);
    EXPECT_EQ(client_slot().length, 40);
    EXPECT_EQ(client_slot().fragment_length, 72);
    EXPECT_EQ(client_slot().next_sequence, first_data_sequence + 40);

    // The tail one byte too late, then a segment from before the head.
    client_segment_at(first_data_sequence + 41, tail);
    client_segment_at(first_data_sequence - 32, tail);
    EXPECT_EQ(harness.flow()->app_protocol, 0);
    EXPECT_FALSE(harness.excluded(QUON_PROTO_DCERPC));
    EXPECT_EQ(client_slot().length, 40);

    client_segment_at(first_data_sequence + 40, tail);
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_DCERPC);
    EXPECT_EQ(client_slot().buffer, nullptr);
    EXPECT_EQ(client_slot().length, 0);
}

TEST_F(DcerpcGathering, EachDirectionGathersOnItsOwn) {
    harness.send(Side::client, as_text(head));
    // The server's first segment of a bind_ack lands in its own slot.
    Bytes ack_head = head;
    ack_head[2] = 12;
    harness.send(Side::server, as_text(ack_head));
    const quon_dcerpc_reassembly &record = *harness.flow()->dcerpc_reassembly;
    EXPECT_EQ(record.by_direction[0].length, 40);
    EXPECT_EQ(record.by_direction[1].length, 40);
    harness.send(Side::client, as_text(tail));
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_DCERPC);
    EXPECT_EQ(client_slot().length, 0);
}

TEST_F(DcerpcGathering, HeldBytesAreReleasedWithTheFlow) {
    // LeakSanitizer checks that the harness's flow release frees the
    // buffer and the record.
    harness.send(Side::client, as_text(head));
    EXPECT_NE(client_slot().buffer, nullptr);
}

TEST_F(DcerpcGathering, AGatheredPduThatFailsTheTestIsDroppedAndWaits) {
    // A header that promises 72 bytes but whose whole is shorter than a
    // complete PDU may be: 40 bytes promised, gathered from 20 and 20.
    Bytes short_pdu = hex("05000003100000002800000002000000");
    short_pdu.resize(20, 0);
    harness.send(Side::client, as_text(short_pdu));
    harness.send(Side::client, std::string(20, '\0'));
    EXPECT_EQ(harness.flow()->app_protocol, 0);
    EXPECT_FALSE(harness.excluded(QUON_PROTO_DCERPC));
    EXPECT_EQ(client_slot().length, 0);
    // The next PDU starts afresh.
    harness.send(Side::client, as_text(bind));
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_DCERPC);
}

} // namespace

namespace {

struct MethodCase {
    const char *name;
    std::string method;
    std::string kept;
    bool flagged;
};

TEST(ThriftMethod, KeepsPrintableNamesUpTo64Characters) {
    const MethodCase cases[] = {
        {"plain", "getStatus", "getStatus", false},
        {"empty", "", "", false},
        {"sixty_four", std::string(64, 'm'), std::string(64, 'm'), false},
        {"sixty_five", std::string(65, 'm'), std::string(64, 'm'), false},
        {"control_character", std::string("get\x01Status"), "", true},
        {"high_byte", std::string("get\xe9"), "", true},
    };
    for (const MethodCase &test : cases) {
        FlowHarness harness;
        harness.send(Side::client, ""); // finalizes the module
        quon_flow *flow = harness.flow();
        quon_store_thrift_method(harness.module(), flow,
                                 reinterpret_cast<const uint8_t *>(test.method.data()),
                                 test.method.size());
        ASSERT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_THRIFT) << test.name;
        EXPECT_EQ(std::string(flow->protocol_data.thrift.method_name), test.kept) << test.name;
        EXPECT_EQ(zolt_test::has_risk(flow, QUON_INVALID_CHARACTERS), test.flagged) << test.name;
        if (test.flagged) {
            EXPECT_EQ(zolt_test::risk_note(flow, QUON_INVALID_CHARACTERS), "Invalid method name");
        }
    }
}

TEST(ThriftMethod, LeavesAnotherProtocolsRecordAlone) {
    FlowHarness harness;
    harness.send(Side::client, "");
    quon_flow *flow = harness.flow();
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_NTP;
    flow->protocol_data.ntp.slots[0].stratum = 3;
    const std::string method = "getStatus";
    quon_store_thrift_method(harness.module(), flow,
                             reinterpret_cast<const uint8_t *>(method.data()), method.size());
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NTP);
    EXPECT_EQ(flow->protocol_data.ntp.slots[0].stratum, 3);
}

struct CompactCase {
    const char *name;
    std::string message;
    const char *method; // nullptr: not Thrift
};

// Compact messages over UDP. Away from a three-byte sequence id the header
// alone says little (an RTP header with two sources starts with 82 too), so
// each case below the first differs from a well-formed one-byte-id call in
// one respect.
TEST(ThriftCompact, ChecksTheWholeMessageBesideThreeByteSequenceIds) {
    const CompactCase cases[] = {
        {"one_byte_id", "8221000967657453746174757300", "getStatus"},
        {"no_stop_byte", "8221000967657453746174757301", nullptr},
        {"version_0", "8220000967657453746174757300", nullptr},
        {"type_0", "8201000967657453746174757300", nullptr},
        {"empty_name", "82210000150e00", nullptr},
        {"unprintable_name", "82210003010203 00", nullptr},
        {"name_past_the_end", "822100ff6765745374617475730000", nullptr},
        {"only_the_stop_byte_after_the_length", "8221000300", nullptr},
        // The three-byte form keeps its header-only test: no stop byte,
        // version 0 and type 0 pass there.
        {"three_byte_id_version_0_no_stop", "8200a09c010967657453746174757301", "getStatus"},
    };
    for (const CompactCase &test : cases) {
        FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 9090});
        std::string message;
        for (char c : test.message)
            if (c != ' ')
                message += c;
        harness.send(Side::client, as_text(hex(message)));
        const quon_flow *flow = harness.flow();
        if (test.method) {
            EXPECT_EQ(flow->app_protocol, QUON_PROTO_THRIFT) << test.name;
            EXPECT_EQ(std::string(flow->protocol_data.thrift.method_name), test.method)
                << test.name;
        } else {
            EXPECT_TRUE(harness.excluded(QUON_PROTO_THRIFT)) << test.name;
            EXPECT_NE(flow->app_protocol, QUON_PROTO_THRIFT) << test.name;
        }
    }
}

} // namespace
