// The "tls" block of the flow export on hand-filled flows: key order and
// spelling, the keys a flow's TLS state adds or leaves out, the block list
// and its split, the hello lists by name, the block table's choice of TLS
// and DTLS, refusals, and read-back of the JSON and binary forms.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "quon/core/tls_json.h"
#include "quon/protocols/tls.h"

#include "quon/lib/serializer_helpers.h"
#include "support/alloc_failure.h"
#include "support/command.h"
#include "support/paths.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using serializer_test::Serializer;

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using ModulePtr = std::unique_ptr<quon_module, ModuleDeleter>;

struct FlowDeleter {
    void operator()(quon_flow *flow) const { quon_dispose_flow(flow); }
};
using FlowPtr = std::unique_ptr<quon_flow, FlowDeleter>;

// A finalized module with the block list on (8 entries) unless said
// otherwise.
ModulePtr tls_module(int32_t max_blocks = 8, bool timing = false) {
    ModulePtr module(quon_create_module(nullptr));
    if (!module || quon_finalize_initialization(module.get()) != 0)
        return nullptr;
    module->config.tls_max_blocks_to_analyze = max_blocks;
    module->config.tls_blocks_show_timing = timing ? 1 : 0;
    return module;
}

// A TCP flow to port 443 classified TLS, whose handshake gave `version`.
FlowPtr tls_flow(uint16_t version) {
    FlowPtr flow(static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size())));
    flow->l4_protocol = IPPROTO_TCP;
    flow->client_port = htons(40000);
    flow->server_port = htons(443);
    flow->app_protocol = QUON_PROTO_TLS;
    quon_claim_protocol_record<quon_tls_metadata>(flow.get(), QUON_PROTOCOL_DATA_TLS);
    flow->protocol_data.tls->version = version;
    return flow;
}

void set_blocks(quon_flow *flow, std::initializer_list<quon_tls_block> blocks) {
    auto *array = static_cast<quon_tls_block *>(
        quon_allocate_zeroed(blocks.size(), sizeof(quon_tls_block)));
    std::copy(blocks.begin(), blocks.end(), array);
    flow->l4.tcp.tls_blocks = array;
    flow->tls_block_count = static_cast<uint16_t>(blocks.size());
}

void set_list(quon_tls_hello_list &list, std::initializer_list<uint16_t> values) {
    list.count = static_cast<uint16_t>(values.size());
    std::copy(values.begin(), values.end(), list.values);
}

quon_tls_client_hello_data &client_hello(quon_flow *flow) {
    quon_tls_metadata &tls = *flow->protocol_data.tls;
    if (!tls.client_hello_data)
        tls.client_hello_data =
            static_cast<uint8_t *>(quon_allocate_zeroed(1, sizeof(quon_tls_client_hello_data)));
    return *reinterpret_cast<quon_tls_client_hello_data *>(tls.client_hello_data);
}

quon_tls_server_hello_data &server_hello(quon_flow *flow) {
    quon_tls_metadata &tls = *flow->protocol_data.tls;
    if (!tls.server_hello_data)
        tls.server_hello_data =
            static_cast<uint8_t *>(quon_allocate_zeroed(1, sizeof(quon_tls_server_hello_data)));
    return *reinterpret_cast<quon_tls_server_hello_data *>(tls.server_hello_data);
}

// What quon_tls_json writes on its own, as bare JSON members.
std::string tls_json(quon_module *module, const quon_flow *flow,
                     quon_serializer_format format = QUON_FORMAT_JSON_INNER) {
    Serializer s(format);
    EXPECT_EQ(quon_tls_json(module, &s.s, flow), 0);
    return s.text();
}

// Every key the handshake can give, and both hellos' lists.
void fill_everything(quon_flow *flow) {
    quon_tls_metadata &tls = *flow->protocol_data.tls;
    tls.server_names = quon_duplicate_string("a.example,*.b.example");
    tls.not_before = 1700000000;
    tls.not_after = 1731536000;
    std::strcpy(tls.ja3s, "0123456789abcdef0123456789abcdef");
    std::strcpy(tls.ja4, "t13d1516h2_8daaf6152771_02713d6af862");
    std::strcpy(tls.tlsfp, "t13d1516h2_8daaf6152771_e5627efa2ab1_9f0a");
    tls.unsafe_cipher = 1;
    tls.cipher = 0x0005;
    tls.issuer_dn = quon_duplicate_string("CN=Issuer");
    tls.subject_dn = quon_duplicate_string("CN=Subject");
    tls.advertised_alpns = quon_duplicate_string("h2,http/1.1");
    tls.negotiated_alpn = quon_duplicate_string("h2");
    tls.tls_supported_versions = quon_duplicate_string("TLSv1.3,TLSv1.2");
    tls.hello_flags |= quon_tls_certificate_hashed;
    for (uint8_t i = 0; i < sizeof tls.certificate_sha1; i++)
        tls.certificate_sha1[i] = static_cast<uint8_t>(0xA0 + i);
    set_blocks(flow, {{4, 517, 1, 0}, {5, -122, 1, 31}, {1, -1, 1, 0}, {15, -53, 1, 2}});
    quon_tls_client_hello_data &client = client_hello(flow);
    set_list(client.ciphers, {0x1301, 0x0A0A});
    set_list(client.extensions, {0, 0xFF01});
    set_list(client.supported_groups, {0x001D, 0x0100});
    set_list(client.point_formats, {0, 1, 2, 3});
    set_list(client.signature_algorithms, {0x0403, 0x0804});
    set_list(client.key_share_groups, {0x001D});
    set_list(client.supported_versions, {0x0304, 0x0303});
    quon_tls_server_hello_data &server = server_hello(flow);
    set_list(server.ciphers, {0x1301});
    set_list(server.extensions, {43, 51});
    set_list(server.point_formats, {0});
    set_list(server.key_share_groups, {0x001D});
    server.selected_version = 0x0304;
}

// ---- Whole blocks ---------------------------------------------------------

TEST(TlsJson, EveryKeyInOrder) {
    ModulePtr module = tls_module();
    ASSERT_TRUE(module);
    FlowPtr flow = tls_flow(0x0304);
    fill_everything(flow.get());
    EXPECT_EQ(tls_json(module.get(), flow.get()),
              "\"tls\": {\"version\":\"TLSv1.3\",\"server_names\":\"a.example,*.b.example\","
              "\"notbefore\":\"2023-11-14 22:13:20\",\"notafter\":\"2024-11-13 22:13:20\","
              "\"ja3s\":\"0123456789abcdef0123456789abcdef\","
              "\"ja4\":\"t13d1516h2_8daaf6152771_02713d6af862\","
              "\"tlsfp\":\"t13d1516h2_8daaf6152771_e5627efa2ab1_9f0a\",\"unsafe_cipher\":1,"
              "\"cipher\":\"TLS_RSA_WITH_RC4_128_SHA\",\"issuerDN\":\"CN=Issuer\","
              "\"subjectDN\":\"CN=Subject\",\"advertised_alpns\":\"h2,http\\/1.1\","
              "\"negotiated_alpn\":\"h2\",\"tls_supported_versions\":\"TLSv1.3,TLSv1.2\","
              "\"fingerprint\":\"A0:A1:A2:A3:A4:A5:A6:A7:A8:A9:AA:AB:AC:AD:AE:AF:B0:B1:B2:B3\","
              "\"tls_blocks\": [\"22:1=517,22:2=-122,20=-1,23=-53\"],"
              "\"client_data\": {"
              "\"ciphers\": [\"TLS_AES_128_GCM_SHA256\",\"TLS_CIPHER_GREASE_RESERVED_0\"],"
              "\"tls_extensions\": [\"server_name\",\"renegotiation_info\"],"
              "\"supported_groups\": [\"x25519\",\"ffdhe2048\"],"
              "\"elliptic_curve_point_format\": [\"uncompressed\",\"ansiX962_compressed_prime\","
              "\"ansiX962_compressed_char2\",\"0X0003\"],"
              "\"signature_algorithms\": [\"ecdsa_sha256\",\"rsa_pss_sha256\"],"
              "\"key_share_groups\": [\"x25519\"],\"key_share_group_ids\": [29],"
              "\"supported_versions\": [\"TLS 1.3\",\"TLS 1.2\"]},"
              "\"server_data\": {\"ciphers\": [\"TLS_AES_128_GCM_SHA256\"],"
              "\"tls_extensions\": [\"supported_versions\",\"key_share\"],"
              "\"elliptic_curve_point_format\": [\"uncompressed\"],"
              "\"key_share_groups\": [\"x25519\"],\"key_share_group_ids\": [29]}}");
}

// The cases of a handshake's state, each with the exact block it gives
// ("" for none).
TEST(TlsJson, FlowStateCases) {
    const struct {
        const char *name;
        uint16_t version;
        std::function<void(quon_flow *)> setup;
        const char *expected;
    } cases[] = {
        {"version alone", 0x0303, [](quon_flow *) {},
         "\"tls\": {\"version\":\"TLSv1.2\",\"ja4\":\"\",\"tlsfp\":\"\",\"unsafe_cipher\":0}"},
        {"no version", 0, [](quon_flow *) {}, ""},
        {"unknown version", 0x0305,
         [](quon_flow *flow) { flow->protocol_data.tls->cipher = 0x1301; }, ""},
        {"GREASE names a version", 0x3A3A, [](quon_flow *) {},
         "\"tls\": {\"version\":\"GREASE\",\"ja4\":\"\",\"tlsfp\":\"\",\"unsafe_cipher\":0}"},
        {"DTLS version and unnamed suite", 0xFEFD,
         [](quon_flow *flow) { flow->protocol_data.tls->cipher = 0x1306; },
         "\"tls\": {\"version\":\"DTLSv1.2\",\"ja4\":\"\",\"tlsfp\":\"\",\"unsafe_cipher\":0,"
         "\"cipher\":\"0X1306\"}"},
        {"hash with a leading zero byte", 0x0303,
         [](quon_flow *flow) {
             quon_tls_metadata &tls = *flow->protocol_data.tls;
             tls.hello_flags |= quon_tls_certificate_hashed;
             tls.certificate_sha1[19] = 0x0F;
         },
         "\"tls\": {\"version\":\"TLSv1.2\",\"ja4\":\"\",\"tlsfp\":\"\",\"unsafe_cipher\":0,"
         "\"fingerprint\":\"00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:0F\"}"},
        {"hash kept but not flagged", 0x0303,
         [](quon_flow *flow) { flow->protocol_data.tls->certificate_sha1[0] = 1; },
         "\"tls\": {\"version\":\"TLSv1.2\",\"ja4\":\"\",\"tlsfp\":\"\",\"unsafe_cipher\":0}"},
        {"one date only", 0x0303, [](quon_flow *flow) { flow->protocol_data.tls->not_after = 1; },
         "\"tls\": {\"version\":\"TLSv1.2\",\"notafter\":\"1970-01-01 00:00:01\",\"ja4\":\"\","
         "\"tlsfp\":\"\",\"unsafe_cipher\":0}"},
        {"latest date", 0x0303,
         [](quon_flow *flow) { flow->protocol_data.tls->not_before = UINT32_MAX; },
         "\"tls\": {\"version\":\"TLSv1.2\",\"notbefore\":\"2106-02-07 06:28:15\",\"ja4\":\"\","
         "\"tlsfp\":\"\",\"unsafe_cipher\":0}"},
        {"empty texts are written", 0x0303,
         [](quon_flow *flow) {
             flow->protocol_data.tls->negotiated_alpn = quon_duplicate_string("");
         },
         "\"tls\": {\"version\":\"TLSv1.2\",\"ja4\":\"\",\"tlsfp\":\"\",\"unsafe_cipher\":0,"
         "\"negotiated_alpn\":\"\"}"},
        {"hello without key share", 0x0304,
         [](quon_flow *flow) {
             set_list(client_hello(flow).ciphers, {0x1302});
             set_list(server_hello(flow).extensions, {43});
         },
         "\"tls\": {\"version\":\"TLSv1.3\",\"ja4\":\"\",\"tlsfp\":\"\",\"unsafe_cipher\":0,"
         "\"client_data\": {\"ciphers\": [\"TLS_AES_256_GCM_SHA384\"]},"
         "\"server_data\": {\"tls_extensions\": [\"supported_versions\"]}}"},
        {"post-quantum and classic key shares", 0x0304,
         [](quon_flow *flow) {
             set_list(client_hello(flow).key_share_groups, {0x11EC, 0x001D});
         },
         "\"tls\": {\"version\":\"TLSv1.3\",\"ja4\":\"\",\"tlsfp\":\"\",\"unsafe_cipher\":0,"
         "\"client_data\": {\"key_share_groups\": [\"X25519MLKEM768\",\"x25519\"],"
         "\"key_share_group_ids\": [4588,29]}}"},
        {"empty hello lists", 0x0304, [](quon_flow *flow) { client_hello(flow); },
         "\"tls\": {\"version\":\"TLSv1.3\",\"ja4\":\"\",\"tlsfp\":\"\",\"unsafe_cipher\":0,"
         "\"client_data\": {}}"},
        {"no TLS metadata", 0x0303, [](quon_flow *flow) { quon_release_flow_data(flow); }, ""},
    };
    ModulePtr module = tls_module();
    ASSERT_TRUE(module);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FlowPtr flow = tls_flow(c.version);
        c.setup(flow.get());
        EXPECT_EQ(tls_json(module.get(), flow.get()), c.expected);
    }
}

// ---- The block list -------------------------------------------------------

TEST(TlsJsonBlocks, WhenTheListIsWritten) {
    const struct {
        const char *name;
        int32_t max_blocks;
        uint8_t transport;
        uint16_t master, app, server_port;
        bool listed;
    } cases[] = {
        {"TLS flow", 8, IPPROTO_TCP, 0, QUON_PROTO_TLS, 443, true},
        {"TLS under an application", 8, IPPROTO_TCP, QUON_PROTO_TLS, QUON_PROTO_GOOGLE, 443, true},
        {"blocks not asked for", 0, IPPROTO_TCP, 0, QUON_PROTO_TLS, 443, false},
        {"IMAPS flow", 8, IPPROTO_TCP, 0, QUON_PROTO_IMAPS, 993, false},
        {"unclassified mail submission", 8, IPPROTO_TCP, 0, 0, 587, false},
        {"DTLS flow", 8, IPPROTO_UDP, 0, QUON_PROTO_DTLS, 443, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModulePtr module = tls_module(c.max_blocks);
        ASSERT_TRUE(module);
        FlowPtr flow = tls_flow(0x0303);
        flow->master_protocol = c.master;
        flow->app_protocol = c.app;
        flow->server_port = htons(c.server_port);
        if (c.transport == IPPROTO_TCP) {
            set_blocks(flow.get(), {{4, 200, 1, 0}});
        } else {
            // A UDP flow's transport area is not the TCP one: nothing there
            // may be read as blocks.
            flow->l4_protocol = c.transport;
            flow->tls_block_count = 1;
        }
        const std::string json = tls_json(module.get(), flow.get());
        EXPECT_EQ(json.find("\"tls_blocks\": [\"22:1=200\"]") != std::string::npos, c.listed)
            << json;
        EXPECT_EQ(json.find("tls_blocks") != std::string::npos, c.listed) << json;
    }
}

// Inner JSON of quon_tls_details_json alone.
std::string details(quon_module *module, const quon_flow *flow) {
    Serializer s(QUON_FORMAT_JSON_INNER);
    EXPECT_EQ(quon_tls_details_json(module, &s.s, flow), 0);
    return s.text();
}

TEST(TlsJsonBlocks, TextsTimingAndBreaks) {
    ModulePtr timed = tls_module(8, true);
    ASSERT_TRUE(timed);
    FlowPtr flow = tls_flow(0x0303);
    // Lengths at the ends of their range; a gap at its clamp; an unknown
    // code.
    set_blocks(flow.get(), {{4, 517, 1, 0}, {5, -32768, 1, 65535}, {0, 32767, 1, 7}});
    EXPECT_EQ(details(timed.get(), flow.get()),
              "\"tls_blocks\": [\"22:1=517@0,22:2=-32768@65535,0=32767@7\"]");

    // A block without bit 0 ends the text before it; an empty text is not
    // written.
    ModulePtr module = tls_module(8);
    ASSERT_TRUE(module);
    FlowPtr broken = tls_flow(0x0303);
    set_blocks(broken.get(), {{4, 1, 0, 0}, {5, -2, 1, 0}, {15, 3, 0, 0}, {15, -4, 0, 0}});
    EXPECT_EQ(details(module.get(), broken.get()),
              "\"tls_blocks\": [\"22:1=1,22:2=-2\",\"23=3\",\"23=-4\"]");

    // The count never runs past the entries the module allots.
    ModulePtr small = tls_module(2);
    ASSERT_TRUE(small);
    FlowPtr counted = tls_flow(0x0303);
    set_blocks(counted.get(), {{4, 1, 1, 0}, {5, -2, 1, 0}, {15, 3, 1, 0}});
    EXPECT_EQ(details(small.get(), counted.get()), "\"tls_blocks\": [\"22:1=1,22:2=-2\"]");
}

// 256 blocks, up to 19 characters each, pass 255 characters many times: each
// full text is one item, no block is cut or lost, and items join back to the
// whole sequence.
TEST(TlsJsonBlocks, LongListsSplitIntoWholeItems) {
    for (const bool timing : {false, true}) {
        SCOPED_TRACE(timing ? "with timing" : "without timing");
        ModulePtr module = tls_module(256, timing);
        ASSERT_TRUE(module);
        FlowPtr flow = tls_flow(0x0303);
        auto *array =
            static_cast<quon_tls_block *>(quon_allocate_zeroed(256, sizeof(quon_tls_block)));
        std::string whole;
        for (int i = 0; i < 256; i++) {
            array[i] = {static_cast<uint8_t>(i % 17), static_cast<int16_t>(i % 2 ? -16384 - i : i),
                        1, static_cast<uint16_t>(i * 251)};
            char piece[32];
            std::snprintf(piece, sizeof piece, timing ? "%s%s=%d@%u" : "%s%s=%d", i ? "," : "",
                          quon_tls_block_name(array[i].code, 1), array[i].length, array[i].gap);
            whole += piece;
        }
        flow->l4.tcp.tls_blocks = array;
        flow->tls_block_count = 256;

        Serializer s(QUON_FORMAT_JSON_INNER);
        ASSERT_EQ(quon_tls_details_json(module.get(), &s.s, flow.get()), 0);
        const std::string json = s.text();
        const std::string head = "\"tls_blocks\": [\"";
        ASSERT_EQ(json.rfind(head, 0), 0u) << json;
        ASSERT_EQ(json.substr(json.size() - 2), "\"]");
        const std::string body = json.substr(head.size(), json.size() - head.size() - 2);
        std::vector<std::string> items;
        for (size_t start = 0;;) {
            const size_t end = body.find("\",\"", start);
            items.push_back(body.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 3;
        }
        ASSERT_GT(items.size(), 10u);
        std::string joined;
        for (const std::string &item : items) {
            EXPECT_LE(item.size(), 255u);
            EXPECT_NE(item.front(), ',');
            EXPECT_NE(item.back(), ',');
            joined += (joined.empty() ? "" : ",") + item;
        }
        EXPECT_EQ(joined, whole);
        // Every item but the last was full: the next block would not fit.
        for (size_t i = 0; i + 1 < items.size(); i++)
            EXPECT_GT(items[i].size() + 1 + items[i + 1].substr(0, items[i + 1].find(',')).size(),
                      255u)
                << i;
    }
}

// ---- The block table -------------------------------------------------------

quon_classification pair(uint16_t master, uint16_t app) {
    quon_classification classification{};
    classification.master = master;
    classification.app = app;
    return classification;
}

int serialize(quon_module *module, quon_flow *flow, const quon_classification &classification,
              quon_serializer *s) {
    const uint32_t client = htonl(0x0A000001);
    const uint32_t server = htonl(0x0A000002);
    return quon_serialize_flow(module, flow, 4, flow->l4_protocol, 0, client, server, nullptr,
                               nullptr, htons(40000), htons(443), classification, s);
}

std::string record(quon_module *module, quon_flow *flow, const quon_classification &classification,
                   quon_serializer_format format = QUON_FORMAT_JSON) {
    Serializer s(format);
    EXPECT_EQ(serialize(module, flow, classification, &s.s), 0);
    EXPECT_EQ(quon_serializer_end_record(&s.s), 0);
    return s.text();
}

TEST(TlsJsonExport, MasterElseApplicationSelectsTheBlock) {
    const char *block = ",\"tls\": {\"version\":\"TLSv1.2\",\"ja4\":\"\",\"tlsfp\":\"\","
                        "\"unsafe_cipher\":0}}}]";
    const struct {
        uint16_t master, app;
        bool has_block;
    } cases[] = {
        {0, QUON_PROTO_TLS, true},
        {QUON_PROTO_TLS, QUON_PROTO_GOOGLE, true},
        {0, QUON_PROTO_DTLS, true},
        {QUON_PROTO_DTLS, QUON_PROTO_GOOGLE, true},
        {QUON_PROTO_GOOGLE, QUON_PROTO_TLS, false},
        {0, QUON_PROTO_IMAPS, false},
        {0, QUON_PROTO_GOOGLE, false},
    };
    ModulePtr module = tls_module();
    ASSERT_TRUE(module);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.master) + "." + std::to_string(c.app));
        FlowPtr flow = tls_flow(0x0303);
        const std::string json = record(module.get(), flow.get(), pair(c.master, c.app));
        const bool ends_with_block =
            json.size() > std::strlen(block) &&
            json.compare(json.size() - std::strlen(block), std::string::npos, block) == 0;
        EXPECT_EQ(ends_with_block, c.has_block) << json;
        EXPECT_EQ(json.find("\"tls\":") != std::string::npos, c.has_block) << json;
    }
}

// A refused write inside the block fails the whole record.
TEST(TlsJsonExport, RefusedWriteInsideTheBlockFailsTheRecord) {
    ModulePtr module = tls_module();
    ASSERT_TRUE(module);
    FlowPtr flow = tls_flow(0x0303);
    // Far more than the serializer's first buffer holds, so writing it must
    // grow the buffer.
    const std::string names(8000, 'n');
    flow->protocol_data.tls->server_names = quon_duplicate_string(names.c_str());
    {
        Serializer s(QUON_FORMAT_JSON, 2048);
        EXPECT_EQ(serialize(module.get(), flow.get(), pair(0, QUON_PROTO_TLS), &s.s), 0);
    }
    {
        Serializer s(QUON_FORMAT_JSON, 2048);
        auto failure = zolt_test::AllocationFailure::at_least(4096);
        EXPECT_EQ(serialize(module.get(), flow.get(), pair(0, QUON_PROTO_TLS), &s.s), -1);
        EXPECT_GT(failure.refused(), 0u);
    }
    {
        // The same refusal met in a list of the details.
        FlowPtr listed = tls_flow(0x0303);
        quon_tls_client_hello_data &client = client_hello(listed.get());
        for (uint16_t i = 0; i < quon_tls_hello_list_capacity; i++)
            client.ciphers.values[i] = static_cast<uint16_t>(0xC001 + i % 0xB0);
        client.ciphers.count = quon_tls_hello_list_capacity;
        Serializer s(QUON_FORMAT_JSON_INNER, 256);
        auto failure = zolt_test::AllocationFailure::at_least(1024);
        EXPECT_EQ(quon_tls_details_json(module.get(), &s.s, listed.get()), -1);
        EXPECT_EQ(quon_tls_json(module.get(), &s.s, listed.get()), -1);
    }
    Serializer s(QUON_FORMAT_JSON);
    EXPECT_EQ(quon_tls_json(nullptr, &s.s, flow.get()), -1);
    EXPECT_EQ(quon_tls_json(module.get(), nullptr, flow.get()), -1);
    EXPECT_EQ(quon_tls_json(module.get(), &s.s, nullptr), -1);
}

// CSV has no blocks or lists: their members become plain columns and the
// record is still whole.
TEST(TlsJsonExport, CsvFormIsNotAFailure) {
    ModulePtr module = tls_module();
    ASSERT_TRUE(module);
    FlowPtr flow = tls_flow(0x0304);
    fill_everything(flow.get());
    const std::string row = record(module.get(), flow.get(), pair(0, QUON_PROTO_TLS),
                                   QUON_FORMAT_CSV);
    EXPECT_NE(row.find(",TLSv1.3,a.example,*.b.example,2023-11-14 22:13:20,"), std::string::npos)
        << row;
    EXPECT_NE(row.find(",22:1=517,22:2=-122,20=-1,23=-53,TLS_AES_128_GCM_SHA256,"),
              std::string::npos)
        << row;
}

// The JSON form parses with Python's json module (no duplicate keys) and
// with jq to the same value, and the binary form, read by the serializer
// tests' decoder, holds the same items in the same order.
TEST(TlsJsonExport, JsonAndBinaryFormsAgree) {
    if (!serializer_test::executable("/usr/bin/python3") ||
        !serializer_test::executable("/usr/bin/jq"))
        GTEST_SKIP() << "needs /usr/bin/python3 and /usr/bin/jq";
    const std::string directory = serializer_test::case_directory("tls_json_cases");
    ModulePtr module = tls_module(8, true);
    ASSERT_TRUE(module);
    FlowPtr everything = tls_flow(0x0304);
    fill_everything(everything.get());
    FlowPtr bare = tls_flow(0x0303);
    FlowPtr dtls = tls_flow(0xFEFD);
    dtls->l4_protocol = IPPROTO_UDP;
    set_list(client_hello(dtls.get()).key_share_groups, {0x11EC, 0x001D});
    const struct {
        const char *name;
        quon_flow *flow;
        quon_classification classification;
    } cases[] = {
        {"tls_everything", everything.get(), pair(QUON_PROTO_TLS, QUON_PROTO_GOOGLE)},
        {"tls_bare", bare.get(), pair(0, QUON_PROTO_TLS)},
        {"dtls_key_shares", dtls.get(), pair(0, QUON_PROTO_DTLS)},
    };
    for (const auto &c : cases)
        for (auto [format, suffix] : {std::pair{QUON_FORMAT_JSON, ".json"},
                                      std::pair{QUON_FORMAT_TLV, ".tlv"}})
            serializer_test::write_file(directory + "/" + c.name + suffix,
                                        record(module.get(), c.flow, c.classification, format));

    const zolt_test::CommandResult check =
        zolt_test::run_command("/usr/bin/python3 " + zolt_test::source_dir() +
                               "/quon/core/flow_export_check.py " + directory + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("3 of 3 cases hold"), std::string::npos) << check.output;
}

} // namespace
