// Kerberos and LDAP on crafted BER messages: the message check, the client
// name and realm readers and their text rules, the follow-up of requests,
// TCP record marks with messages split over segments, every truncation of
// a message, the "kerberos" block, and LDAP's first-message envelope.
// Exchanges of kinit, kvno and ldapsearch are in kerberos_captures/.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

// ---- BER, definite lengths -----------------------------------------------

std::string tlv(uint8_t tag, const std::string &value) {
    std::string out(1, static_cast<char>(tag));
    const size_t n = value.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += '\x81';
        out += static_cast<char>(n);
    } else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
    return out + value;
}

std::string integer(int value) {
    std::string bytes;
    if (value >= -128 && value < 128) {
        bytes += static_cast<char>(value);
    } else {
        bytes += static_cast<char>(value >> 8);
        bytes += static_cast<char>(value & 0xFF);
    }
    return tlv(0x02, bytes);
}

std::string seq(const std::string &items) { return tlv(0x30, items); }
std::string ctx(int number, const std::string &value) {
    return tlv(static_cast<uint8_t>(0xA0 | number), value);
}
std::string general_string(const std::string &text) { return tlv(0x1B, text); }

std::string principal(std::initializer_list<std::string> names, int name_type = 1) {
    std::string strings;
    for (const std::string &name : names)
        strings += general_string(name);
    return seq(ctx(0, integer(name_type)) + ctx(1, seq(strings)));
}

const std::string kdc_options = ctx(0, tlv(0x03, std::string("\x00\x40\x81\x00\x10", 5)));
const std::string till = ctx(5, tlv(0x18, "20370913024805Z"));
const std::string etypes = ctx(8, seq(integer(18) + integer(17)));

// AS-REQ (10) or TGS-REQ (12) with a client name and realm in its body.
std::string request(int type, const std::string &cname, const std::string &realm,
                    int version = 5) {
    const std::string body = seq(kdc_options + (cname.empty() ? "" : ctx(1, cname)) +
                                 ctx(2, general_string(realm)) +
                                 ctx(3, principal({"krbtgt", realm}, 2)) + till +
                                 ctx(7, integer(0x1234)) + etypes);
    const std::string padata = ctx(3, seq(seq(ctx(1, integer(150)) + ctx(2, tlv(0x04, "")))));
    return tlv(static_cast<uint8_t>(0x60 | type),
               seq(ctx(1, integer(version)) + ctx(2, integer(type)) + padata + ctx(4, body)));
}

// AS-REP (11) or TGS-REP (13).
std::string reply(int type, const std::string &cname, const std::string &realm) {
    const std::string enc_part = seq(ctx(0, integer(18)) + ctx(2, tlv(0x04, "cipher")));
    const std::string ticket =
        tlv(0x61, seq(ctx(0, integer(5)) + ctx(1, general_string(realm)) +
                      ctx(2, principal({"krbtgt", realm}, 2)) + ctx(3, enc_part)));
    return tlv(static_cast<uint8_t>(0x60 | type),
               seq(ctx(0, integer(5)) + ctx(1, integer(type)) + ctx(3, general_string(realm)) +
                   ctx(4, cname) + ctx(5, ticket) + ctx(6, enc_part)));
}

std::string krb_error(int code, const std::string &cname, const std::string &realm) {
    const std::string time = tlv(0x18, "20261217110000Z");
    return tlv(0x7E, seq(ctx(0, integer(5)) + ctx(1, integer(30)) + ctx(4, time) +
                         ctx(5, integer(0)) + ctx(6, integer(code)) +
                         ctx(7, general_string(realm)) + ctx(8, cname) +
                         ctx(9, general_string(realm)) +
                         ctx(10, principal({"krbtgt", realm}, 2))));
}

std::string record_mark(size_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
            static_cast<char>(length >> 8), static_cast<char>(length)};
}
std::string over_tcp(const std::string &message) { return record_mark(message.size()) + message; }

const std::string alice = principal({"alice"});
const std::string realm = "EXAMPLE.TEST";

// ---- Kerberos flows ------------------------------------------------------

struct Packet {
    Side side;
    std::string payload;
};

struct KerberosCase {
    const char *name;
    bool tcp;
    std::vector<Packet> packets;
    // Outcome: "kerberos", "waiting" or "excluded".
    const char *outcome;
    const char *hostname = "";
    const char *domain = "";
    const char *username = "";
    uint8_t request_type = 0;
    uint8_t response_type = 0;
    int32_t error_code = 0;
    bool following = false; // the extra-dissection callback is installed
};

const std::string as_req = request(10, alice, realm);

const KerberosCase kerberos_cases[] = {
    {"as_req", false, {{Side::client, as_req}}, "kerberos", "", "EXAMPLE.TEST", "alice", 10, 0, 0,
     true},
    // A reply names another client and realm: the first values stay.
    {"as_rep_after_user",
     false,
     {{Side::client, as_req}, {Side::server, reply(11, principal({"bob"}), "OTHER.TEST")}},
     "kerberos", "", "EXAMPLE.TEST", "alice", 10, 11, 0, false},
    {"reply_first", false, {{Side::server, reply(11, principal({"bob"}), "OTHER.TEST")}},
     "kerberos", "", "OTHER.TEST", "bob", 0, 11, 0, false},
    {"host_service", false, {{Side::client, request(10, principal({"host", "ws01.example.test"}, 3), realm)}},
     "kerberos", "", "EXAMPLE.TEST", "ws01.example.test", 10, 0, 0, true},
    {"ldap_service_any_case", false, {{Side::client, request(12, principal({"LDAP", "DC1"}, 2), realm)}},
     "kerberos", "", "EXAMPLE.TEST", "dc1", 12, 0, 0, true},
    {"two_components_other_service", false, {{Side::client, request(10, principal({"alice", "admin"}), realm)}},
     "kerberos", "", "EXAMPLE.TEST", "alice", 10, 0, 0, true},
    {"machine_account", false, {{Side::client, request(10, principal({"WS01$"}), realm)}},
     "kerberos", "ws01", "EXAMPLE.TEST", "", 10, 0, 0, true},
    {"host_service_of_machine", false, {{Side::client, request(10, principal({"host", "ws02$"}), realm)}},
     "kerberos", "ws02", "EXAMPLE.TEST", "", 10, 0, 0, true},
    {"empty_name", false, {{Side::client, request(10, principal({""}), realm)}},
     "kerberos", "", "EXAMPLE.TEST", "", 10, 0, 0, true},
    {"no_client_name", false, {{Side::client, request(12, "", realm)}},
     "kerberos", "", "EXAMPLE.TEST", "", 12, 0, 0, true},
    {"text_rules", false,
     {{Side::client, request(10, principal({std::string("Al\x01ice\xc3\xa9") + std::string(50, 'X')}), "R\tALM")}},
     "kerberos", "", "R?ALM", "al?ice??" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 10, 0, 0, true},
    // A datagram on the port that is no Kerberos 5 message is not
    // Kerberos: a wrong version or type, or no message at all.
    {"version_4", false, {{Side::client, request(10, alice, realm, 4)}}, "excluded"},
    {"type_mismatch", false,
     {{Side::client, tlv(0x6A, seq(ctx(1, integer(5)) + ctx(2, integer(12))))}}, "excluded"},
    {"item_before_version", false,
     {{Side::client, tlv(0x6A, seq(ctx(3, seq("")) + ctx(1, integer(5)) + ctx(2, integer(10))))}},
     "excluded"},
    {"ap_req_type", false,
     {{Side::client, tlv(0x6E, seq(ctx(0, integer(5)) + ctx(1, integer(14))))}}, "kerberos"},
    {"not_ber", false, {{Side::client, "hello kerberos"}}, "excluded"},
    {"trailing_byte", false, {{Side::client, as_req + "x"}}, "excluded"},
    {"error_after_request",
     false,
     {{Side::client, as_req}, {Side::server, krb_error(24, alice, realm)}},
     "kerberos", "", "EXAMPLE.TEST", "alice", 10, 30, 24, false},
    {"error_first", false, {{Side::server, krb_error(6, principal({"WS09$"}), realm)}},
     "kerberos", "ws09", "EXAMPLE.TEST", "", 0, 30, 6, false},
    // A second request renews the follow-up; the reply to it ends it. The
    // first request's type is kept.
    {"tgs_after_as",
     false,
     {{Side::client, as_req},
      {Side::client, request(12, alice, realm)},
      {Side::server, reply(13, alice, realm)}},
     "kerberos", "", "EXAMPLE.TEST", "alice", 10, 13, 0, false},
    {"tcp_as_req", true, {{Side::client, over_tcp(as_req)}}, "kerberos", "", "EXAMPLE.TEST", "alice",
     10, 0, 0, true},
    // Bare acknowledgements spend none of the follow-up: the reply after
    // them is still read.
    {"tcp_reply_after_acks",
     true,
     {{Side::client, over_tcp(as_req)},
      {Side::server, ""},
      {Side::client, ""},
      {Side::server, ""},
      {Side::client, ""},
      {Side::server, ""},
      {Side::client, ""},
      {Side::server, over_tcp(reply(11, alice, realm))}},
     "kerberos", "", "EXAMPLE.TEST", "alice", 10, 11, 0, false},
    {"tcp_split_first_part", true, {{Side::client, over_tcp(as_req).substr(0, 40)}}, "waiting"},
    {"tcp_split_in_two",
     true,
     {{Side::client, over_tcp(as_req).substr(0, 40)}, {Side::client, over_tcp(as_req).substr(40)}},
     "kerberos", "", "EXAMPLE.TEST", "alice", 10, 0, 0, true},
    {"tcp_split_in_three",
     true,
     {{Side::client, over_tcp(as_req).substr(0, 10)},
      {Side::client, over_tcp(as_req).substr(10, 60)},
      {Side::client, over_tcp(as_req).substr(70)}},
     "kerberos", "", "EXAMPLE.TEST", "alice", 10, 0, 0, true},
    // The first segment must hold the message's first header (with a long
    // length, one byte after it too).
    {"tcp_first_segment_cuts_header", true, {{Side::client, over_tcp(as_req).substr(0, 7)}},
     "excluded"},
    // A segment bigger than the room left starts over as a message of its
    // own.
    {"tcp_overlong_rest",
     true,
     {{Side::client, over_tcp(as_req).substr(0, 40)}, {Side::client, over_tcp(as_req)}},
     "kerberos", "", "EXAMPLE.TEST", "alice", 10, 0, 0, true},
    {"tcp_mark_12000", true, {{Side::client, record_mark(12000) + as_req}}, "excluded"},
    {"tcp_mark_short", true, {{Side::client, record_mark(as_req.size() - 1) + as_req}}, "excluded"},
    {"tcp_three_bytes", true, {{Side::client, std::string("\x00\x00\x01", 3)}}, "excluded"},
    {"tcp_partial_not_a_message", true, {{Side::client, record_mark(100) + seq(std::string(10, 'a'))}},
     "excluded"},
    // The first element's length must make up the record.
    {"tcp_partial_length_disagrees", true,
     {{Side::client, record_mark(as_req.size() + 1) + as_req.substr(0, 20)}}, "excluded"},
    {"tcp_version_4", true, {{Side::client, over_tcp(request(10, alice, realm, 4))}}, "kerberos"},
};

class KerberosRows : public testing::TestWithParam<KerberosCase> {};

TEST_P(KerberosRows, EndsAsExpected) {
    const KerberosCase &row = GetParam();
    FlowHarness harness(FlowEndpoints{static_cast<uint8_t>(row.tcp ? 6 : 17), "192.0.2.1",
                                      "192.0.2.2", 40000, 88});
    if (row.tcp)
        harness.handshake(1000);
    for (const Packet &packet : row.packets)
        harness.send(packet.side, packet.payload);
    quon_flow *flow = harness.flow();
    const std::string outcome = row.outcome;
    if (outcome != "kerberos") {
        EXPECT_EQ(flow->app_protocol, 0);
        EXPECT_EQ(harness.excluded(QUON_PROTO_KERBEROS), outcome == "excluded");
        return;
    }
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_KERBEROS);
    EXPECT_EQ(flow->confidence, QUON_CONFIDENCE_DPI);
    EXPECT_EQ(flow->extra_dissection == quon_search_kerberos_again, row.following);
    EXPECT_EQ(flow->kerberos_buffer, nullptr);
    const quon_kerberos_metadata &record =
        quon_protocol_record_or_none<quon_kerberos_metadata>(flow, QUON_PROTOCOL_DATA_KERBEROS);
    EXPECT_STREQ(record.hostname, row.hostname);
    EXPECT_STREQ(record.domain, row.domain);
    EXPECT_STREQ(record.username, row.username);
    EXPECT_EQ(record.request_type, row.request_type);
    EXPECT_EQ(record.response_type, row.response_type);
    EXPECT_EQ(record.error_code, row.error_code);
}

INSTANTIATE_TEST_SUITE_P(Kerberos, KerberosRows, testing::ValuesIn(kerberos_cases),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(Kerberos, OtherPortsAreExcluded) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 8888});
    harness.send(Side::client, as_req);
    EXPECT_TRUE(harness.excluded(QUON_PROTO_KERBEROS));
    EXPECT_NE(harness.flow()->app_protocol, QUON_PROTO_KERBEROS);
}

// The follow-up lasts five packets after the classifying request; a later
// request renews it to five packets, itself the first of them. Segments
// too short for a record mark do not end it.
TEST(Kerberos, FollowUpBudget) {
    FlowHarness harness(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 88});
    harness.handshake(1000);
    harness.send(Side::client, over_tcp(as_req));
    for (int i = 0; i < 4; i++)
        harness.send(Side::client, "abc");
    EXPECT_EQ(harness.flow()->extra_dissection, quon_search_kerberos_again);
    harness.send(Side::client, over_tcp(request(12, alice, realm)));
    for (int i = 0; i < 3; i++)
        harness.send(Side::server, "abc");
    EXPECT_EQ(harness.flow()->extra_dissection, quon_search_kerberos_again);
    harness.send(Side::server, "abc");
    EXPECT_EQ(harness.flow()->extra_dissection, nullptr);
    EXPECT_EQ(harness.flow()->protocol_data.kerberos->request_type, 10);
}

// Runs the parse on `payload` as the flow's current packet.
int parse_as_current(FlowHarness &harness, const std::string &payload) {
    quon_packet_view &view = harness.module()->packet;
    view.payload = reinterpret_cast<const uint8_t *>(payload.data());
    view.payload_length = static_cast<uint16_t>(payload.size());
    return quon_parse_kerberos_message(harness.module(), harness.flow());
}

// The bytes of a message's first header that must be there before its
// length can be read: tag, length, and (for a long length) one more byte.
size_t readable_header(const std::string &message) {
    const auto first = static_cast<uint8_t>(message[1]);
    return first < 0x80 ? 2 : 2 + (first & 0x7F) + 1;
}

// Every message cut short is no Kerberos message and stores nothing; over
// TCP with the record mark of the whole message it is waited for once its
// first header can be read, and refused before.
TEST(Kerberos, EveryTruncation) {
    const std::string messages[] = {as_req, reply(13, principal({"host", "a"}), realm),
                                    krb_error(24, principal({"b$"}), realm)};
    for (const std::string &message : messages) {
        FlowHarness udp(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 88});
        udp.send(Side::client, "x"); // a UDP packet view to work on
        quon_flow *flow = udp.flow();
        for (size_t length = 1; length < message.size(); length++) {
            EXPECT_EQ(parse_as_current(udp, message.substr(0, length)), 255) << length;
            EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NONE) << length;
        }
        EXPECT_EQ(parse_as_current(udp, message), static_cast<uint8_t>(message[0]) & 0x1F);

        FlowHarness tcp(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 88});
        tcp.handshake(1000);
        tcp.send(Side::client, "x");
        flow = tcp.flow();
        for (size_t length = 0; length < message.size(); length++) {
            const int result = parse_as_current(tcp, over_tcp(message).substr(0, 4 + length));
            EXPECT_EQ(result, length < readable_header(message) ? -1 : 0) << length;
            EXPECT_EQ(flow->kerberos_buffer != nullptr, result == 0) << length;
            EXPECT_EQ(flow->kerberos_expected, result == 0 ? message.size() + 4 : 0) << length;
            quon_release_memory(flow->kerberos_buffer);
            flow->kerberos_buffer = nullptr;
            flow->kerberos_held = flow->kerberos_expected = 0;
            // With the record mark of the cut itself the cut is parsed.
            EXPECT_EQ(parse_as_current(tcp, over_tcp(message.substr(0, length))), 255) << length;
        }
    }
}

// The readers on their own: a truncated principal or realm stores nothing.
TEST(Kerberos, ReadersRefuseEveryTruncation) {
    const std::string name = principal({"host", "ws01$"});
    const std::string realm_value = general_string("EXAMPLE.TEST");
    FlowHarness harness;
    quon_flow *flow = harness.flow();
    auto bytes = [](const std::string &text) {
        return reinterpret_cast<const uint8_t *>(text.data());
    };
    for (size_t length = 0; length < name.size(); length++)
        EXPECT_EQ(quon_kerberos_read_principal(flow, bytes(name), length), -1) << length;
    for (size_t length = 0; length < realm_value.size(); length++)
        EXPECT_EQ(quon_kerberos_read_realm(flow, bytes(realm_value), length), -1) << length;
    EXPECT_EQ(
        quon_protocol_record_or_none<quon_kerberos_metadata>(flow, QUON_PROTOCOL_DATA_KERBEROS)
            .hostname[0],
        '\0');
    EXPECT_EQ(quon_kerberos_read_principal(flow, bytes(name), name.size()), 0);
    EXPECT_EQ(quon_kerberos_read_realm(flow, bytes(realm_value), realm_value.size()), 0);
    EXPECT_STREQ(flow->protocol_data.kerberos->hostname, "ws01");
    EXPECT_STREQ(flow->protocol_data.kerberos->domain, "EXAMPLE.TEST");
    // Another string type, or none, is refused.
    EXPECT_EQ(quon_kerberos_read_realm(flow, bytes(tlv(0x04, "x")), 3), -1);
}

TEST(Kerberos, MemberHeldByAnotherProtocolIsLeftAlone) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 88});
    quon_flow *flow = harness.flow();
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_SIP;
    flow->protocol_data.sip.from = quon_duplicate_string("<sip:a@b>");
    harness.send(Side::client, as_req);
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_KERBEROS);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_SIP);
    EXPECT_STREQ(flow->protocol_data.sip.from, "<sip:a@b>");
}

struct BlockCase {
    const char *name;
    std::vector<Packet> packets;
    const char *block;
};

const BlockCase block_cases[] = {
    {"request_only",
     {{Side::client, as_req}},
     "\"kerberos\": {\"hostname\":\"\",\"domain\":\"EXAMPLE.TEST\",\"username\":\"alice\","
     "\"request_type\":10}"},
    {"reply",
     {{Side::client, as_req}, {Side::server, reply(11, alice, realm)}},
     "\"kerberos\": {\"hostname\":\"\",\"domain\":\"EXAMPLE.TEST\",\"username\":\"alice\","
     "\"request_type\":10,\"response_type\":11,\"response_ok\":true}"},
    {"error",
     {{Side::client, request(10, principal({"WS01$"}), realm)},
      {Side::server, krb_error(24, principal({"WS01$"}), realm)}},
     "\"kerberos\": {\"hostname\":\"ws01\",\"domain\":\"EXAMPLE.TEST\",\"username\":\"\","
     "\"request_type\":10,\"response_type\":30,\"response_ok\":false,\"error_code\":24}"},
    {"nothing_read",
     {{Side::client, tlv(0x6E, seq(ctx(0, integer(5)) + ctx(1, integer(14))))}},
     "\"kerberos\": {\"hostname\":\"\",\"domain\":\"\",\"username\":\"\"}"},
};

class KerberosBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(KerberosBlock, Exported) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 88});
    for (const Packet &packet : GetParam().packets)
        harness.send(packet.side, packet.payload);
    const std::string json = harness.classification_json();
    EXPECT_NE(json.find(GetParam().block), std::string::npos) << json;
}

INSTANTIATE_TEST_SUITE_P(Kerberos, KerberosBlock, testing::ValuesIn(block_cases),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// ---- LDAP ------------------------------------------------------------------

struct LdapCase {
    const char *name;
    uint16_t server_port;
    std::string payload;
    bool ldap;
};

const std::string simple_bind("\x02\x01\x03\x04\x00\x80\x00", 7);

const LdapCase ldap_cases[] = {
    {"bind_request", 389, seq(integer(1) + tlv(0x60, simple_bind)), true},
    {"search_request", 389,
     seq(integer(2) + tlv(0x63, tlv(0x04, "dc=example,dc=test") + std::string("\x0a\x01\x02", 3))),
     true},
    {"any_port", 10389, seq(integer(1) + tlv(0x60, simple_bind)), true},
    {"long_form_length", 389,
     std::string("\x30\x84\x00\x00\x00\x0c", 6) + integer(1) + tlv(0x60, simple_bind),
     true},
    {"two_byte_message_id", 389, seq(integer(300) + tlv(0x77, "")), true},
    {"operation_26", 389, seq(integer(1) + tlv(0x7A, "")), false},
    // Both application bits: an unbind (primitive, 0x42) is not matched.
    {"unbind_request", 389, seq(integer(1) + tlv(0x42, "")), false},
    {"snmp_get", 161, seq(integer(1) + tlv(0x04, "public") + tlv(0xA0, "")), false},
    {"no_integer", 389, seq(tlv(0x04, "x") + tlv(0x60, "")), false},
    {"zero_length", 389, std::string("\x30\x00\x02\x01\x01\x60\x00", 7), false},
    {"ends_after_message_id", 389, std::string("\x30\x05\x02\x01\x01", 5), false},
    {"ends_in_message_id", 389, std::string("\x30\x05\x02\x04\x01", 5), false},
    {"ends_at_integer_tag", 389, std::string("\x30\x05\x02", 3), false},
    {"not_a_sequence", 389, std::string("\x31\x05\x02\x01\x01\x60\x00", 7), false},
};

class LdapRows : public testing::TestWithParam<LdapCase> {};

TEST_P(LdapRows, FirstMessage) {
    const LdapCase &row = GetParam();
    FlowHarness harness(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, row.server_port});
    harness.handshake(1000);
    harness.send(Side::client, row.payload);
    if (row.ldap) {
        EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_LDAP);
        EXPECT_EQ(harness.flow()->confidence, QUON_CONFIDENCE_DPI);
    } else {
        EXPECT_NE(harness.flow()->app_protocol, QUON_PROTO_LDAP);
        EXPECT_TRUE(harness.excluded(QUON_PROTO_LDAP));
    }
}

INSTANTIATE_TEST_SUITE_P(Ldap, LdapRows, testing::ValuesIn(ldap_cases),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

} // namespace
