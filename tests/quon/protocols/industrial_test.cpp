// The industrial dissectors beyond the crafted rows of rows/industrial.txt
// and the captures of industrial_captures/: S7Comm's PDU counts (the
// counting step by itself, and a monitored flow that counts every PDU, one
// per frame of a segment, but no retransmission and never leaves
// monitoring), S7Comm's wait through the whole packet budget on an unknown
// protocol byte, and the user agent Xiaomi keeps from its tagged fields.

#include "flow_harness.h"

#include "quon/protocols/dissectors.h"
#include "quon/protocols/s7comm.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace {

using zolt_test::Bytes;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::PacketBuilder;
using zolt_test::Side;

std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// ---- S7Comm counting step ----------------------------------------------------

// An S7 PDU from its header on: protocol id 32, the PDU type, a zero
// redundancy id and PDU reference, the parameter length, and `rest` (the
// data length, error field and parameters as hex).
std::string s7_pdu(uint8_t type, uint16_t parameter_length, std::string_view rest) {
    std::string pdu = {'\x32', static_cast<char>(type), 0, 0, 0, 1,
                       static_cast<char>(parameter_length >> 8),
                       static_cast<char>(parameter_length & 0xff)};
    return pdu + from_hex(rest);
}

quon_s7comm_stats count(const std::string &pdu, quon_s7comm_stats stats = {}) {
    quon_count_s7comm_pdu(&stats, quon::packet_reader(reinterpret_cast<const uint8_t *>(pdu.data()),
                                                       pdu.size()));
    return stats;
}

// The counters that are not zero, as "name value" pairs.
std::string nonzero(const quon_s7comm_stats &stats) {
    const std::pair<const char *, unsigned> counters[] = {
        {"job", stats.job},
        {"ack_data", stats.ack_data},
        {"ack", stats.ack},
        {"userdata", stats.userdata},
        {"read_variable", stats.read_variable},
        {"write_variable", stats.write_variable},
        {"setup_communication", stats.setup_communication},
        {"request_download", stats.request_download},
        {"download_block", stats.download_block},
        {"plc_control", stats.plc_control},
        {"plc_stop", stats.plc_stop},
        {"other_function", stats.other_function},
    };
    std::string text;
    for (const auto &[name, value] : counters)
        if (value != 0)
            text += (text.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(value);
    return text;
}

TEST(S7CommStats, CountsByTypeAndJobFunction) {
    struct Case {
        const char *name;
        std::string pdu;
        const char *expected; // the counters that are not zero
    };
    const Case cases[] = {
        {"setup job", s7_pdu(1, 8, "0000f0000001000101e0"), "job 1, setup_communication 1"},
        {"read job", s7_pdu(1, 14, "00000401"), "job 1, read_variable 1"},
        {"write job", s7_pdu(1, 14, "00000501"), "job 1, write_variable 1"},
        {"download request", s7_pdu(1, 2, "00001a00"), "job 1, request_download 1"},
        {"download block", s7_pdu(1, 2, "00001b00"), "job 1, download_block 1"},
        {"PLC control", s7_pdu(1, 2, "00002800"), "job 1, plc_control 1"},
        {"PLC stop", s7_pdu(1, 2, "00002900"), "job 1, plc_stop 1"},
        {"other function", s7_pdu(1, 2, "00001d00"), "job 1, other_function 1"},
        // A job without parameters, or too short to hold the function code,
        // counts as a job only.
        {"job without parameters", s7_pdu(1, 0, "00000400"), "job 1"},
        {"job of 10 bytes", s7_pdu(1, 2, "0000"), "job 1"},
        {"ack", s7_pdu(2, 0, "00000000"), "ack 1"},
        {"ack-data", s7_pdu(3, 2, "000500000401"), "ack_data 1"},
        {"userdata", s7_pdu(7, 8, "00080001120411440100"), "userdata 1"},
        // Ack and ack-data carry a 12-byte header: shorter ones are not counted.
        {"short ack", s7_pdu(2, 0, "0000"), ""},
        {"short ack-data", s7_pdu(3, 0, "000000"), ""},
        {"type 4", s7_pdu(4, 2, "00000400"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nonzero(count(c.pdu)), c.expected);
    }
}

TEST(S7CommStats, CountersWrapAtTheirWidth) {
    quon_s7comm_stats stats{};
    stats.job = 0xFFFF;
    stats.read_variable = 0xFF;
    stats.ack = 0xFF;
    stats = count(s7_pdu(1, 14, "00000401"), stats);
    stats = count(s7_pdu(2, 0, "00000000"), stats);
    EXPECT_EQ(stats.job, 0);
    EXPECT_EQ(stats.read_variable, 0);
    EXPECT_EQ(stats.ack, 0);
}

// ---- S7Comm flows --------------------------------------------------------------

constexpr uint16_t client_port = 40000;
const std::string setup_job =
    from_hex("0300001902f080320100000000000800" "00f0000001000101e0");
const std::string setup_ack_data =
    from_hex("0300001b02f080320300000000000800" "000000f0000001000101e0");
const std::string read_job =
    from_hex("0300001f02f0803201000000010" "00e00000401120a10020001000184000000");
const std::string userdata =
    from_hex("0300002102f080320700000001000800" "080001120411440100ff09000400110000");

FlowEndpoints s7_flow() { return FlowEndpoints{6, "192.0.2.1", "192.0.2.2", client_port, 102}; }

// A TCP connection to port 102 whose segments carry acknowledgement
// numbers, so that the engine's sequence tracking sees a segment sent
// again as a retransmission.
class S7Connection {
public:
    explicit S7Connection(FlowHarness &harness) : harness_(harness) {
        segment(Side::client, quon_tcp_syn, "");
        client_seq_++;
        segment(Side::server, quon_tcp_syn | quon_tcp_ack, "");
        server_seq_++;
        segment(Side::client, quon_tcp_ack, "");
    }
    void send(Side side, std::string_view payload) {
        segment(side, quon_tcp_ack | quon_tcp_psh, payload);
        (side == Side::client ? client_seq_ : server_seq_) +=
            static_cast<uint32_t>(payload.size());
    }
    // The client's last segment once more.
    void resend_client(std::string_view payload) {
        client_seq_ -= static_cast<uint32_t>(payload.size());
        send(Side::client, payload);
    }

private:
    void segment(Side side, uint8_t flags, std::string_view payload) {
        const bool client = side == Side::client;
        harness_.feed(PacketBuilder::ipv4(client ? "192.0.2.1" : "192.0.2.2",
                                          client ? "192.0.2.2" : "192.0.2.1")
                          .tcp(client ? client_port : 102, client ? 102 : client_port)
                          .flags(flags)
                          .seq(client ? client_seq_ : server_seq_)
                          .ack_number(flags & quon_tcp_ack ? (client ? server_seq_ : client_seq_)
                                                           : 0)
                          .tcp_options(flags & quon_tcp_syn ? zolt_test::linux_syn_options
                                                            : Bytes{})
                          .payload(payload)
                          .build());
    }

    FlowHarness &harness_;
    uint32_t client_seq_ = 1000;
    uint32_t server_seq_ = 5000;
};

TEST(S7CommMonitoring, CountsEveryPduButRetransmissions) {
    FlowHarness harness(s7_flow());
    ASSERT_EQ(quon_set_config(harness.module(), "s7comm", "monitoring", "enable"), 0);
    S7Connection connection(harness);
    quon_flow *flow = harness.flow();

    connection.send(Side::client, setup_job);
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_S7COMM);
    EXPECT_EQ(flow->state, QUON_FLOW_MONITORING);
    EXPECT_EQ(flow->extra_dissection, quon_search_s7comm_again);
    ASSERT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_S7COMM);
    const quon_s7comm_stats &stats = flow->protocol_data.s7comm;
    EXPECT_EQ(stats.job, 1);
    EXPECT_EQ(stats.setup_communication, 1);

    connection.send(Side::server, setup_ack_data);
    connection.send(Side::client, read_job);
    connection.resend_client(read_job);
    connection.send(Side::client, userdata);
    connection.send(Side::client, "not an S7 PDU at all");
    EXPECT_EQ(stats.job, 2);
    EXPECT_EQ(stats.read_variable, 1);
    EXPECT_EQ(stats.ack_data, 1);
    EXPECT_EQ(stats.userdata, 1);

    // Monitoring outlives the packet limit and the extra-packet budget, and
    // the classification stays.
    for (int i = 0; i < 60; i++)
        connection.send(i % 2 ? Side::server : Side::client, i % 2 ? setup_ack_data : read_job);
    EXPECT_EQ(flow->state, QUON_FLOW_MONITORING);
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_S7COMM);
    EXPECT_EQ(flow->extra_dissection, quon_search_s7comm_again);
    EXPECT_EQ(stats.job, 32);
    EXPECT_EQ(stats.read_variable, 31);
    EXPECT_EQ(stats.ack_data, 31);

    // Every frame of a segment that holds several counts; a segment that
    // ends inside a frame counts none.
    connection.send(Side::client, read_job + read_job + userdata);
    connection.send(Side::client, read_job + read_job.substr(0, 10));
    EXPECT_EQ(stats.job, 34);
    EXPECT_EQ(stats.read_variable, 33);
    EXPECT_EQ(stats.userdata, 2);
}

TEST(S7CommMonitoring, FirstSegmentOfSeveralFramesCountsEach) {
    FlowHarness harness(s7_flow());
    ASSERT_EQ(quon_set_config(harness.module(), "s7comm", "monitoring", "enable"), 0);
    S7Connection connection(harness);
    quon_flow *flow = harness.flow();
    connection.send(Side::client, setup_job + read_job);
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_S7COMM);
    ASSERT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_S7COMM);
    EXPECT_EQ(flow->protocol_data.s7comm.job, 2);
    EXPECT_EQ(flow->protocol_data.s7comm.setup_communication, 1);
    EXPECT_EQ(flow->protocol_data.s7comm.read_variable, 1);
}

TEST(S7CommMonitoring, UnmonitoredFlowIsClassifiedWithoutCounts) {
    FlowHarness harness(s7_flow());
    harness.handshake(1000, zolt_test::linux_syn_options);
    harness.send(Side::client, setup_job);
    const quon_flow *flow = harness.flow();
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_S7COMM);
    EXPECT_NE(flow->state, QUON_FLOW_MONITORING);
    EXPECT_EQ(flow->extra_dissection, nullptr);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NONE);
}

TEST(S7Comm, UnknownProtocolByteWaitsUntilThePacketLimit) {
    FlowHarness harness(s7_flow());
    harness.handshake(1000, zolt_test::linux_syn_options);
    std::string other = setup_job;
    other[7] = '\x33';
    const quon_flow *flow = harness.flow();
    // 3 handshake packets and 28 payloads: one packet below the limit of 32.
    for (int i = 0; i < 28; i++)
        harness.send(i % 2 ? Side::server : Side::client, other);
    EXPECT_EQ(flow->app_protocol, 0);
    EXPECT_FALSE(harness.excluded(QUON_PROTO_S7COMM));
    // At the limit the engine gives up: the port guess names the flow.
    harness.send(Side::client, other);
    EXPECT_FALSE(harness.excluded(QUON_PROTO_S7COMM));
    EXPECT_NE(flow->confidence, static_cast<uint32_t>(QUON_CONFIDENCE_DPI));
}

// ---- Xiaomi ----------------------------------------------------------------------

TEST(Xiaomi, KeepsTheFirstUserAgent) {
    FlowHarness harness(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 5222});
    harness.handshake(1000, zolt_test::linux_syn_options);
    // A host-name field with a port, a one-byte field (tag 28) and two user
    // agents, the second one ending the payload.
    const std::string message = from_hex("c2fe00050000002f0002001600000001"
                                         "3a0b" "787a2e6d692e636f6d3a31" // "xz.mi.com:1"
                                         "2801"
                                         "1208" "4d4955492f563132"       // "MIUI/V12"
                                         "1205" "6f74686572");           // "other", the last field
    std::string fixed = message;
    fixed[7] = static_cast<char>(message.size() - 12);
    harness.send(Side::client, fixed);
    const quon_flow *flow = harness.flow();
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_XIAOMI);
    ASSERT_NE(flow->http.user_agent, nullptr);
    EXPECT_STREQ(flow->http.user_agent, "MIUI/V12");
    ASSERT_NE(flow->host_name, nullptr);
    EXPECT_STREQ(flow->host_name, "xz.mi.com");
}

} // namespace
