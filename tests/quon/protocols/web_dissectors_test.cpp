// The dissectors beside and on top of HTTP (AJP, the HTTP/2 preface, the
// PROXY header, FastCGI, JSON, JSON-RPC, MessagePack, MPEG-DASH) on crafted
// payloads, through dispatch: one table row per behaviour, mostly the
// corner cases that the real programs of the capture tests never send.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::has_risk;
using zolt_test::risk_note;
using zolt_test::Side;

enum class Outcome { sets, waits, excludes };
enum class Transport { tcp, udp };

struct Packet {
    Side side;
    std::string payload;
};

struct Row {
    const char *name;
    Transport transport;
    std::vector<Packet> packets;
    uint16_t dissector; // the protocol whose dissector the row is about
    Outcome outcome;
    uint16_t app = 0;    // sets: the flow's application and master
    uint16_t master = 0;
};

Packet client(std::string payload) { return {Side::client, std::move(payload)}; }
Packet server(std::string payload) { return {Side::server, std::move(payload)}; }
std::vector<Packet> repeat(const Packet &packet, size_t count) {
    return std::vector<Packet>(count, packet);
}
std::string times(const std::string &text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; i++)
        out += text;
    return out;
}

constexpr auto tcp = Transport::tcp;
constexpr auto udp = Transport::udp;

const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
const std::string proxy_v2 = "\r\n\r\n\0\r\nQUIT\n"s;
const std::string proxy_v1 = "PROXY TCP4 192.0.2.1 198.51.100.7 51234 80\r\n";
const std::string rpc_call = R"({"jsonrpc":"2.0","method":"sum","params":[1,2],"id":1})";

// A POST whose body follows in a segment of its own, where HTTP's callback
// hands it to the JSON and MessagePack searches.
std::vector<Packet> post_with_body(const std::string &content_type, const std::string &body) {
    return {client("POST /api HTTP/1.1\r\nHost: api.example\r\nContent-Type: " + content_type +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
            client(body)};
}

// 32 MessagePack uint16 items (no trivial one) and what follows them.
const std::string uint16_item = "\xcd\x01\x02";
const std::string thirty_two_items = times(uint16_item, 32);

const Row rows[] = {
    // ---- AJP: magic by direction, a non-zero length, the direction's codes
    {"ajp_forward_request", tcp, {client("\x12\x34\x00\x10\x02"s + std::string(16, 'x'))},
     QUON_PROTO_AJP, Outcome::sets, QUON_PROTO_AJP},
    {"ajp_cping", tcp, {client("\x12\x34\x00\x01\x0a"s)}, QUON_PROTO_AJP, Outcome::sets,
     QUON_PROTO_AJP},
    {"ajp_send_headers_from_container", tcp, {server("AB\x00\x10\x04"s + std::string(16, 'x'))},
     QUON_PROTO_AJP, Outcome::sets, QUON_PROTO_AJP},
    {"ajp_length_zero", tcp, {client("\x12\x34\x00\x00\x02"s)}, QUON_PROTO_AJP, Outcome::excludes},
    {"ajp_container_code_towards_container", tcp, {client("\x12\x34\x00\x10\x04"s)},
     QUON_PROTO_AJP, Outcome::excludes},
    {"ajp_request_code_from_container", tcp, {server("AB\x00\x10\x02"s)}, QUON_PROTO_AJP,
     Outcome::excludes},
    {"ajp_four_bytes", tcp, {client("\x12\x34\x00\x10"s)}, QUON_PROTO_AJP, Outcome::excludes},

    // ---- HTTP/2 client preface
    {"http2_preface_and_settings", tcp, {client(preface + "\x00\x00\x00\x04\x00\x00\x00\x00\x00"s)},
     QUON_PROTO_HTTP2, Outcome::sets, QUON_PROTO_HTTP2},
    {"http2_preface_alone", tcp, {client(preface)}, QUON_PROTO_HTTP2, Outcome::sets,
     QUON_PROTO_HTTP2},
    // A prior-knowledge server may send its SETTINGS before the preface.
    {"http2_server_settings_first", tcp,
     {server("\x00\x00\x06\x04\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x64"s), client(preface)},
     QUON_PROTO_HTTP2, Outcome::sets, QUON_PROTO_HTTP2},
    {"http2_server_speaks_alone", tcp, {server("220 mail.example ESMTP\r\n")}, QUON_PROTO_HTTP2,
     Outcome::waits},
    {"http2_preface_cut", tcp, {client(preface.substr(0, 23))}, QUON_PROTO_HTTP2,
     Outcome::excludes},
    {"http2_other_magic", tcp, {client("PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n")}, QUON_PROTO_HTTP2,
     Outcome::excludes},

    // ---- PROXY header
    {"proxy_v2_with_data", tcp, {client(proxy_v2 + "\x21\x11\x00\x0cpayload"s)},
     QUON_PROTO_HAPROXY, Outcome::sets, QUON_PROTO_HAPROXY},
    {"proxy_v2_signature_alone", tcp, {client(proxy_v2)}, QUON_PROTO_HAPROXY, Outcome::sets,
     QUON_PROTO_HAPROXY},
    {"proxy_v1_line_alone", tcp, {client(proxy_v1)}, QUON_PROTO_HAPROXY, Outcome::sets,
     QUON_PROTO_HAPROXY},
    {"proxy_v1_line_then_request", tcp,
     {client(proxy_v1 + "GET / HTTP/1.1\r\nHost: a.example\r\n\r\n")}, QUON_PROTO_HAPROXY,
     Outcome::excludes},
    {"proxy_v1_without_line_end", tcp, {client("PROXY TCP4 192.0.2.1 198.51.100.7 1 80")},
     QUON_PROTO_HAPROXY, Outcome::excludes},
    {"proxy_v1_unknown_family", tcp, {client("PROXY UNKNOWN\r\n")}, QUON_PROTO_HAPROXY,
     Outcome::excludes},
    {"proxy_eight_bytes", tcp, {client("PROXY TC")}, QUON_PROTO_HAPROXY, Outcome::excludes},

    // ---- JSON: the opener window and the closer window
    {"json_object_tcp", tcp, {client(R"({"a": 1, "b": [true, null]})")}, QUON_PROTO_JSON,
     Outcome::sets, QUON_PROTO_JSON},
    {"json_array_udp", udp, {client(R"([1, 2, "three"])")}, QUON_PROTO_JSON, Outcome::sets,
     QUON_PROTO_JSON},
    // Before the opener: a length word counting the rest (either byte
    // order, 2 or 4 bytes) or JSON text sequences' record separator; any
    // other binary prefix is not JSON.
    {"json_length_prefix_be32", udp, {client("\x00\x00\x00\x0f{\"k\": \"value\"}\n"s)},
     QUON_PROTO_JSON, Outcome::sets, QUON_PROTO_JSON},
    {"json_length_prefix_le16", udp, {client("\x0f\x00{\"k\": \"value\"}\n"s)},
     QUON_PROTO_JSON, Outcome::sets, QUON_PROTO_JSON},
    {"json_record_separator", udp, {client("\x1e{\"k\": \"value\"}\n"s)}, QUON_PROTO_JSON,
     Outcome::sets, QUON_PROTO_JSON},
    {"json_length_prefix_wrong", udp, {client("\x00\x00\x00\x1a{\"k\": \"value\"}\n"s)},
     QUON_PROTO_JSON, Outcome::excludes},
    {"json_binary_prefix", udp, {client("\x00\x00\x00\x1a\xff\x01\x02\x03{\"k\": \"value\"}\n"s)},
     QUON_PROTO_JSON, Outcome::excludes},
    {"json_imap_greeting", tcp, {client("* OK [CAPABILITY IMAP4rev1 IDLE]\r\n")}, QUON_PROTO_JSON,
     Outcome::excludes},
    {"json_opener_at_offset_15", udp, {client("\x00\x00\x00\x12" "abc 123456\n{\"k\":1}"s)},
     QUON_PROTO_JSON, Outcome::sets, QUON_PROTO_JSON},
    {"json_opener_at_offset_16", udp, {client("\x00\x00\x00\x13" "abcd 123456\n{\"k\":1}"s)},
     QUON_PROTO_JSON, Outcome::excludes},
    {"json_punctuation_before_opener", udp, {client("12345678:{\"k\":1}")}, QUON_PROTO_JSON,
     Outcome::excludes},
    {"json_control_byte_after_opener", udp, {client("{\"k\":\x01\"v\"}"s)}, QUON_PROTO_JSON,
     Outcome::excludes},
    {"json_long_text_after_last_brace", udp, {client("{\"k\":1}" + std::string(40, 'x'))},
     QUON_PROTO_JSON, Outcome::sets, QUON_PROTO_JSON},
    {"json_punctuation_after_last_brace", udp, {client("{\"k\":1}  ok.")}, QUON_PROTO_JSON,
     Outcome::excludes},
    {"json_one_byte", udp, {client("{")}, QUON_PROTO_JSON, Outcome::excludes},
    {"json_http_request_body", tcp, post_with_body("application/json", R"({"user": "alice"})"),
     QUON_PROTO_JSON, Outcome::sets, QUON_PROTO_JSON, QUON_PROTO_HTTP},

    // ---- JSON-RPC on plain and HTTP flows
    {"json_rpc_plain_tcp", tcp, {client(rpc_call)}, QUON_PROTO_JSON_RPC, Outcome::sets,
     QUON_PROTO_JSON_RPC},
    {"json_rpc_too_short", tcp, {client(R"({"jsonrpc":"2.0","id":1234567})")},
     QUON_PROTO_JSON_RPC, Outcome::excludes},
    {"json_rpc_member_missing", tcp, {client(R"({"json":"2.0","method":"sum","params":[1,2]})")},
     QUON_PROTO_JSON_RPC, Outcome::excludes},
    {"json_rpc_over_http", tcp,
     {client("POST /rpc HTTP/1.1\r\nHost: rpc.example\r\nContent-Type: application/json-rpc"
             "\r\nContent-Length: 55\r\n\r\n" + rpc_call)},
     QUON_PROTO_JSON_RPC, Outcome::sets, QUON_PROTO_JSON_RPC, QUON_PROTO_HTTP},
    {"json_rpc_over_http_upper_case", tcp,
     {client("POST /rpc HTTP/1.1\r\nHost: rpc.example\r\nContent-Type: APPLICATION/JSON-RPC"
             "\r\n\r\n")},
     QUON_PROTO_JSON_RPC, Outcome::sets, QUON_PROTO_JSON_RPC, QUON_PROTO_HTTP},
    {"json_rpc_http_other_type_never_excludes", tcp,
     {client("POST /rpc HTTP/1.1\r\nHost: rpc.example\r\nContent-Type: application/json\r\n\r\n" +
             rpc_call)},
     QUON_PROTO_JSON_RPC, Outcome::waits},

    // ---- MessagePack: the item walk and each of its decisions
    {"msgpack_content_udp", udp, {client("\x92\xa3" "abc\x01"s)}, QUON_PROTO_MESSAGEPACK,
     Outcome::sets, QUON_PROTO_MESSAGEPACK},
    {"msgpack_no_content_tcp", tcp, {client(uint16_item + "\xcc\x05"s)}, QUON_PROTO_MESSAGEPACK,
     Outcome::sets, QUON_PROTO_MESSAGEPACK},
    {"msgpack_no_content_udp_first_packet_waits", udp, {client(uint16_item + "\xcc\x05"s)},
     QUON_PROTO_MESSAGEPACK, Outcome::waits},
    {"msgpack_no_content_udp_second_packet", udp, repeat(client(uint16_item + "\xcc\x05"s), 2),
     QUON_PROTO_MESSAGEPACK, Outcome::sets, QUON_PROTO_MESSAGEPACK},
    {"msgpack_trivial_items_wait", udp, repeat(client("\x01\x02"s), 3), QUON_PROTO_MESSAGEPACK,
     Outcome::waits},
    {"msgpack_trivial_items_fourth_packet", udp, repeat(client("\x01\x02"s), 4),
     QUON_PROTO_MESSAGEPACK, Outcome::excludes},
    {"msgpack_0xc1_first", udp, {client("\xc1\x92\xa3" "abc"s)}, QUON_PROTO_MESSAGEPACK,
     Outcome::excludes},
    {"msgpack_float32_is_invalid", tcp, {client("\xca\x3f\x80\x00\x00"s)},
     QUON_PROTO_MESSAGEPACK, Outcome::excludes},
    {"msgpack_float64_is_an_item", tcp, {client("\xcb\x3f\xf0\x00\x00\x00\x00\x00\x00"s)},
     QUON_PROTO_MESSAGEPACK, Outcome::sets, QUON_PROTO_MESSAGEPACK},
    {"msgpack_control_byte_in_string", udp, {client("\xa3" "a\x01" "c"s)},
     QUON_PROTO_MESSAGEPACK, Outcome::excludes},
    {"msgpack_empty_bin_carries_content", udp, {client("\xc4\x00"s)}, QUON_PROTO_MESSAGEPACK,
     Outcome::sets, QUON_PROTO_MESSAGEPACK},
    {"msgpack_cut_string_first", udp, {client("\xd9\x10" "abc"s)}, QUON_PROTO_MESSAGEPACK,
     Outcome::excludes},
    {"msgpack_cut_string_late_tcp", tcp, {client(times(uint16_item, 5) + "\xd9\x10" "ab"s)},
     QUON_PROTO_MESSAGEPACK, Outcome::sets, QUON_PROTO_MESSAGEPACK},
    {"msgpack_cut_string_in_the_last_quarter_is_not_enough", tcp,
     {client(times(uint16_item, 4) + "\xd9\x10" "ab"s)}, QUON_PROTO_MESSAGEPACK,
     Outcome::excludes},
    {"msgpack_32_trivial_items_and_more", udp, {client(std::string(33, '\x01'))},
     QUON_PROTO_MESSAGEPACK, Outcome::excludes},
    {"msgpack_32_trivial_items_exactly", udp, {client(std::string(32, '\x01'))},
     QUON_PROTO_MESSAGEPACK, Outcome::waits},
    {"msgpack_32_items_long_rest", tcp, {client(thirty_two_items + std::string(40, 'x'))},
     QUON_PROTO_MESSAGEPACK, Outcome::excludes},
    {"msgpack_32_items_short_rest_tcp", tcp, {client(thirty_two_items + "\x01"s)},
     QUON_PROTO_MESSAGEPACK, Outcome::sets, QUON_PROTO_MESSAGEPACK},
    {"msgpack_32_items_short_rest_udp", udp, {client(thirty_two_items + "\x01"s)},
     QUON_PROTO_MESSAGEPACK, Outcome::waits},
    {"msgpack_http_request_body", tcp,
     post_with_body("application/msgpack", "\x82\xa4user\xa5" "alice\xa2id\x07"s),
     QUON_PROTO_MESSAGEPACK, Outcome::sets, QUON_PROTO_MESSAGEPACK, QUON_PROTO_HTTP},

    // ---- MPEG-DASH on HTTP flows
    {"dash_segment_request", tcp,
     {client("GET /video/chunk-stream0-00001.m4s HTTP/1.1\r\nHost: cdn.example\r\n\r\n")},
     QUON_PROTO_MPEGDASH, Outcome::sets, QUON_PROTO_MPEGDASH, QUON_PROTO_HTTP},
    {"dash_mp4_request_upper_case", tcp,
     {client("GET /video/INIT.MP4 HTTP/1.1\r\nHost: cdn.example\r\n\r\n")}, QUON_PROTO_MPEGDASH,
     Outcome::sets, QUON_PROTO_MPEGDASH, QUON_PROTO_HTTP},
    {"dash_header_line", tcp,
     {client("GET /live HTTP/1.1\r\nHost: cdn.example\r\nDASH-Client: 1\r\n\r\n")},
     QUON_PROTO_MPEGDASH, Outcome::sets, QUON_PROTO_MPEGDASH, QUON_PROTO_HTTP},
    {"dash_header_after_empty_line_is_body", tcp,
     {client("POST /live HTTP/1.1\r\nHost: cdn.example\r\n\r\nDASH-Client: 1\r\n")},
     QUON_PROTO_MPEGDASH, Outcome::excludes},
    {"dash_manifest_request", tcp,
     {client("GET /video/manifest.mpd HTTP/1.1\r\nHost: cdn.example\r\n\r\n")},
     QUON_PROTO_MPEGDASH, Outcome::excludes},
    {"dash_not_http_waits", tcp, repeat(client("\x01\x02\x03 hello"s), 2), QUON_PROTO_MPEGDASH,
     Outcome::waits},
    {"dash_not_http_third_packet", tcp, repeat(client("\x01\x02\x03 hello"s), 3),
     QUON_PROTO_MPEGDASH, Outcome::excludes},
};

class WebDissectors : public testing::TestWithParam<Row> {};

TEST_P(WebDissectors, Decide) {
    const Row &row = GetParam();
    FlowEndpoints endpoints;
    endpoints.ip_protocol = row.transport == udp ? 17 : 6;
    endpoints.server_port = row.transport == udp ? 9000 : 8080;
    FlowHarness h(endpoints);
    if (row.transport == tcp)
        h.handshake(1000);
    for (const Packet &packet : row.packets)
        h.send(packet.side, packet.payload);
    const quon_flow *flow = h.flow();
    switch (row.outcome) {
    case Outcome::sets:
        EXPECT_EQ(flow->app_protocol, row.app);
        EXPECT_EQ(flow->master_protocol, row.master);
        EXPECT_EQ(flow->confidence, QUON_CONFIDENCE_DPI);
        break;
    case Outcome::waits:
        EXPECT_NE(flow->app_protocol, row.dissector);
        EXPECT_FALSE(h.excluded(row.dissector));
        break;
    case Outcome::excludes:
        EXPECT_NE(flow->app_protocol, row.dissector);
        EXPECT_TRUE(h.excluded(row.dissector));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WebDissectors, testing::ValuesIn(rows),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- FastCGI ---------------------------------------------------------------

std::string record(uint8_t type, const std::string &content, uint8_t padding = 0) {
    std::string out = {1, static_cast<char>(type), 0, 1,
                       static_cast<char>(content.size() >> 8),
                       static_cast<char>(content.size() & 0xff), static_cast<char>(padding), 0};
    return out + content + std::string(padding, '\0');
}

std::string pair(const std::string &name, const std::string &value) {
    return std::string(1, static_cast<char>(name.size())) +
           std::string(1, static_cast<char>(value.size())) + name + value;
}

const std::string begin_request = record(1, "\x00\x01\x00\x00\x00\x00\x00\x00"s);
const std::string stdout_record = record(6, "Status: 200 OK\r\n\r\nhello");
const std::string user_agent = "curl/7.88.1 with a comment longer than the field";
const std::string params = pair("REQUEST_METHOD", "POST") + pair("HTTP_HOST", "App.Example") +
                           pair("HTTP_USER_AGENT", user_agent) +
                           pair("SCRIPT_URL", "/cgi-bin/status") +
                           pair("GATEWAY_INTERFACE", "CGI/1.1");

struct FastcgiRow {
    const char *name;
    std::vector<std::string> payloads; // all from the web server
    Outcome outcome;
    bool malformed = false;   // "Invalid FastCGI PARAMS header"
    bool params_kept = false; // method, user agent, URL and host name stored
};

const FastcgiRow fastcgi_rows[] = {
    {"exact_params", {record(4, params)}, Outcome::sets, false, true},
    // Servers pad to a multiple of 8: one to two bytes stop the walk short.
    {"params_one_padding_byte", {record(4, params, 1)}, Outcome::sets, true},
    {"params_odd_padding", {record(4, params, 5)}, Outcome::sets, true},
    // Zero padding walks as empty pairs, which never end exactly either.
    {"params_padding_of_empty_pairs", {record(4, params, 6)}, Outcome::sets, true},
    {"pair_past_the_end", {record(4, "\x0e\x50REQUEST_METHODPOST")}, Outcome::sets, true},
    {"one_byte_after_the_last_pair", {record(4, pair("A", "b") + "\x05")}, Outcome::sets, true},
    {"begin_request_waits", {begin_request, begin_request}, Outcome::waits},
    {"third_record_of_another_type", {begin_request, stdout_record, stdout_record}, Outcome::sets},
    {"params_read_by_the_callback",
     {begin_request, begin_request, begin_request, record(4, params)},
     Outcome::sets,
     false,
     true},
    // nginx writes a request's records in one segment: they are walked.
    {"two_records_in_one_payload", {begin_request + record(4, params)}, Outcome::sets, false, true},
    {"records_then_a_cut_one",
     {begin_request + record(4, params).substr(0, 12)},
     Outcome::excludes},
    {"records_then_a_byte", {begin_request + record(4, params) + "x"}, Outcome::excludes},
    {"version_2", {"\x02"s + begin_request.substr(1)}, Outcome::excludes},
    {"type_0", {record(0, "abcd")}, Outcome::excludes},
    {"type_12", {record(12, "abcd")}, Outcome::excludes},
    {"seven_bytes", {begin_request.substr(0, 7)}, Outcome::excludes},
};

class Fastcgi : public testing::TestWithParam<FastcgiRow> {};

TEST_P(Fastcgi, Records) {
    const FastcgiRow &row = GetParam();
    FlowHarness h(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 40000, 9000});
    for (const std::string &payload : row.payloads)
        h.send(Side::client, payload);
    const quon_flow *flow = h.flow();
    switch (row.outcome) {
    case Outcome::sets:
        EXPECT_EQ(flow->app_protocol, QUON_PROTO_FASTCGI);
        EXPECT_EQ(flow->master_protocol, 0);
        break;
    case Outcome::waits:
        EXPECT_EQ(flow->app_protocol, 0);
        EXPECT_FALSE(h.excluded(QUON_PROTO_FASTCGI));
        break;
    case Outcome::excludes:
        EXPECT_NE(flow->app_protocol, QUON_PROTO_FASTCGI);
        EXPECT_TRUE(h.excluded(QUON_PROTO_FASTCGI));
        break;
    }
    EXPECT_EQ(has_risk(flow, QUON_MALFORMED_PACKET), row.malformed);
    if (row.malformed) {
        EXPECT_EQ(risk_note(flow, QUON_MALFORMED_PACKET), "Invalid FastCGI PARAMS header");
    }
    const quon_fastcgi_metadata &fastcgi = flow->protocol_data.fastcgi;
    if (row.params_kept) {
        EXPECT_EQ(fastcgi.method, static_cast<uint32_t>(QUON_HTTP_METHOD_POST));
        EXPECT_EQ(std::string(fastcgi.user_agent), user_agent.substr(0, 31));
        EXPECT_EQ(std::string(fastcgi.url), "/cgi-bin/status");
        ASSERT_NE(flow->host_name, nullptr);
        EXPECT_EQ(std::string(flow->host_name), "app.example");
        EXPECT_FALSE(has_risk(flow, QUON_INVALID_CHARACTERS));
    } else {
        EXPECT_EQ(fastcgi.method, 0u);
        EXPECT_EQ(flow->host_name, nullptr);
    }
    if (row.outcome == Outcome::sets) {
        EXPECT_EQ(flow->extra_dissection, quon_search_fastcgi_again);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Fastcgi, testing::ValuesIn(fastcgi_rows),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Fastcgi, EmptyParamsRecordEndsTheCallback) {
    FlowHarness h(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 40000, 9000});
    h.send(Side::client, record(4, params));
    ASSERT_EQ(h.flow()->extra_dissection, quon_search_fastcgi_again);
    h.send(Side::client, record(4, ""));
    EXPECT_EQ(h.flow()->extra_dissection, nullptr);
    EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_FASTCGI);
}

TEST(Fastcgi, HostThatIsNoHostName) {
    FlowHarness h(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 40000, 9000});
    h.send(Side::client, record(4, pair("HTTP_HOST", "a$(reboot)") + pair("X", "")));
    EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_FASTCGI);
    EXPECT_EQ(risk_note(h.flow(), QUON_INVALID_CHARACTERS), "Invalid host a$(reboot)");
    EXPECT_EQ(risk_note(h.flow(), QUON_POSSIBLE_EXPLOIT), "Suspicious hostname: attack ?");
}

TEST(WebDissectors, HttpHandsNoBodyToAProtocolThatIsOff) {
    FlowHarness h;
    ASSERT_EQ(quon_set_config(h.module(), "JSON", "enable", "0"), 0);
    h.handshake(1000);
    for (const Packet &packet : post_with_body("application/json", R"({"user": "alice"})"))
        h.send(packet.side, packet.payload);
    EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_HTTP);
    EXPECT_EQ(h.flow()->master_protocol, 0);
}

TEST(WebDissectors, JsonOverIpv6Udp) {
    FlowHarness h(FlowEndpoints{17, "2001:db8::1", "2001:db8::2", 5000, 6000});
    h.send(Side::client, R"({"op": "lookup"})");
    h.send(Side::server, R"({"status": "ok"})");
    EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_JSON);
    EXPECT_TRUE(h.flow()->is_ipv6);
    EXPECT_EQ(h.flow()->packets_by_direction[0] + h.flow()->packets_by_direction[1], 2);
}

} // namespace
