// Flow export: key order and spelling of whole records, the keys a flow's
// state adds or leaves out, the block its classification selects, the host
// name, TLS-family and response-code helpers, the small writers, the plug-in
// hook, refusals, and read-back of the JSON and binary forms by independent
// readers.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/plugin.h"
#include "quon/core/quon.h"

#include "quon/lib/serializer_helpers.h"
#include "support/alloc_failure.h"
#include "support/command.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using zolt_test::Bytes;
using zolt_test::PacketBuilder;

namespace {

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using ModulePtr = std::unique_ptr<quon_module, ModuleDeleter>;

ModulePtr finalized_module() {
    ModulePtr module(quon_create_module(nullptr));
    if (!module || quon_finalize_initialization(module.get()) != 0)
        return nullptr;
    return module;
}

struct FlowDeleter {
    void operator()(quon_flow *flow) const { quon_dispose_flow(flow); }
};
using FlowPtr = std::unique_ptr<quon_flow, FlowDeleter>;

FlowPtr new_flow(uint8_t l4_protocol = IPPROTO_TCP) {
    FlowPtr flow(static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size())));
    flow->l4_protocol = l4_protocol;
    return flow;
}

quon_classification pair(uint16_t master, uint16_t app) {
    quon_classification classification{};
    classification.master = master;
    classification.app = app;
    return classification;
}

// What the host hands in beside the flow.
struct Endpoints {
    uint8_t ip_version = 4;
    uint8_t l4_protocol = IPPROTO_TCP;
    uint16_t vlan_id = 0;
    const char *source = "10.0.0.1";
    const char *destination = "10.0.0.2";
    uint16_t source_port = 40000;
    uint16_t destination_port = 443;
};

using serializer_test::Serializer;

int serialize(quon_module *module, quon_flow *flow, const Endpoints &at,
              const quon_classification &classification, quon_serializer *s) {
    uint32_t v4[2] = {};
    uint8_t v6[2][16] = {};
    const char *texts[2] = {at.source, at.destination};
    for (int side = 0; side < 2; side++) {
        if (at.ip_version == 4)
            EXPECT_EQ(inet_pton(AF_INET, texts[side], &v4[side]), 1) << texts[side];
        else
            EXPECT_EQ(inet_pton(AF_INET6, texts[side], v6[side]), 1) << texts[side];
    }
    return quon_serialize_flow(module, flow, at.ip_version, at.l4_protocol, at.vlan_id, v4[0],
                               v4[1], v6[0], v6[1], htons(at.source_port),
                               htons(at.destination_port), classification, s);
}

// One record in the given form, closed.
std::string record(quon_module *module, quon_flow *flow, const Endpoints &at,
                   const quon_classification &classification,
                   quon_serializer_format format = QUON_FORMAT_JSON) {
    Serializer s(format);
    EXPECT_EQ(serialize(module, flow, at, classification, &s.s), 0);
    EXPECT_EQ(quon_serializer_end_record(&s.s), 0);
    return s.text();
}

bool has_key(const std::string &json, const std::string &key) {
    return json.find("\"" + key + "\":") != std::string::npos;
}

// ---- Whole records --------------------------------------------------------

// A flow with every engine key set: the order and spelling of the keys are
// what hosts parse.
void fill_everything(quon_flow *flow) {
    flow->confidence = QUON_CONFIDENCE_DPI;
    flow->risk = 1ull << QUON_NUMERIC_IP_HOST;
    flow->host_name = quon_duplicate_string("printer.local");
    flow->l4.tcp.tcp_fingerprint = quon_duplicate_string("2_64_65535_abc");
    flow->l4.tcp.tcp_fingerprint_raw = quon_duplicate_string("2,4,8,1,3");
    flow->l4.tcp.tcp_mss = 1460;
    flow->l4.tcp.tcp_fastopen = 1;
    flow->flow_fingerprint = quon_duplicate_string("client-fp");
    flow->server_fingerprint = quon_duplicate_string("server-fp");
    flow->multimedia_flow_types = QUON_MEDIA_AUDIO | QUON_MEDIA_VIDEO;
}

TEST(FlowExportRecord, EveryKeyInOrder) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    fill_everything(flow.get());
    quon_classification classification = pair(QUON_PROTO_MDNS, QUON_PROTO_GOOGLE);
    classification.protocol_by_ip = QUON_PROTO_GOOGLE;
    classification.category = 5;
    classification.breed = 2;
    Endpoints at;
    at.vlan_id = 12;
    at.destination_port = 5353;

    EXPECT_EQ(record(module.get(), flow.get(), at, classification),
              "[{\"vlan_id\":12,\"src_ip\":\"10.0.0.1\",\"dest_ip\":\"10.0.0.2\","
              "\"src_port\":40000,\"dst_port\":5353,\"ip\":4,"
              "\"tcp_fingerprint\":\"2_64_65535_abc\",\"tcp_fingerprint_raw\":\"2,4,8,1,3\","
              "\"tcp_mss\":1460,\"tcp_fastopen\":1,"
              "\"quon_fingerprint\": {\"client\":\"client-fp\",\"server\":\"server-fp\"},"
              "\"proto\":\"TCP\",\"quon\": {"
              "\"flow_risk\": {\"12\": {\"risk\":\"HTTP\\/TLS\\/QUIC Numeric Hostname\\/SNI\","
              "\"severity\":\"Low\",\"risk_score\": {\"total\":10,\"client\":5,\"server\":5}}},"
              "\"confidence\": {\"6\":\"DPI\"},"
              "\"proto\":\"MDNS.Google\",\"proto_id\":\"8.126\",\"proto_by_ip\":\"Google\","
              "\"proto_by_ip_id\":126,\"encrypted\":0,\"breed\":\"Acceptable\","
              "\"category_id\":5,\"category\":\"Web\",\"hostname\":\"printer.local\","
              "\"domainame\":\"printer.local\",\"stream_content\":\"Audio, Video\","
              "\"mdns\": {}}}]");
}

TEST(FlowExportRecord, BareIpv6IcmpFlow) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow(IPPROTO_ICMPV6);
    flow->payload_entropy = 3.5f;
    Endpoints at;
    at.ip_version = 6;
    at.l4_protocol = IPPROTO_ICMPV6;
    at.source = "2001:db8:0:1:2:3:4:5";
    at.destination = "ff02::1";
    at.source_port = 0;
    at.destination_port = 0;

    EXPECT_EQ(record(module.get(), flow.get(), at, pair(0, QUON_PROTO_ICMP)),
              "[{\"src_ip\":\"2001:db8:0:1:2:3:4:5\",\"dest_ip\":\"ff02::1\",\"ip\":6,"
              "\"proto\":\"ICMPV6\",\"quon\": {\"proto\":\"ICMP\",\"proto_id\":\"81\","
              "\"proto_by_ip\":\"Unknown\",\"encrypted\":0,\"breed\":\"Unrated\","
              "\"category_id\":0,\"category\":\"Unspecified\",\"entropy\":3.500000}}]");
}

// ---- Keys a flow's state adds or leaves out -------------------------------

struct PresenceCase {
    const char *name;
    void (*setup)(quon_flow *flow, Endpoints &at, quon_classification &classification);
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST(FlowExportRecord, KeysFollowTheFlowsState) {
    const PresenceCase cases[] = {
        {"nothing known",
         [](quon_flow *, Endpoints &, quon_classification &) {},
         {"src_port", "dst_port", "proto_by_ip", "encrypted", "breed", "category"},
         {"vlan_id", "confidence", "proto_by_ip_id", "flow_risk", "hostname", "domainame",
          "stream_content", "tcp_fingerprint", "tcp_fingerprint_raw", "quon_fingerprint"}},
        {"port 0 on either side",
         [](quon_flow *, Endpoints &at, quon_classification &) {
             at.source_port = 0;
             at.destination_port = 0;
         },
         {"src_ip", "dest_ip"},
         {"src_port", "dst_port"}},
        {"raw TCP options only",
         [](quon_flow *flow, Endpoints &, quon_classification &) {
             flow->l4.tcp.tcp_fingerprint_raw = quon_duplicate_string("2,4");
         },
         {"tcp_fingerprint_raw"},
         {"tcp_fingerprint", "tcp_mss", "tcp_fastopen"}},
        {"server fingerprint only",
         [](quon_flow *flow, Endpoints &, quon_classification &) {
             flow->server_fingerprint = quon_duplicate_string("s");
         },
         {"quon_fingerprint", "server"},
         {"client"}},
        {"address guess",
         [](quon_flow *, Endpoints &, quon_classification &c) {
             c.protocol_by_ip = QUON_PROTO_GOOGLE;
         },
         {"proto_by_ip", "proto_by_ip_id"},
         {}},
        {"host name under a protocol without one",
         [](quon_flow *flow, Endpoints &, quon_classification &c) {
             flow->host_name = quon_duplicate_string("example.com");
             c = pair(0, QUON_PROTO_GOOGLE);
         },
         {},
         {"hostname", "domainame"}},
        {"host name under HTTP",
         [](quon_flow *flow, Endpoints &, quon_classification &c) {
             flow->host_name = quon_duplicate_string("example.com");
             c = pair(QUON_PROTO_HTTP, QUON_PROTO_GOOGLE);
         },
         {"hostname", "domainame"},
         {}},
        {"media types",
         [](quon_flow *flow, Endpoints &, quon_classification &) {
             flow->multimedia_flow_types = QUON_MEDIA_SCREEN_SHARING;
         },
         {"stream_content"},
         {}},
    };
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    for (const PresenceCase &c : cases) {
        SCOPED_TRACE(c.name);
        FlowPtr flow = new_flow();
        Endpoints at;
        quon_classification classification{};
        c.setup(flow.get(), at, classification);
        const std::string json = record(module.get(), flow.get(), at, classification);
        for (const std::string &key : c.present)
            EXPECT_TRUE(has_key(json, key)) << key << " in " << json;
        for (const std::string &key : c.absent)
            EXPECT_FALSE(has_key(json, key)) << key << " in " << json;
    }
}

// The TLS family exports the server name once the ClientHello was read,
// whichever of its forms the flow took; Munin exports the node's name.
TEST(FlowExportRecord, HostNameOfTheTlsFormsAndMunin) {
    const struct {
        uint16_t master, app;
        bool hello_seen;
        bool exported;
    } cases[] = {
        {0, QUON_PROTO_TLS, true, true},         {0, QUON_PROTO_QUIC, true, true},
        {0, QUON_PROTO_DTLS, true, true},        {0, QUON_PROTO_IMAPS, true, true},
        {0, QUON_PROTO_POPS, true, true},        {0, QUON_PROTO_SMTPS, true, true},
        {0, QUON_PROTO_FTPS, true, true},        {QUON_PROTO_SMTPS, QUON_PROTO_GOOGLE, true, true},
        {0, QUON_PROTO_IMAPS, false, false},     {0, QUON_PROTO_DTLS, false, false},
        {0, QUON_PROTO_MUNIN, false, true},      {0, QUON_PROTO_RDP, true, false},
    };
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.master) + "." + std::to_string(c.app));
        FlowPtr flow = new_flow();
        flow->host_name = quon_duplicate_string("mail.example.org");
        quon_tls_metadata *tls =
            quon_claim_protocol_record<quon_tls_metadata>(flow.get(), QUON_PROTOCOL_DATA_TLS);
        ASSERT_NE(tls, nullptr);
        if (c.hello_seen)
            tls->hello_flags |= quon_tls_client_hello_seen;
        const std::string json =
            record(module.get(), flow.get(), Endpoints{}, pair(c.master, c.app));
        EXPECT_EQ(json.find("\"hostname\":\"mail.example.org\"") != std::string::npos, c.exported)
            << json;
    }
}

// A UDP flow's transport area holds QUIC buffers, not fingerprint texts.
TEST(FlowExportRecord, NonTcpFlowsHaveNoTcpFingerprint) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow(IPPROTO_UDP);
    uint8_t crypto[4] = {};
    flow->l4.udp.quic_crypto_buffer = crypto;
    Endpoints at;
    at.l4_protocol = IPPROTO_UDP;
    const std::string json = record(module.get(), flow.get(), at, pair(0, 0));
    flow->l4.udp.quic_crypto_buffer = nullptr;
    EXPECT_FALSE(has_key(json, "tcp_fingerprint")) << json;
    EXPECT_FALSE(has_key(json, "tcp_fingerprint_raw")) << json;
    EXPECT_TRUE(json.find("\"proto\":\"UDP\"") != std::string::npos) << json;
}

// ---- The block of the flow's protocol -------------------------------------

TEST(FlowExportBlocks, MasterElseApplicationSelectsTheBlock) {
    const char *http_block = "\"http\": {\"url\":\"example.org\\/a\",\"code\":301,"
                             "\"content_type\":\"\",\"user_agent\":\"\",\"detected_os\":\"Linux\"}";
    const char *bittorrent_block = "\"bittorrent\": {\"hash\":"
                                   "\"000102030405060708090a0b0c0d0e0f10111213\"}";
    const struct {
        uint16_t master, app;
        std::string expected; // the text the block adds, "" for none
    } cases[] = {
        {0, QUON_PROTO_MDNS, "\"mdns\": {}"},
        {QUON_PROTO_MDNS, QUON_PROTO_GOOGLE, "\"mdns\": {}"},
        {QUON_PROTO_GOOGLE, QUON_PROTO_MDNS, ""},
        {0, QUON_PROTO_GOOGLE, ""},
        {0, QUON_PROTO_ICMP, "\"entropy\":7.250000"},
        {QUON_PROTO_SIP, 0, "\"sip\": {\"from\":\"<sip:a@x>\",\"to\":\"<sip:b@y>\"}"},
        {0, QUON_PROTO_SIP, "\"sip\": {\"from\":\"<sip:a@x>\",\"to\":\"<sip:b@y>\"}"},
        {0, QUON_PROTO_HTTP, http_block},
        {QUON_PROTO_HTTP, QUON_PROTO_GOOGLE, http_block},
        {QUON_PROTO_HTTP_PROXY, 0, http_block},
        {QUON_PROTO_GOOGLE, QUON_PROTO_HTTP, ""},
        {0, QUON_PROTO_RTSP, "\"rtsp\": {\"user_agent\":\"Lavf\\/59.27.100\"}"},
        {0, QUON_PROTO_BITTORRENT, bittorrent_block},
        // A tracker announce: the HTTP request and the hash it names.
        {QUON_PROTO_HTTP, QUON_PROTO_BITTORRENT,
         std::string(http_block) + "," + bittorrent_block},
    };
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.master) + "." + std::to_string(c.app));
        FlowPtr flow = new_flow();
        flow->payload_entropy = 7.25f;
        quon_sip_metadata &sip = flow->protocol_data.sip;
        flow->http.url = quon_duplicate_string("example.org/a");
        flow->http.response_code = 301;
        flow->http.detected_os = quon_duplicate_string("Linux");
        if (c.master == QUON_PROTO_SIP || c.app == QUON_PROTO_SIP) {
            flow->protocol_data_kind = QUON_PROTOCOL_DATA_SIP;
            sip.from = quon_duplicate_string("<sip:a@x>");
            sip.to = quon_duplicate_string("<sip:b@y>");
        }
        if (c.app == QUON_PROTO_RTSP)
            flow->http.user_agent = quon_duplicate_string("Lavf/59.27.100");
        if (c.app == QUON_PROTO_BITTORRENT) {
            flow->protocol_data_kind = QUON_PROTOCOL_DATA_BITTORRENT;
            for (uint8_t i = 0; i < 20; i++)
                flow->protocol_data.bittorrent.hash[i] = i;
        }
        const std::string json =
            record(module.get(), flow.get(), Endpoints{}, pair(c.master, c.app));
        const std::string tail = "\"category\":\"Unspecified\"";
        const size_t at = json.find(tail);
        ASSERT_NE(at, std::string::npos) << json;
        // The block follows the engine's keys and ends the "quon" block.
        const std::string expected = tail + (c.expected.empty() ? "" : ",") + c.expected + "}}]";
        EXPECT_EQ(json.substr(at), expected);
    }
}

TEST(FlowExportBlocks, IcmpWithoutEntropyAndSipWithoutTexts) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr icmp = new_flow(IPPROTO_ICMP);
    EXPECT_FALSE(has_key(record(module.get(), icmp.get(), Endpoints{}, pair(0, QUON_PROTO_ICMP)),
                         "entropy"));

    FlowPtr sip = new_flow(IPPROTO_UDP);
    sip->protocol_data_kind = QUON_PROTOCOL_DATA_SIP;
    sip->protocol_data.sip.to = quon_duplicate_string("");
    const std::string json = record(module.get(), sip.get(), Endpoints{}, pair(QUON_PROTO_SIP, 0));
    EXPECT_NE(json.find("\"sip\": {}"), std::string::npos) << json;
}

// ---- Plug-in keys ---------------------------------------------------------

void plugin_keys(quon_module *, quon_flow *flow, quon_serializer *serializer) {
    quon_serializer_put_u32(serializer, "plugin_packets", flow->packets);
}

TEST(FlowExportPlugin, HookWritesLastInsideTheQuonBlock) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    quon_plugin_descriptor descriptor{};
    descriptor.api_version = QUON_API_VERSION;
    descriptor.json_hook = plugin_keys;
    FlowPtr flow = new_flow();
    flow->packets = 9;
    flow->plugin = &descriptor;
    const std::string json =
        record(module.get(), flow.get(), Endpoints{}, pair(0, QUON_PROTO_MDNS));
    EXPECT_NE(json.find("\"mdns\": {},\"plugin_packets\":9}}]"), std::string::npos) << json;

    descriptor.json_hook = nullptr;
    const std::string without =
        record(module.get(), flow.get(), Endpoints{}, pair(0, QUON_PROTO_MDNS));
    EXPECT_NE(without.find("\"mdns\": {}}}]"), std::string::npos) << without;
    flow->plugin = nullptr;
}

// ---- Refusals ------------------------------------------------------------

TEST(FlowExportRefusals, NullFlowWritesNothing) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    Serializer s(QUON_FORMAT_JSON);
    const uint32_t used = quon_serializer_used(&s.s);
    EXPECT_EQ(quon_serialize_flow(module.get(), nullptr, 4, 6, 0, 0, 0, nullptr, nullptr, 0, 0,
                                  pair(0, QUON_PROTO_HTTP), &s.s),
              -1);
    EXPECT_EQ(quon_serialize_classification(module.get(), nullptr, &s.s, pair(0, QUON_PROTO_HTTP)),
              -1);
    EXPECT_EQ(quon_serializer_used(&s.s), used);
}

// A serializer that cannot grow makes the export fail, not claim success.
TEST(FlowExportRefusals, RefusedWriteFailsTheRecord) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    fill_everything(flow.get());
    Serializer s(QUON_FORMAT_JSON, 16);
    auto failure = zolt_test::AllocationFailure::after(0);
    EXPECT_EQ(serialize(module.get(), flow.get(), Endpoints{}, pair(QUON_PROTO_MDNS, 0), &s.s), -1);
}

// CSV has no blocks: the members become plain columns and the record is
// still written in full.
TEST(FlowExportRefusals, CsvFormIsNotAFailure) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    fill_everything(flow.get());
    Serializer s(QUON_FORMAT_CSV);
    EXPECT_EQ(serialize(module.get(), flow.get(), Endpoints{},
                        pair(QUON_PROTO_MDNS, QUON_PROTO_GOOGLE), &s.s),
              0);
    EXPECT_EQ(quon_serializer_end_record(&s.s), 0);
    const std::string row = s.text();
    EXPECT_EQ(row.rfind("10.0.0.1,10.0.0.2,40000,443,4,", 0), 0u) << row;
    EXPECT_NE(row.find(",TCP,DPI,MDNS.Google,8.126,"), std::string::npos) << row;
}

// ---- Helpers --------------------------------------------------------------

TEST(FlowExportHelpers, HostNameFollowsTheProtocol) {
    const struct {
        uint16_t master, app;
        bool has_name;
        bool expected;
    } cases[] = {
        {0, QUON_PROTO_HTTP, true, true},
        {QUON_PROTO_HTTP, QUON_PROTO_GOOGLE, true, true},
        {0, QUON_PROTO_GOOGLE, true, false},
        {QUON_PROTO_GOOGLE, QUON_PROTO_HTTP, true, true},
        {0, QUON_PROTO_STUN, true, true},
        {0, QUON_PROTO_TLS, true, false},
        {QUON_PROTO_QUIC, QUON_PROTO_GOOGLE, true, false},
        {QUON_PROTO_MDNS, 0, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.master) + "." + std::to_string(c.app));
        FlowPtr flow = new_flow();
        if (c.has_name)
            flow->host_name = quon_duplicate_string("h.example");
        const quon_classification classification = pair(c.master, c.app);
        const char *name = quon_flow_host_name(flow.get(), &classification);
        EXPECT_EQ(name, c.expected ? flow->host_name : nullptr);
    }
    EXPECT_EQ(quon_flow_host_name(nullptr, nullptr), nullptr);
}

// The protocol comes from the flow alone: its own transport and ports, never
// a packet view left over from another flow.
TEST(FlowExportHelpers, TlsFamilyFromTheFlowsTransportAndPorts) {
    const struct {
        uint8_t transport;
        uint16_t client_port, server_port;
        uint16_t master, app;
        uint16_t expected;
    } cases[] = {
        {IPPROTO_TCP, 50000, 587, 0, 0, QUON_PROTO_SMTPS},
        {IPPROTO_TCP, 50000, 465, 0, 0, QUON_PROTO_SMTPS},
        {IPPROTO_TCP, 993, 50000, 0, 0, QUON_PROTO_IMAPS},
        {IPPROTO_TCP, 50000, 995, 0, 0, QUON_PROTO_POPS},
        {IPPROTO_TCP, 50000, 443, 0, 0, QUON_PROTO_TLS},
        {IPPROTO_UDP, 50000, 443, 0, 0, QUON_PROTO_DTLS},
        {IPPROTO_UDP, 50000, 443, 0, QUON_PROTO_QUIC, QUON_PROTO_QUIC},
        {IPPROTO_TCP, 50000, 587, QUON_PROTO_TLS, QUON_PROTO_GOOGLE, QUON_PROTO_TLS},
    };
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    // A UDP packet view that must not be consulted.
    module->packet.udp_header = reinterpret_cast<const uint8_t *>("\0\0\0\0\0\0\0\0");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.client_port) + "->" + std::to_string(c.server_port));
        FlowPtr flow = new_flow(c.transport);
        flow->client_port = htons(c.client_port);
        flow->server_port = htons(c.server_port);
        flow->master_protocol = c.master;
        flow->app_protocol = c.app;
        EXPECT_EQ(quon_tls_family_protocol(module.get(), flow.get()), c.expected);
    }
    module->packet.udp_header = nullptr;
    EXPECT_EQ(quon_tls_family_protocol(module.get(), nullptr), 0);
}

TEST(FlowExportHelpers, ResponseCodeByApplication) {
    FlowPtr flow = new_flow();
    flow->http.response_code = 404;
    flow->app_protocol = QUON_PROTO_HTTP;
    EXPECT_EQ(quon_flow_response_code(flow.get()), 404);
    flow->app_protocol = QUON_PROTO_GOOGLE;
    flow->master_protocol = QUON_PROTO_HTTP;
    EXPECT_EQ(quon_flow_response_code(flow.get()), 0);
    EXPECT_EQ(quon_flow_response_code(nullptr), 0);
}

std::string inner_json(const std::function<void(quon_serializer *)> &write) {
    Serializer s(QUON_FORMAT_JSON_INNER);
    write(&s.s);
    return s.text();
}

TEST(FlowExportHelpers, SmallWriters) {
    EXPECT_EQ(inner_json([](quon_serializer *s) { EXPECT_EQ(quon_confidence_json(s, 0), 0); }), "");
    EXPECT_EQ(inner_json([](quon_serializer *s) { quon_confidence_json(s, 6); }),
              "\"confidence\": {\"6\":\"DPI\"}");
    EXPECT_EQ(inner_json([](quon_serializer *s) { quon_confidence_json(s, 12); }),
              "\"confidence\": {\"12\":\"\"}");

    const struct {
        const char *text;
        const char *expected;
    } lists[] = {
        {"curve25519-sha256,ext-info-c,diffie-hellman-group14-sha256",
         "\"client\": [\"curve25519-sha256\",\"diffie-hellman-group14-sha256\"]"},
        {"a,,b", "\"client\": [\"a\",\"\",\"b\"]"},
        {"ext-info-s", "\"client\": []"},
        {"a,b-ext-info-", "\"client\": [\"a\"]"},
    };
    for (const auto &c : lists)
        EXPECT_EQ(inner_json([&c](quon_serializer *s) {
                      EXPECT_EQ(quon_algorithm_list_json(s, c.text, "client"), 0);
                  }),
                  c.expected);
    EXPECT_EQ(inner_json([](quon_serializer *s) { quon_algorithm_list_json(s, nullptr, "c"); }),
              "");

    quon_address_port v4{};
    inet_pton(AF_INET, "192.0.2.7", v4.address.bytes);
    v4.port = 3478;
    quon_address_port v6{};
    inet_pton(AF_INET6, "2001:db8::7", v6.address.bytes);
    v6.port = 19302;
    v6.flags = 1;
    char text[64];
    EXPECT_STREQ(quon_address_port_text(&v4, text, sizeof(text)), "192.0.2.7:3478");
    EXPECT_STREQ(quon_address_port_text(&v6, text, sizeof(text)), "2001:db8::7:19302");
    EXPECT_STREQ(quon_address_port_text(&v6, text, 8), "2001:db");
}

// ---- Flows classified from packets, read back in both forms ---------------


// Classifies the packets in order, gives up as a host does at the end, and
// returns the flow.
FlowPtr classified(quon_module *module, const std::vector<Bytes> &packets,
                   quon_classification *result) {
    FlowPtr flow = new_flow(0);
    uint64_t time_ms = 1000;
    for (const Bytes &packet : packets)
        *result = quon_classify_packet(module, flow.get(), packet.data(),
                                       static_cast<uint16_t>(packet.size()), time_ms += 10,
                                       nullptr);
    // The host gives every flow up at its end, as the pcap probe does.
    *result = quon_give_up(module, flow.get());
    return flow;
}

bool executable(const char *path) { return access(path, X_OK) == 0; }

TEST(FlowExportReadBack, JsonAndBinaryFormsAgree) {
    if (!executable("/usr/bin/python3") || !executable("/usr/bin/jq"))
        GTEST_SKIP() << "needs /usr/bin/python3 and /usr/bin/jq";
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    const std::string directory = zolt_test::binary_dir() + "/flow_export_cases";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);

    auto write_both = [&](const std::string &name, quon_flow *flow, const Endpoints &at,
                          const quon_classification &classification) {
        for (auto [format, suffix] : {std::pair{QUON_FORMAT_JSON, ".json"},
                                      std::pair{QUON_FORMAT_TLV, ".tlv"}}) {
            std::ofstream(directory + "/" + name + suffix, std::ios::binary)
                << record(module.get(), flow, at, classification, format);
        }
    };

    FlowPtr everything = new_flow();
    fill_everything(everything.get());
    quon_classification classification = pair(QUON_PROTO_MDNS, QUON_PROTO_GOOGLE);
    classification.protocol_by_ip = QUON_PROTO_GOOGLE;
    Endpoints tagged;
    tagged.vlan_id = 7;
    write_both("hand_filled", everything.get(), tagged, classification);

    FlowPtr icmp = new_flow(IPPROTO_ICMP);
    icmp->payload_entropy = 1.25f;
    const Endpoints icmp_at{4, IPPROTO_ICMP, 0, "10.0.0.1", "10.0.0.2", 0, 0};
    write_both("icmp_entropy", icmp.get(), icmp_at, pair(0, QUON_PROTO_ICMP));

    // A one-way UDP flow: the end checks raise the unidirectional risk.
    std::vector<Bytes> one_way;
    for (int i = 0; i < 3; i++)
        one_way.push_back(
            PacketBuilder::ipv4("192.0.2.1", "198.51.100.2").udp(5000, 6000).payload("x").build());
    quon_classification udp_result{};
    FlowPtr udp = classified(module.get(), one_way, &udp_result);
    Endpoints udp_at{4, IPPROTO_UDP, 0, "192.0.2.1", "198.51.100.2", 5000, 6000};
    write_both("one_way_udp", udp.get(), udp_at, udp_result);
    EXPECT_TRUE(has_key(record(module.get(), udp.get(), udp_at, udp_result), "flow_risk"));

    // A refused TCP connection over IPv6.
    std::vector<Bytes> refused = {
        PacketBuilder::ipv6("2001:db8::1", "2001:db8::2").tcp(40000, 25)
            .flags(zolt_test::tcp_syn).build(),
        PacketBuilder::ipv6("2001:db8::2", "2001:db8::1").tcp(25, 40000)
            .flags(zolt_test::tcp_rst | zolt_test::tcp_ack).build(),
    };
    quon_classification tcp_result{};
    FlowPtr tcp = classified(module.get(), refused, &tcp_result);
    Endpoints tcp_at{6, IPPROTO_TCP, 0, "2001:db8::1", "2001:db8::2", 40000, 25};
    write_both("refused_ipv6_tcp", tcp.get(), tcp_at, tcp_result);

    // An HTTP exchange: the dissector's record becomes the "http" block.
    auto client = [] { return PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").tcp(40000, 80); };
    auto server = [] { return PacketBuilder::ipv4("10.0.0.2", "10.0.0.1").tcp(80, 40000); };
    const std::string request = "GET /index.html HTTP/1.1\r\nHost: www.example.org\r\n"
                                "User-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";
    const std::string response = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n"
                                 "Content-Length: 0\r\n\r\n";
    const auto request_length = static_cast<uint32_t>(request.size());
    std::vector<Bytes> exchange = {
        client().flags(zolt_test::tcp_syn).seq(100).build(),
        server().flags(zolt_test::tcp_syn | zolt_test::tcp_ack).seq(500).ack_number(101).build(),
        client().flags(zolt_test::tcp_ack).seq(101).ack_number(501).build(),
        client().flags(zolt_test::tcp_psh | zolt_test::tcp_ack).seq(101).ack_number(501)
            .payload(request).build(),
        server().flags(zolt_test::tcp_psh | zolt_test::tcp_ack).seq(501)
            .ack_number(101 + request_length).payload(response).build(),
    };
    quon_classification http_result{};
    FlowPtr http = classified(module.get(), exchange, &http_result);
    Endpoints http_at{4, IPPROTO_TCP, 0, "10.0.0.1", "10.0.0.2", 40000, 80};
    write_both("http_exchange", http.get(), http_at, http_result);
    const std::string http_json = record(module.get(), http.get(), http_at, http_result);
    EXPECT_NE(http_json.find("\"proto\":\"HTTP\",\"proto_id\":\"7\""), std::string::npos)
        << http_json;
    EXPECT_NE(http_json.find("\"hostname\":\"www.example.org\",\"domainame\":"
                             "\"www.example.org\",\"http\": {"
                             "\"url\":\"www.example.org\\/index.html\",\"code\":404,"
                             "\"content_type\":\"text\\/html\",\"user_agent\":\"curl\\/7.88.1\"}}}]"),
              std::string::npos)
        << http_json;
    EXPECT_EQ(quon_flow_response_code(http.get()), 404);

    const zolt_test::CommandResult check =
        zolt_test::run_command("/usr/bin/python3 " + zolt_test::source_dir() +
                               "/quon/core/flow_export_check.py " + directory + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("5 of 5 cases hold"), std::string::npos) << check.output;
}

} // namespace
