// The SYN fingerprint computed by packet parsing, its OS hint and scanner
// risks, and the fingerprint map with its loaders.

#include "quon/core/module.h"
#include "quon/core/packet.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using zolt_test::Bytes;
using zolt_test::PacketBuilder;
using zolt_test::tcp_ack;
using zolt_test::tcp_syn;

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
struct FlowDeleter {
    void operator()(quon_flow *flow) const { quon_dispose_flow(flow); }
};
using Module = std::unique_ptr<quon_module, ModuleDeleter>;
using Flow = std::unique_ptr<quon_flow, FlowDeleter>;

constexpr uint8_t tcp_ece = 0x40;
constexpr uint8_t tcp_cwr = 0x80;

Module finalized_module(const char *format = "0", const char *raw = "disable") {
    Module module(quon_create_module(nullptr));
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(quon_set_config(module.get(), nullptr, "metadata.tcp_fingerprint_format", format), 0);
    EXPECT_EQ(quon_set_config(module.get(), nullptr, "metadata.tcp_fingerprint_raw", raw), 0);
    EXPECT_EQ(quon_finalize_initialization(module.get()), 0);
    return module;
}

Flow parsed(quon_module *module, const Bytes &packet) {
    Flow flow(static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size())));
    EXPECT_EQ(quon_parse_packet(module, flow.get(), &flow->l4, 1000, packet.data(),
                                static_cast<uint16_t>(packet.size()), nullptr),
              0);
    return flow;
}

PacketBuilder syn(uint8_t ttl, uint16_t window, Bytes options, uint8_t extra_flags = 0) {
    auto builder = PacketBuilder::ipv4("10.0.0.1", "10.0.0.2");
    builder.ttl(ttl).tcp(40000, 443).flags(tcp_syn | extra_flags).window(window);
    builder.tcp_options(std::move(options));
    return builder;
}

std::string fingerprint_of(const quon_flow *flow) {
    return flow->l4.tcp.tcp_fingerprint ? flow->l4.tcp.tcp_fingerprint : "(none)";
}

bool has_risk(const quon_flow *flow, quon_risk risk) { return (flow->risk >> risk) & 1; }

// Option areas as scapy writes them for the usual SYN of each system
// (timestamp value 123, echo 0).
const Bytes linux_options = {0x02, 0x04, 0x05, 0xb4, 0x04, 0x02, 0x08, 0x0a, 0x00, 0x00,
                             0x00, 0x7b, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x03, 0x07};
const Bytes android_options = {0x02, 0x04, 0x05, 0xb4, 0x04, 0x02, 0x08, 0x0a, 0x00, 0x00,
                               0x00, 0x7b, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x03, 0x0a};
const Bytes windows_options = {0x02, 0x04, 0x05, 0xb4, 0x01, 0x03,
                               0x03, 0x08, 0x01, 0x01, 0x04, 0x02};
const Bytes macos_options = {0x02, 0x04, 0x05, 0xb4, 0x01, 0x03, 0x03, 0x06,
                             0x01, 0x01, 0x08, 0x0a, 0x00, 0x00, 0x00, 0x7b,
                             0x00, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00};
const Bytes freebsd_options = {0x02, 0x04, 0x05, 0xb4, 0x01, 0x03, 0x03, 0x06, 0x04, 0x02,
                               0x08, 0x0a, 0x00, 0x00, 0x00, 0x7b, 0x00, 0x00, 0x00, 0x00};

struct OsRow {
    const char *name;
    uint8_t ttl;
    uint16_t window;
    const Bytes *options;
    uint8_t extra_flags;
    const char *fingerprint;
    uint32_t os_hint;
};

TEST(TcpFingerprint, UsualSynOfEachSystemGetsItsBuiltInRow) {
    const OsRow rows[] = {
        {"linux", 64, 64240, &linux_options, 0, "2_64_64240_789c1d1f", 4},
        {"android", 64, 65535, &android_options, 0, "2_64_65535_58b6a464", 3},
        {"windows", 128, 64240, &windows_options, 0, "2_128_64240_47466ece", 1},
        {"windows", 128, 65535, &windows_options, 0, "2_128_65535_47466ece", 1},
        {"macos", 64, 65535, &macos_options, tcp_ece | tcp_cwr, "194_64_65535_e76f0f14", 2},
        {"freebsd", 64, 65535, &freebsd_options, 0, "2_64_65535_2b9b4c52", 5},
    };
    Module module = finalized_module();
    for (const OsRow &row : rows) {
        Flow flow = parsed(module.get(), syn(row.ttl, row.window, *row.options, row.extra_flags).build());
        EXPECT_EQ(fingerprint_of(flow.get()), row.fingerprint) << row.name;
        EXPECT_EQ(flow->l4.tcp.os_hint, row.os_hint) << row.name;
        EXPECT_EQ(flow->l4.tcp.tcp_mss, 1460) << row.name;
        EXPECT_EQ(flow->l4.tcp.tcp_fastopen, 0) << row.name;
        EXPECT_FALSE(has_risk(flow.get(), QUON_MALICIOUS_FINGERPRINT)) << row.name;
    }
}

TEST(TcpFingerprint, RawOptionTextAndFormatOne) {
    Module module = finalized_module("0", "enable");
    Flow flow = parsed(module.get(), syn(64, 64240, linux_options).build());
    ASSERT_NE(flow->l4.tcp.tcp_fingerprint_raw, nullptr);
    // MSS and timestamps without their values; window scale with its shift.
    EXPECT_STREQ(flow->l4.tcp.tcp_fingerprint_raw, "2,4,8,1,3:7");

    // Format 1 loads no built-in rows.
    Module format1 = finalized_module("1");
    EXPECT_EQ(quon_init_tcp_fingerprints(format1.get()), 1);
    flow = parsed(format1.get(), syn(64, 64240, linux_options).build());
    EXPECT_EQ(fingerprint_of(flow.get()), "64240:2-4-8-1-3:1460:7");
    EXPECT_EQ(flow->l4.tcp.os_hint, 0u);
    flow = parsed(format1.get(), syn(64, 1000, {0x04, 0x02, 0x01, 0x01}).build());
    EXPECT_EQ(fingerprint_of(flow.get()), "1000:4-1-1::");
}

TEST(TcpFingerprint, TtlClasses) {
    const struct {
        uint8_t ttl;
        const char *prefix;
    } rows[] = {{1, "2_32_"}, {32, "2_32_"}, {33, "2_64_"}, {57, "2_64_"}, {64, "2_64_"},
                {65, "2_128_"}, {128, "2_128_"}, {192, "2_192_"}, {200, "2_255_"}, {255, "2_255_"}};
    Module module = finalized_module();
    for (const auto &row : rows) {
        Flow flow = parsed(module.get(), syn(row.ttl, 512, windows_options).build());
        EXPECT_EQ(fingerprint_of(flow.get()).rfind(row.prefix, 0), 0u)
            << int(row.ttl) << " " << fingerprint_of(flow.get());
    }
    // The IPv6 hop limit counts the same.
    auto v6 = PacketBuilder::ipv6("2001:db8::1", "2001:db8::2");
    v6.ttl(57).tcp(40000, 443).flags(tcp_syn).window(512).tcp_options(windows_options);
    Flow flow = parsed(module.get(), v6.build());
    EXPECT_EQ(fingerprint_of(flow.get()), "2_64_512_47466ece");
}

// Option walks, in format 0 with the raw text on.
TEST(TcpFingerprint, OptionWalks) {
    const struct {
        const char *what;
        Bytes options;
        const char *raw; // NULL: no raw text
        uint16_t mss;
        uint8_t fastopen;
    } rows[] = {
        {"an option running past the area ends the walk", {0x03, 0x03, 0x07, 0x05, 0x0a, 0x01, 0x02, 0x03}, "3:7", 0, 0},
        {"a zero length ends the walk", {0x04, 0x02, 0x05, 0x00}, "4", 0, 0},
        {"a missing length byte ends the walk", {0x01, 0x01, 0x01, 0x05}, "1,1,1", 0, 0},
        {"MSS only from length 4", {0x02, 0x03, 0x05, 0x01}, "2,1", 0, 0},
        {"end of options is written and stops", {0x04, 0x02, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01}, "4,0", 0, 0},
        {"Fast Open without cookie, NOPs around it cut",
         {0x02, 0x04, 0x05, 0xb4, 0x01, 0x01, 0x22, 0x02, 0x01, 0x04, 0x02, 0x00}, "2,4,0", 1460, 1},
        {"Fast Open with cookie",
         {0x01, 0x22, 0x0a, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x04, 0x02, 0x01, 0x01}, "4,1,1", 0, 2},
        {"experimental Fast Open: the id alone is no cookie",
         {0x01, 0x01, 0xfe, 0x04, 0xf9, 0x89, 0x04, 0x02}, "4", 0, 1},
        {"experimental Fast Open with cookie",
         {0xfe, 0x08, 0xf9, 0x89, 1, 2, 3, 4}, nullptr, 0, 2},
        {"other experiments keep two value bytes", {0xfd, 0x06, 0x12, 0x34, 0x56, 0x78, 0x01, 0x00}, "253:18:52,1,0", 0, 0},
        {"MPTCP capable keeps two bytes", {0x1e, 0x04, 0x00, 0x81, 0x01, 0x01, 0x01, 0x00}, "30:0:129,1,1,1,0", 0, 0},
        {"MPTCP join keeps one", {0x1e, 0x04, 0x10, 0x81}, "30:16", 0, 0},
    };
    Module module = finalized_module("0", "enable");
    for (const auto &row : rows) {
        Flow flow = parsed(module.get(), syn(64, 29200, row.options).build());
        ASSERT_NE(flow->l4.tcp.tcp_fingerprint, nullptr) << row.what;
        if (row.raw)
            EXPECT_STREQ(flow->l4.tcp.tcp_fingerprint_raw, row.raw) << row.what;
        else
            EXPECT_EQ(flow->l4.tcp.tcp_fingerprint_raw, nullptr) << row.what;
        EXPECT_EQ(flow->l4.tcp.tcp_mss, row.mss) << row.what;
        EXPECT_EQ(flow->l4.tcp.tcp_fastopen, row.fastopen) << row.what;
    }
}

TEST(TcpFingerprint, ScannerShapes) {
    const struct {
        bool ipv6;
        const char *source;
        uint16_t window;
        Bytes options;
        const char *text; // NULL: no risk
    } rows[] = {
        {false, "198.51.100.7", 1024, {}, "Massive scanner detected (probably masscan)"},
        {false, "198.51.100.7", 65535, {}, "Massive scanner detected (probably zmap)"},
        {false, "198.51.100.7", 4096, {}, "Massive scanner detected"},
        {true, "2001:db8::7", 1024, {0x02, 0x04, 0x05, 0xb4}, "Unusual TCP fingerprint (scanner detected?)"},
        {false, "198.51.100.7", 1024, {0x02, 0x04, 0x05, 0xb4}, "Unusual TCP fingerprint (scanner detected?)"},
        {false, "10.1.2.3", 1024, {0x02, 0x04, 0x05, 0xb4}, nullptr},
        {false, "198.51.100.7", 1024, windows_options, nullptr},
    };
    Module module = finalized_module();
    for (const auto &row : rows) {
        auto builder = row.ipv6 ? PacketBuilder::ipv6(row.source, "2001:db8::2")
                                : PacketBuilder::ipv4(row.source, "192.0.2.2");
        builder.ttl(50).tcp(40000, 80).flags(tcp_syn).window(row.window).tcp_options(row.options);
        Flow flow = parsed(module.get(), builder.build());
        EXPECT_EQ(has_risk(flow.get(), QUON_MALICIOUS_FINGERPRINT), row.text != nullptr)
            << row.source << " " << row.window;
        if (row.text && flow->risk_note_count > 0) {
            EXPECT_STREQ(flow->risk_notes[0].text, row.text);
        }
    }
    // A SYN without options hashes an empty text.
    Flow flow = parsed(module.get(), syn(64, 65535, {}).build());
    EXPECT_EQ(fingerprint_of(flow.get()), "2_64_65535_00000000");
}

TEST(TcpFingerprint, OnlyClientSynsAndOncePerFlow) {
    Module module = finalized_module();
    Flow flow = parsed(module.get(), syn(64, 64240, linux_options, tcp_ack).build());
    EXPECT_EQ(flow->l4.tcp.tcp_fingerprint, nullptr);

    Module off(quon_create_module(nullptr));
    ASSERT_EQ(quon_set_config(off.get(), nullptr, "metadata.tcp_fingerprint", "disable"), 0);
    ASSERT_EQ(quon_finalize_initialization(off.get()), 0);
    flow = parsed(off.get(), syn(64, 64240, linux_options).build());
    EXPECT_EQ(flow->l4.tcp.tcp_fingerprint, nullptr);

    flow = parsed(module.get(), syn(64, 64240, linux_options).build());
    const Bytes again = syn(128, 8192, windows_options).build();
    EXPECT_EQ(quon_parse_packet(module.get(), flow.get(), &flow->l4, 1000, again.data(),
                                static_cast<uint16_t>(again.size()), nullptr),
              0);
    EXPECT_EQ(fingerprint_of(flow.get()), "2_64_64240_789c1d1f");
}

std::string scratch(const char *name) {
    return zolt_test::binary_dir() + "/tcp_fingerprint_" + name + "_" + std::to_string(getpid());
}

TEST(TcpFingerprintMap, AddLoadAndLookUp) {
    Module module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(quon_os_by_tcp_fingerprint(module.get(), "2_64_64240_789c1d1f"), 0u);
    EXPECT_EQ(quon_init_tcp_fingerprints(module.get()), 0);
    EXPECT_EQ(quon_os_by_tcp_fingerprint(module.get(), "2_64_64240_789c1d1f"), 4u);
    EXPECT_EQ(quon_add_tcp_fingerprint(module.get(), "2_64_64240_789c1d1f", 3), -1);
    EXPECT_EQ(quon_add_tcp_fingerprint(module.get(), "1_2_3_4", 3), 0);
    EXPECT_EQ(quon_os_by_tcp_fingerprint(module.get(), "1_2_3_4"), 3u);

    const std::string path = scratch("list");
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("# comment,1\n"
               "x\n"
               "a_b,5\r\n"
               "a_c,6\n"
               "a_d,0\n"
               "a_e\n"
               "a_f,-1\n"
               "1_2_3_4,2\n",
               file);
    std::fputs(std::string(200, 'z').append(",1\n").c_str(), file);
    std::fputs("a_g,1", file); // last line without a newline
    std::fclose(file);
    EXPECT_EQ(quon_load_tcp_fingerprints(module.get(), path.c_str()), 3);
    EXPECT_EQ(quon_os_by_tcp_fingerprint(module.get(), "a_b"), 5u);
    EXPECT_EQ(quon_os_by_tcp_fingerprint(module.get(), "a_c"), 0u);
    EXPECT_EQ(quon_os_by_tcp_fingerprint(module.get(), "a_g"), 1u);
    EXPECT_EQ(quon_os_by_tcp_fingerprint(module.get(), "1_2_3_4"), 3u);
    std::remove(path.c_str());

    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_load_tcp_fingerprints(module.get(), "/nonexistent/fp.txt"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unable to open file /nonexistent/fp.txt [No such file or directory]\n");
    EXPECT_EQ(quon_load_tcp_fingerprints(nullptr, path.c_str()), -1);
    EXPECT_EQ(quon_load_tcp_fingerprints_stream(module.get(), nullptr), -1);
}

TEST(TcpFingerprintMap, FinalizationResetsCounters) {
    Module module = finalized_module();
    quon_strmap_counters counters{1, 1};
    ASSERT_EQ(quon_module_map_stats(module.get(), 2, &counters), 0);
    EXPECT_EQ(counters.lookups, 0u);
    Flow flow = parsed(module.get(), syn(64, 64240, linux_options).build());
    ASSERT_EQ(quon_module_map_stats(module.get(), 2, &counters), 0);
    EXPECT_EQ(counters.lookups, 1u);
    EXPECT_EQ(counters.hits, 1u);
}

} // namespace
