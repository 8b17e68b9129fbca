// The monitoring and management dissectors beyond the crafted rows of
// rows/monitoring.txt and the daemons' captures of monitoring_captures/:
// the NTP decode into both slots (and nothing with the knob off), NetFlow's
// export-time window against a pinned and the real wall clock, SNMP's watch
// for the response's error status, collectd's user name and host name, and
// Munin's host name.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

// Payloads play at a clock of this century (see flow_harness.h).
constexpr uint64_t start_ms = 1700000000000;

std::string be16(uint16_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)};
}
std::string be32(uint32_t value) { return be16(value >> 16) + be16(value & 0xffff); }

// ---- NTP ---------------------------------------------------------------------

// A 48-byte NTP header.
std::string ntp_header(uint8_t first, uint8_t stratum, uint8_t poll, uint8_t precision,
                       uint32_t root_delay, uint32_t root_dispersion, uint32_t reference_id,
                       uint32_t transmit_seconds) {
    std::string header = {static_cast<char>(first), static_cast<char>(stratum),
                          static_cast<char>(poll), static_cast<char>(precision)};
    header += be32(root_delay) + be32(root_dispersion) + be32(reference_id);
    header += be32(0xe9000000) + be32(0x80000000); // reference time
    header += be32(0) + be32(0);                    // origin
    header += be32(0xe9000001) + be32(0);           // receive
    header += be32(transmit_seconds) + be32(0x40000000);
    return header;
}

// A client's request (version 4, mode 3) and the stratum-2 server's reply
// (mode 4), poll 6 and precision -23, root delay 1.03125 s.
const std::string ntp_request = ntp_header(0x23, 0, 6, 0xe9, 0, 0, 0, 0xe9000002);
const std::string ntp_reply =
    ntp_header(0x24, 2, 6, 0xe9, 0x00010800, 0x00000800, 0xc0000209, 0xe9000003);

FlowEndpoints ntp_flow(std::string client = "192.0.2.1", std::string server = "192.0.2.2") {
    return FlowEndpoints{17, std::move(client), std::move(server), 50123, 123};
}

TEST(Ntp, RequestAndReplyFillBothSlots) {
    FlowHarness harness(ntp_flow());
    harness.send(Side::client, ntp_request, start_ms);
    const quon_flow *flow = harness.flow();
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_NTP);
    EXPECT_EQ(flow->extra_dissection, quon_search_ntp_again);
    EXPECT_EQ(flow->extra_packet_budget, 1);
    harness.send(Side::server, ntp_reply);
    EXPECT_EQ(flow->extra_dissection, nullptr);
    // A third header changes nothing: the budget of one packet is spent.
    harness.send(Side::client, ntp_header(0x23, 0, 10, 0xe9, 0, 0, 0, 0xe9000009));

    ASSERT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NTP);
    const quon_ntp_slot &request = flow->protocol_data.ntp.slots[0];
    const quon_ntp_slot &reply = flow->protocol_data.ntp.slots[1];
    EXPECT_EQ(request.version, 4);
    EXPECT_EQ(request.mode, 3);
    EXPECT_EQ(request.poll, 6);
    EXPECT_EQ(reply.mode, 4);
    EXPECT_EQ(reply.stratum, 2);
    EXPECT_EQ(reply.precision, -23);
    EXPECT_FLOAT_EQ(reply.root_delay, 1.03125f);
    EXPECT_FLOAT_EQ(reply.root_dispersion, 0.03125f);
    EXPECT_STREQ(reply.ref_id, "192.0.2.9");

    const std::string json = harness.classification_json();
    EXPECT_NE(json.find(R"("ntp": {"0": {"leap_indicator":0,"version":4,"mode":3,"stratum":0,)"
                        R"("ppol":6,"precision":-23,"root_delay":0.000000,)"
                        R"("root_dispersion":0.000000,"ref_id":"",)"
                        R"("ref_time":"2023-11-16 02:42:08.500000000","org_time":"",)"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("1": {"leap_indicator":0,"version":4,"mode":4,"stratum":2,"ppol":6,)"
                        R"("precision":-23,"root_delay":1.031250,"root_dispersion":0.031250,)"
                        R"("ref_id":"192.0.2.9",)"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("trans_time":"2023-11-16 02:42:11.250000000"}})"), std::string::npos)
        << json;
}

TEST(Ntp, KnobOffLeavesBothSlotsZeroAndInstallsNoCallback) {
    FlowHarness harness(ntp_flow());
    ASSERT_EQ(quon_set_config(harness.module(), "ntp", "metadata", "disable"), 0);
    harness.send(Side::client, ntp_request, start_ms);
    const quon_flow *flow = harness.flow();
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_NTP);
    EXPECT_EQ(flow->extra_dissection, nullptr);
    harness.send(Side::server, ntp_reply);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NONE);
    const quon_ntp_metadata zero{};
    EXPECT_EQ(std::memcmp(&flow->protocol_data.ntp, &zero, sizeof(zero)), 0);
    EXPECT_NE(harness.classification_json().find(
                  R"("0": {"leap_indicator":0,"version":0,"mode":0,"stratum":0,)"),
              std::string::npos);
}

struct RefIdCase {
    const char *name;
    const char *client; // an IPv6 text makes the flow IPv6
    uint8_t stratum;
    uint32_t reference_id;
    const char *text;
};

class NtpReferenceId : public testing::TestWithParam<RefIdCase> {};

TEST_P(NtpReferenceId, FollowsStratumAndIpVersion) {
    const RefIdCase &c = GetParam();
    const bool ipv6 = std::strchr(c.client, ':') != nullptr;
    FlowHarness harness(ntp_flow(c.client, ipv6 ? "2001:db8::2" : "192.0.2.2"));
    harness.send(Side::server, ntp_header(0x24, c.stratum, 6, 0xe9, 0, 0, c.reference_id, 1),
                 start_ms);
    ASSERT_EQ(harness.flow()->protocol_data_kind, QUON_PROTOCOL_DATA_NTP);
    EXPECT_STREQ(harness.flow()->protocol_data.ntp.slots[0].ref_id, c.text);
}

const RefIdCase ref_id_cases[] = {
    {"stratum_1_clock_code", "192.0.2.1", 1, 0x47505300, "GPS"},
    {"stratum_2_ipv4_address", "192.0.2.1", 2, 0xc633640a, "198.51.100.10"},
    {"stratum_2_ipv6_hash", "2001:db8::1", 2, 0x41424344, "A:B:C:D"},
    {"stratum_1_over_ipv6", "2001:db8::1", 1, 0x4c4f434c, "LOCL"},
};

INSTANTIATE_TEST_SUITE_P(Monitoring, NtpReferenceId, testing::ValuesIn(ref_id_cases),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// ---- NetFlow -----------------------------------------------------------------

// A v5 datagram: header and `records` flow records of 48 bytes, the count
// field saying `count`.
std::string netflow_v5(uint16_t count, uint32_t export_time, size_t records) {
    std::string datagram = be16(5) + be16(count) + be32(0x10000) + be32(export_time) +
                           be32(0) + be32(1) + std::string(4, '\0');
    for (size_t i = 0; i < records; i++)
        datagram += be32(0xc0000201) + be32(0xc0000202) + std::string(40, '\x01');
    return datagram;
}

std::string netflow_v1(uint32_t export_time) {
    return be16(1) + be16(1) + be32(0x10000) + be32(export_time) + be32(0) +
           std::string(48, '\x01');
}

std::string netflow_v9(uint16_t count, uint32_t export_time) {
    return be16(9) + be16(count) + be32(0x10000) + be32(export_time) + be32(1) + be32(0) +
           be16(0) + be16(12) + be16(256) + be16(1) + be16(8) + be16(4);
}

std::string ipfix(uint16_t length_field, uint32_t export_time) {
    return be16(10) + be16(length_field) + be32(export_time) + be32(1) + be32(0) + be16(2) +
           be16(12) + be16(256) + be16(1) + be16(8) + be16(4);
}

enum class Outcome { set, waits, excluded };

struct NetflowCase {
    const char *name;
    std::string payload;
    Outcome outcome;
};

// The wall clock the cases run against, 2023-11-14 22:13:20 UTC.
constexpr uint32_t pinned_clock = 1700000000;

class NetflowWindow : public testing::TestWithParam<NetflowCase> {};

TEST_P(NetflowWindow, AgainstThePinnedClock) {
    const NetflowCase &c = GetParam();
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 2055});
    harness.module()->pinned_wall_clock_s = pinned_clock;
    harness.send(Side::client, c.payload, start_ms);
    const bool set = harness.flow()->app_protocol == QUON_PROTO_NETFLOW;
    EXPECT_EQ(set, c.outcome == Outcome::set);
    EXPECT_EQ(harness.excluded(QUON_PROTO_NETFLOW), c.outcome == Outcome::excluded);
}

const NetflowCase netflow_cases[] = {
    {"v5_now", netflow_v5(1, pinned_clock, 1), Outcome::set},
    {"v5_one_second_ahead", netflow_v5(1, pinned_clock + 1, 1), Outcome::waits},
    {"v5_hour_ahead", netflow_v5(1, pinned_clock + 3600, 1), Outcome::waits},
    {"v5_last_second_of_1999", netflow_v5(1, 946684799, 1), Outcome::waits},
    {"v5_first_second_of_2000", netflow_v5(1, 946684800, 1), Outcome::set},
    {"v5_thirty_records", netflow_v5(30, pinned_clock, 30), Outcome::set},
    {"v5_count_0", netflow_v5(0, pinned_clock, 0), Outcome::excluded},
    {"v5_count_31", netflow_v5(31, pinned_clock, 31), Outcome::excluded},
    {"v5_count_longer_than_records", netflow_v5(2, pinned_clock, 1), Outcome::excluded},
    {"v1_export_time_0", netflow_v1(0), Outcome::set},
    {"v1_in_the_future", netflow_v1(pinned_clock + 60), Outcome::waits},
    {"v9_any_length", netflow_v9(3, pinned_clock - 5), Outcome::set},
    {"v9_count_0", netflow_v9(0, pinned_clock - 5), Outcome::excluded},
    {"ipfix_exact_length", ipfix(28, pinned_clock - 5), Outcome::set},
    {"ipfix_wrong_length", ipfix(27, pinned_clock - 5), Outcome::excluded},
    {"ipfix_in_the_future", ipfix(28, pinned_clock + 5), Outcome::waits},
    {"version_8", be16(8) + netflow_v5(1, pinned_clock, 1).substr(2), Outcome::excluded},
    {"version_11", be16(11) + ipfix(28, pinned_clock).substr(2), Outcome::excluded},
    {"short", netflow_v5(1, pinned_clock, 0).substr(0, 23), Outcome::excluded},
};

INSTANTIATE_TEST_SUITE_P(Monitoring, NetflowWindow, testing::ValuesIn(netflow_cases),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(Netflow, AFailedTimeTestWaitsForTheNextDatagram) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 2055});
    harness.module()->pinned_wall_clock_s = pinned_clock;
    harness.send(Side::client, netflow_v5(1, pinned_clock + 3600, 1), start_ms);
    EXPECT_EQ(harness.flow()->app_protocol, 0);
    harness.send(Side::client, netflow_v5(1, pinned_clock - 1, 1));
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_NETFLOW);
}

// Without a pinned clock the system's is read: a day either side of it
// decides, whenever the test runs.
TEST(Netflow, ReadsTheSystemClockWhenNotPinned) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const auto seconds = static_cast<uint32_t>(now.tv_sec);
    FlowHarness past(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 2055});
    past.send(Side::client, netflow_v5(1, seconds - 86400, 1), start_ms);
    EXPECT_EQ(past.flow()->app_protocol, QUON_PROTO_NETFLOW);
    FlowHarness future(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 2055});
    future.send(Side::client, netflow_v5(1, seconds + 86400, 1), start_ms);
    EXPECT_EQ(future.flow()->app_protocol, 0);
    EXPECT_FALSE(future.excluded(QUON_PROTO_NETFLOW));
}

// ---- SNMP --------------------------------------------------------------------

std::string tlv(uint8_t tag, const std::string &value) {
    return std::string(1, static_cast<char>(tag)) +
           std::string(1, static_cast<char>(value.size())) + value;
}

// A v1 or v2c message: community "public", a PDU of `pdu_tag` with request
// id 0x1234, `error_status` and one binding of sysDescr.0 to NULL.
std::string snmp_message(uint8_t version, uint8_t pdu_tag, uint8_t error_status) {
    const std::string oid = tlv(0x06, "\x2b\x06\x01\x02\x01\x01\x01\x00");
    const std::string bindings = tlv(0x30, tlv(0x30, oid + std::string("\x05\x00", 2)));
    const std::string pdu = tlv(pdu_tag, tlv(0x02, "\x12\x34") +
                                             tlv(0x02, std::string(1, static_cast<char>(
                                                                      error_status))) +
                                             tlv(0x02, std::string(1, '\0')) + bindings);
    return tlv(0x30, tlv(0x02, std::string(1, static_cast<char>(version))) +
                         tlv(0x04, "public") + pdu);
}

FlowEndpoints snmp_flow() { return FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 161}; }

TEST(Snmp, V2cResponseErrorStatusEndsTheWatch) {
    FlowHarness harness(snmp_flow());
    harness.send(Side::client, snmp_message(1, 0xa0, 0), start_ms);
    const quon_flow *flow = harness.flow();
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_SNMP);
    EXPECT_EQ(flow->extra_dissection, quon_search_snmp_again);
    EXPECT_EQ(flow->extra_packet_budget, 8);
    EXPECT_EQ(flow->protocol_data.snmp.primitive, 0);
    harness.send(Side::server, snmp_message(1, 0xa2, 2));
    EXPECT_EQ(flow->extra_dissection, nullptr);
    EXPECT_EQ(flow->protocol_data.snmp.version, 1);
    EXPECT_EQ(flow->protocol_data.snmp.primitive, 2);
    EXPECT_EQ(flow->protocol_data.snmp.error_status, 2);
    EXPECT_TRUE(zolt_test::has_risk(flow, QUON_ERROR_CODE_DETECTED));
    EXPECT_EQ(zolt_test::risk_note(flow, QUON_ERROR_CODE_DETECTED), "SNMP Error 2");
    EXPECT_EQ(quon_flow_response_code(flow), 2);
    EXPECT_NE(harness.classification_json().find(
                  R"("snmp": {"version":1,"primitive":2,"error_status":2})"),
              std::string::npos);
}

TEST(Snmp, ResponseWithoutErrorRaisesNothing) {
    FlowHarness harness(snmp_flow());
    harness.send(Side::client, snmp_message(0, 0xa0, 0), start_ms);
    harness.send(Side::server, snmp_message(0, 0xa2, 0));
    EXPECT_EQ(harness.flow()->extra_dissection, nullptr);
    EXPECT_EQ(harness.flow()->protocol_data.snmp.primitive, 2);
    EXPECT_FALSE(zolt_test::has_risk(harness.flow(), QUON_ERROR_CODE_DETECTED));
}

TEST(Snmp, WatchEndsAfterEightPacketsWithoutResponse) {
    FlowHarness harness(snmp_flow());
    harness.send(Side::client, snmp_message(1, 0xa0, 0), start_ms);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(harness.flow()->extra_dissection, quon_search_snmp_again) << i;
        harness.send(Side::client, snmp_message(1, 0xa1, 0));
    }
    EXPECT_EQ(harness.flow()->extra_dissection, nullptr);
    EXPECT_EQ(harness.flow()->protocol_data.snmp.primitive, 1);
}

TEST(Snmp, Version3KeepsOnlyItsVersion) {
    FlowHarness harness(snmp_flow());
    // msgVersion 3, then a header and security parameters that v1's
    // community rule would misread.
    const std::string message =
        tlv(0x30, tlv(0x02, "\x03") +
                      tlv(0x30, tlv(0x02, "\x01\x02") + tlv(0x02, "\x05\xdc") + tlv(0x04, "\x04") +
                                    tlv(0x02, "\x03")) +
                      tlv(0x04, std::string(8, 'x')) + tlv(0x30, std::string(6, 'y')));
    harness.send(Side::client, message, start_ms);
    const quon_flow *flow = harness.flow();
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_SNMP);
    EXPECT_EQ(flow->extra_dissection, nullptr);
    EXPECT_EQ(flow->protocol_data.snmp.version, 3);
    EXPECT_EQ(flow->protocol_data.snmp.primitive, 0);
    EXPECT_EQ(flow->protocol_data.snmp.error_status, 0);
}

// Packets NTP or SNMP rule out at once.
struct ExcludeCase {
    const char *name;
    uint16_t protocol;
    uint16_t server_port;
    std::string payload;
};

class Excluded : public testing::TestWithParam<ExcludeCase> {};

TEST_P(Excluded, RulesTheProtocolOut) {
    const ExcludeCase &c = GetParam();
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, c.server_port});
    harness.send(Side::client, c.payload, start_ms);
    EXPECT_NE(harness.flow()->app_protocol, c.protocol);
    EXPECT_TRUE(harness.excluded(c.protocol));
}

const ExcludeCase exclude_cases[] = {
    {"ntp_other_port", QUON_PROTO_NTP, 124, ntp_request},
    {"ntp_short_header", QUON_PROTO_NTP, 123, ntp_request.substr(0, 47)},
    {"ntp_version_5", QUON_PROTO_NTP, 123, ntp_header(0x2b, 0, 6, 0xe9, 0, 0, 0, 1)},
    {"ntp_v4_stratum_17", QUON_PROTO_NTP, 123, ntp_header(0x24, 17, 6, 0xe9, 0, 0, 0, 1)},
    {"snmp_other_port", QUON_PROTO_SNMP, 163, snmp_message(1, 0xa0, 0)},
    {"snmp_length_short_of_payload", QUON_PROTO_SNMP, 161, snmp_message(1, 0xa0, 0) + "x"},
    {"snmp_length_past_payload", QUON_PROTO_SNMP, 161, snmp_message(1, 0xa0, 0).substr(0, 30)},
    {"snmp_version_2", QUON_PROTO_SNMP, 161, snmp_message(2, 0xa0, 0)},
    {"snmp_not_a_sequence", QUON_PROTO_SNMP, 162, "\x31" + snmp_message(1, 0xa0, 0).substr(1)},
};

INSTANTIATE_TEST_SUITE_P(Monitoring, Excluded, testing::ValuesIn(exclude_cases),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// ---- collectd ------------------------------------------------------------------

std::string part(uint16_t type, const std::string &value) {
    return be16(type) + be16(static_cast<uint16_t>(value.size() + 4)) + value;
}

FlowEndpoints collectd_flow() {
    return FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 25826};
}

TEST(Collectd, EncryptedPartKeepsAtMost31BytesOfTheUserName) {
    const std::string user(40, 'u');
    const std::string body = be16(static_cast<uint16_t>(user.size())) + user +
                             std::string(16, '\x11') + std::string(20, '\x22') +
                             std::string(24, '\x33');
    FlowHarness harness(collectd_flow());
    harness.send(Side::client, part(0x0210, body), start_ms);
    const quon_flow *flow = harness.flow();
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_COLLECTD);
    EXPECT_EQ(std::string(flow->protocol_data.collectd.client_username), user.substr(0, 31));
    EXPECT_NE(harness.classification_json().find(
                  R"("collectd": {"client_username":")" + user.substr(0, 31) + "\"}"),
              std::string::npos);
}

TEST(Collectd, EncryptionPartMustBeTheWholeDatagram) {
    FlowHarness harness(collectd_flow());
    const std::string body = be16(4) + "user" + std::string(40, '\x11');
    harness.send(Side::client, part(0x0000, std::string("h\0", 2)) + part(0x0210, body), start_ms);
    EXPECT_TRUE(harness.excluded(QUON_PROTO_COLLECTD));
}

TEST(Collectd, FifthPartNamesTheHost) {
    FlowHarness harness(collectd_flow());
    const std::string values = be16(1) + std::string(1, '\x01') + std::string(8, '\0');
    harness.send(Side::client,
                 part(0x0000, std::string("Node1.Example\0", 14)) + part(0x0008, std::string(8, '\1')) +
                     part(0x0009, std::string(8, '\2')) + part(0x0002, std::string("cpu\0", 4)) +
                     part(0x0004, std::string("cpu\0", 4)) + part(0x0006, values) +
                     part(0x0300, "not walked"),
                 start_ms);
    const quon_flow *flow = harness.flow();
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_COLLECTD);
    ASSERT_NE(flow->host_name, nullptr);
    EXPECT_STREQ(flow->host_name, "node1.example");
}

// ---- Munin ---------------------------------------------------------------------

TEST(Munin, BannerNamesTheHost) {
    FlowHarness harness(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 4949});
    harness.handshake(start_ms, zolt_test::linux_syn_options);
    harness.send(Side::server, "# munin node at Node1.Example\n");
    const quon_flow *flow = harness.flow();
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_MUNIN);
    ASSERT_NE(flow->host_name, nullptr);
    EXPECT_STREQ(flow->host_name, "node1.example");
    EXPECT_FALSE(zolt_test::has_risk(flow, QUON_MALFORMED_PACKET));
}

} // namespace
