// The TLS record layer and its decisions: block codes and their text form,
// the block distance, the server endpoint key, the decision tree as a
// table, the in-order reassembly, and crafted connections through packet
// processing (split hellos, early segments, alerts, timing, STARTTLS, JA4
// rules).

#include "tls_flow.h"

#include "quon/core/flow.h"
#include "quon/core/rule_files.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace {

using zolt_test::Bytes;
using zolt_test::Side;
using zolt_test::TlsFlow;
using zolt_test::tls_message;
using zolt_test::tls_record;

// ---- block codes -------------------------------------------------------------

TEST(TlsBlocks, IndexOfEveryRecordAndMessageType) {
    struct Row {
        uint8_t content, handshake, code;
    };
    const Row rows[] = {
        {20, 0, 1},   {20, 1, 1},   {21, 0, 2},   {22, 0, 3},   {22, 1, 4},  {22, 2, 5},
        {22, 3, 0},   {22, 4, 6},   {22, 8, 7},   {22, 11, 8},  {22, 12, 9}, {22, 13, 10},
        {22, 14, 11}, {22, 15, 12}, {22, 16, 13}, {22, 20, 14}, {22, 21, 0}, {22, 255, 0},
        {23, 0, 15},  {24, 0, 16},  {25, 0, 0},   {26, 0, 0},   {19, 0, 0},  {0, 0, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(quon_tls_block_index(row.content, row.handshake), row.code)
            << int(row.content) << "/" << int(row.handshake);
}

std::vector<quon_tls_block> numbered_blocks(uint32_t count) {
    std::vector<quon_tls_block> blocks(count);
    for (uint32_t i = 0; i < count; i++)
        blocks[i] = {static_cast<uint8_t>(i % 17), static_cast<int16_t>(i % 2 ? -int(i) : int(i) * 100),
                     1, 0};
    return blocks;
}

struct CodecRow {
    const char *name;
    std::string text;
    uint32_t count; // 0: refused
};

TEST(TlsBlocks, DecodeTable) {
    const CodecRow rows[] = {
        {"one block", "0400c8", 1},
        {"flag and negative length", "84ff38", 1},
        {"upper case digits", "8FFFFF", 1},
        {"255 blocks, 767 bytes", std::string(765 * 2, '0') + "000000", 0},
        {"766 bytes", std::string(766 * 2, '0'), 0},
        {"765 bytes", std::string(765 * 2, '0'), 255},
        {"768 bytes", std::string(768 * 2, '0'), 0},
        {"four bytes", "01020304", 0},
        {"five bytes", "0102030405", 0},
        {"odd digit count", "0400c", 0},
        {"not hex", "04zzc8", 0},
        {"empty", "", 0},
    };
    for (const CodecRow &row : rows) {
        uint32_t count = 99;
        quon_tls_block *blocks = quon_decode_tls_blocks(row.text.c_str(), row.text.size(), &count);
        EXPECT_EQ(count, row.count) << row.name;
        EXPECT_EQ(blocks != nullptr, row.count != 0) << row.name;
        quon_release_memory(blocks);
    }
}

TEST(TlsBlocks, DecodedFieldsFollowTheByteLayout) {
    uint32_t count = 0;
    quon_tls_block *blocks = quon_decode_tls_blocks("8400c80f0012", 12, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(blocks[0].code, 4);
    EXPECT_EQ(blocks[0].flags, 1);
    EXPECT_EQ(blocks[0].length, 200);
    EXPECT_EQ(blocks[0].gap, 0);
    EXPECT_EQ(blocks[1].code, 15);
    EXPECT_EQ(blocks[1].flags, 0);
    EXPECT_EQ(blocks[1].length, 18);
    quon_release_memory(blocks);
}

TEST(TlsBlocks, EncodeRoundTripsUpTo170Blocks) {
    for (const uint32_t count : {1u, 2u, 169u, 170u}) {
        const auto blocks = numbered_blocks(count);
        char *text = quon_encode_tls_blocks(blocks.data(), count);
        ASSERT_NE(text, nullptr) << count;
        EXPECT_EQ(std::strlen(text), 6u * count);
        uint32_t decoded_count = 0;
        quon_tls_block *decoded = quon_decode_tls_blocks(text, std::strlen(text), &decoded_count);
        ASSERT_EQ(decoded_count, count);
        for (uint32_t i = 0; i < count; i++) {
            EXPECT_EQ(decoded[i].code, blocks[i].code);
            EXPECT_EQ(decoded[i].length, blocks[i].length);
            EXPECT_EQ(decoded[i].flags, 1);
        }
        quon_release_memory(decoded);
        quon_release_memory(text);
    }
    const auto too_many = numbered_blocks(171);
    EXPECT_EQ(quon_encode_tls_blocks(too_many.data(), 171), nullptr);
    const quon_tls_block negative{4, -200, 1, 0};
    char *text = quon_encode_tls_blocks(&negative, 1);
    EXPECT_STREQ(text, "84ff38");
    quon_release_memory(text);
}

// ---- distance ----------------------------------------------------------------

TEST(TlsBlocks, DistanceTable) {
    const quon_tls_block base[4] = {{4, 517, 1, 0}, {5, -122, 1, 0}, {15, 100, 1, 0},
                                    {15, -300, 1, 0}};
    struct Row {
        const char *name;
        int index;         // entry changed, -1 none
        uint8_t code;      // its new code (0: keep)
        int16_t length;    // its new length
        float distance;
    };
    const Row rows[] = {
        {"identical", -1, 0, 0, 0.0f},
        {"third length off by 2", 2, 0, 102, 4.0f},
        {"fourth length off by -3", 3, 0, -303, 9.0f},
        {"first length differs", 0, 0, 518, 1000000.0f},
        {"second length differs", 1, 0, -121, 1000000.0f},
        {"a code differs", 3, 14, -300, 1000000.0f},
    };
    for (const Row &row : rows) {
        quon_tls_block other[4];
        std::memcpy(other, base, sizeof base);
        if (row.index >= 0) {
            if (row.code)
                other[row.index].code = row.code;
            other[row.index].length = row.length;
        }
        EXPECT_EQ(quon_tls_block_distance(base, other, 4), row.distance) << row.name;
    }
    // Only `count` entries are compared.
    quon_tls_block other[4];
    std::memcpy(other, base, sizeof base);
    other[3].code = 1;
    EXPECT_EQ(quon_tls_block_distance(base, other, 3), 0.0f);
}

// ---- server endpoint key -------------------------------------------------------

TEST(TlsCertCache, EndpointKeyForIpv4AndIpv6) {
    struct Row {
        bool ipv6;
        const char *source, *destination;
    };
    const Row rows[] = {{false, "10.0.0.1", "192.0.2.7"}, {true, "2001:db8::1", "2001:db8::443"}};
    for (const Row &row : rows) {
        const Bytes bytes = (row.ipv6 ? zolt_test::PacketBuilder::ipv6(row.source, row.destination)
                                      : zolt_test::PacketBuilder::ipv4(row.source, row.destination))
                                .tcp(40000, 443)
                                .build();
        quon_packet_view view{};
        const size_t ip_length = row.ipv6 ? 40 : 20;
        (row.ipv6 ? view.ipv6_header : view.ipv4_header) = bytes.data();
        view.tcp_header = bytes.data() + ip_length;
        for (const bool destination : {true, false}) {
            const char *text = destination ? row.destination : row.source;
            const uint16_t port = htons(destination ? 443 : 40000);
            uint64_t expected;
            if (row.ipv6) {
                uint8_t address[16];
                ASSERT_EQ(inet_pton(AF_INET6, text, address), 1);
                expected = quon_mult31_hash(address, 16) << 16 | port;
            } else {
                in_addr address{};
                ASSERT_EQ(inet_pton(AF_INET, text, &address), 1);
                expected = static_cast<uint64_t>(address.s_addr) << 32 | port;
            }
            EXPECT_EQ(quon_tls_server_endpoint_key(&view, destination), expected)
                << text << (destination ? " as destination" : " as source");
        }
    }
}

// ---- decision tree -------------------------------------------------------------

constexpr uint8_t CH = quon_tls_client_hello_seen;
constexpr uint8_t SH = quon_tls_server_hello_seen;
constexpr uint8_t CD1 = quon_tls_client_hello_direction;
constexpr uint8_t DONE = quon_tls_handshake_done;
constexpr uint8_t ALERT = quon_tls_alert_seen;
constexpr uint8_t NO_HEUR = quon_tls_heuristic_disabled;
constexpr uint16_t TLS = QUON_PROTO_TLS;

struct DecisionRow {
    const char *name;
    quon_tls_decision_input in;
    bool ookla_hit;
    quon_tls_decision expected;
};

// Defaults of a TLS flow on port 443 with the knobs' defaults: the
// metadata knobs on, both aggressiveness bits set, heuristics off.
quon_tls_decision_input flow_input(uint32_t max_blocks, uint16_t count, uint8_t hello,
                                   uint8_t flags, uint8_t seen0, uint8_t seen1) {
    quon_tls_decision_input in{};
    in.max_blocks = max_blocks;
    in.block_count = count;
    in.hello_flags = hello;
    in.tls_flags = flags;
    in.records_seen[0] = seen0;
    in.records_seen[1] = seen1;
    in.app_protocol = TLS;
    in.server_port = 443;
    in.metadata_wanted = true;
    in.ookla_aggressive = true;
    in.powershell_aggressive = true;
    return in;
}

template <typename F> quon_tls_decision_input with(quon_tls_decision_input in, F change) {
    change(in);
    return in;
}

using D = quon_tls_decision;

TEST(TlsDecision, Table) {
    const auto base = flow_input(0, 0, 0, 0, 0, 0);
    const DecisionRow rows[] = {
        {"K set, blocks missing", flow_input(4, 3, CH | SH, DONE, 1, 1), false, D::keep_watching},
        {"K set, all blocks, no hellos", flow_input(4, 4, 0, DONE, 1, 1), false, D::stop},
        {"K set, all blocks, not done, aggressive ookla", flow_input(4, 4, CH | SH, 0, 1, 1), false,
         D::stop},
        {"nothing yet: keep watching for the hellos", base, false, D::keep_watching},
        {"client hello only", flow_input(0, 0, CH, 0, 0, 0), false, D::keep_watching},
        {"server answered with records after its hello: F then stop (not done)",
         flow_input(0, 0, CH | SH, 0, 1, 0), false, D::stop},
        {"alert seen: F then stop", flow_input(0, 0, CH, ALERT, 0, 0), false, D::stop},
        {"records both ways, not done, ookla aggressive", flow_input(0, 0, CH | SH, 0, 1, 1), false,
         D::stop},
        {"records both ways, not done, no ookla: T then stop (powershell, not done)",
         with(flow_input(0, 0, CH | SH, 0, 1, 1), [](auto &in) { in.ookla_aggressive = false; }),
         false, D::stop},
        {"classified flow without metadata knobs or heuristics: F then stop",
         with(flow_input(0, 0, CH, 0, 0, 0),
              [](auto &in) {
                  in.master_protocol = TLS;
                  in.metadata_wanted = false;
              }),
         false, D::stop},
        {"classified flow without metadata, heuristics on, guess not specific: keep",
         with(flow_input(0, 0, CH, 0, 0, 0),
              [](auto &in) {
                  in.master_protocol = TLS;
                  in.metadata_wanted = false;
                  in.heuristics = 1;
              }),
         false, D::keep_watching},
        {"classified flow without metadata, heuristics on, specific guess: F then stop",
         with(flow_input(0, 0, CH, 0, 0, 0),
              [](auto &in) {
                  in.master_protocol = TLS;
                  in.metadata_wanted = false;
                  in.heuristics = 1;
                  in.guess_specific = true;
              }),
         false, D::stop},
        {"done, port 443: U, V, Y without heuristics", flow_input(0, 0, CH | SH, DONE, 1, 1), false,
         D::stop},
        {"done, port 443, heuristic bit 1: Y then H",
         with(flow_input(0, 0, CH | SH, DONE, 1, 1), [](auto &in) { in.heuristics = 2; }), false,
         D::start_heuristic},
        {"done, heuristic bit 1 but disabled for the flow",
         with(flow_input(0, 0, CH | SH, DONE | NO_HEUR, 1, 1), [](auto &in) { in.heuristics = 2; }),
         false, D::stop},
        {"done, port 8080, client in the speed-test cache",
         with(flow_input(0, 0, CH | SH, DONE, 1, 1), [](auto &in) { in.server_port = 8080; }), true,
         D::set_ookla},
        {"done, port 8080, not in the cache: T, V, Y",
         with(flow_input(0, 0, CH | SH, DONE, 1, 1), [](auto &in) { in.server_port = 8080; }),
         false, D::stop},
        {"done, port 8080, ookla knob off: V, Y",
         with(flow_input(0, 0, CH | SH, DONE, 1, 1),
              [](auto &in) {
                  in.server_port = 8080;
                  in.ookla_aggressive = false;
              }),
         true, D::stop},
        {"done, port 8080, server hello missing",
         with(flow_input(0, 0, CH, DONE, 1, 1), [](auto &in) { in.server_port = 8080; }), true,
         D::stop},
        {"done, port 5986, no ALPN",
         with(flow_input(0, 0, CH | SH | CD1, DONE, 1, 1), [](auto &in) { in.server_port = 5986; }),
         false, D::set_powershell},
        {"done, port 5986, ALPN advertised",
         with(flow_input(0, 0, CH | SH, DONE, 1, 1),
              [](auto &in) {
                  in.server_port = 5986;
                  in.alpn_advertised = true;
              }),
         false, D::stop},
        {"done, port 5986, specific address guess: W",
         with(flow_input(0, 0, CH | SH, DONE, 1, 1),
              [](auto &in) {
                  in.server_port = 5986;
                  in.guess_specific = true;
                  in.heuristics = 2;
              }),
         false, D::stop},
        {"done, port 5986, powershell knob off",
         with(flow_input(0, 0, CH | SH, DONE, 1, 1),
              [](auto &in) {
                  in.server_port = 5986;
                  in.ookla_aggressive = false;
                  in.powershell_aggressive = false;
              }),
         false, D::stop},
        {"done, not TLS (IMAPS), heuristic bit 1: U, Y, H",
         with(flow_input(0, 0, CH | SH, DONE, 1, 1),
              [](auto &in) {
                  in.app_protocol = QUON_PROTO_IMAPS;
                  in.heuristics = 2;
              }),
         false, D::start_heuristic},
        {"done without a client hello, records both ways, no aggressiveness: T, W, H",
         with(flow_input(0, 0, SH, DONE, 1, 1),
              [](auto &in) {
                  in.ookla_aggressive = false;
                  in.powershell_aggressive = false;
                  in.heuristics = 2;
              }),
         false, D::stop},
        {"done with both hellos, no aggressiveness: W, H",
         with(flow_input(0, 0, CH | SH, DONE, 1, 1),
              [](auto &in) {
                  in.ookla_aggressive = false;
                  in.powershell_aggressive = false;
                  in.heuristics = 2;
              }),
         false, D::start_heuristic},
        {"done, nothing else seen: S keeps watching", flow_input(0, 0, 0, DONE, 0, 0), false,
         D::keep_watching},
    };
    for (const DecisionRow &row : rows) {
        int lookups = 0;
        struct Context {
            bool hit;
            int *lookups;
        } context{row.ookla_hit, &lookups};
        const auto lookup = [](void *data) {
            auto *c = static_cast<Context *>(data);
            ++*c->lookups;
            return c->hit;
        };
        EXPECT_EQ(quon_decide_tls_flow(row.in, lookup, &context), row.expected) << row.name;
        // The cache is asked only on the Ookla path.
        if (row.in.server_port != 8080) {
            EXPECT_EQ(lookups, 0) << row.name;
        }
    }
}

// ---- reassembly ------------------------------------------------------------------

TEST(TlsReassembly, InOrderOnlyTable) {
    struct Segment {
        uint32_t position;
        uint32_t length;
    };
    struct Row {
        const char *name;
        std::vector<Segment> segments;
        uint32_t used;
        uint32_t next;
    };
    const Row rows[] = {
        {"first segment anywhere", {{7000, 10}}, 10, 7010},
        {"continuing segments", {{7000, 10}, {7010, 5}, {7015, 1}}, 16, 7016},
        {"a gap: the later segment is dropped", {{7000, 10}, {7020, 5}}, 10, 7010},
        {"a repeat is dropped", {{7000, 10}, {7000, 10}}, 10, 7010},
        {"empty segments change nothing", {{7000, 0}, {7000, 4}, {9000, 0}}, 4, 7004},
        {"a segment growing the buffer", {{1, 2000}, {2001, 3000}}, 5000, 5001},
    };
    for (const Row &row : rows) {
        quon_tls_reassembly buffer{};
        const Bytes data(4096, 0x42);
        for (const Segment &segment : row.segments)
            EXPECT_EQ(quon_tls_reassembly_append(data.data(), segment.length, segment.position,
                                                 &buffer),
                      0)
                << row.name;
        EXPECT_EQ(buffer.used, row.used) << row.name;
        EXPECT_EQ(buffer.next_sequence, row.next) << row.name;
        EXPECT_GE(buffer.size, std::max<uint32_t>(2048, row.used)) << row.name;
        quon_release_memory(buffer.data);
    }
}

// ---- connections through packet processing ----------------------------------------

constexpr uint64_t start_ms = 1000000;

TEST(TlsFlowTest, ClientHelloInThreeSegmentsIsReadWhenTheLastArrives) {
    TlsFlow t;
    t.handshake(start_ms);
    const Bytes hello = zolt_test::client_hello_record(300);
    const size_t third = hello.size() / 3 + 1;
    t.send(Side::client, Bytes(hello.begin(), hello.begin() + third));
    t.send(Side::client, Bytes(hello.begin() + third, hello.begin() + 2 * third));
    EXPECT_EQ(t.flow()->app_protocol, 0);
    EXPECT_EQ(t.tls().hello_flags & CH, 0);
    t.send(Side::client, Bytes(hello.begin() + 2 * third, hello.end()));
    EXPECT_EQ(t.flow()->app_protocol, QUON_PROTO_TLS);
    EXPECT_NE(t.tls().hello_flags & CH, 0);
    EXPECT_EQ(t.flow()->extra_dissection, quon_search_tls_again);
    EXPECT_EQ(t.flow()->extra_packet_budget, 12);
}

TEST(TlsFlowTest, SegmentThatArrivesEarlyIsDroppedAndTheHelloNeverRead) {
    TlsFlow t;
    t.handshake(start_ms);
    const Bytes hello = zolt_test::client_hello_record(300);
    const size_t half = hello.size() / 2;
    const Bytes second(hello.begin() + static_cast<std::ptrdiff_t>(half), hello.end());
    t.send_ahead(Side::client, second, static_cast<uint32_t>(half));
    t.send(Side::client, Bytes(hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(half)));
    // The early half started the stream: it is no record, so the first
    // half that follows never joins it.
    EXPECT_EQ(t.tls().hello_flags & CH, 0);
    EXPECT_NE(t.flow()->confidence, QUON_CONFIDENCE_DPI);
}

TEST(TlsFlowTest, TwoRecordsInOneSegmentAreBothDispatched) {
    TlsFlow t;
    t.set("tls", "max_num_blocks_to_analyze", "8");
    t.handshake(start_ms);
    t.send(Side::client, zolt_test::client_hello_record());
    const Bytes certificate = tls_record(22, tls_message(11, Bytes(600, 0x30)));
    t.send(Side::server, zolt_test::concat({zolt_test::server_hello_record(), certificate}));
    const auto blocks = t.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].code, 5);
    EXPECT_EQ(blocks[2].code, 8);
    EXPECT_EQ(std::abs(blocks[2].length), 600);
    EXPECT_NE(t.tls().hello_flags & SH, 0);
    // The certificate came from the server: the handshake is done.
    EXPECT_NE(t.flow()->tls_flags & DONE, 0);
}

TEST(TlsFlowTest, BlocksCarryDirectionAndGap) {
    TlsFlow t;
    t.set("tls", "max_num_blocks_to_analyze", "4");
    t.handshake(start_ms);
    t.send(Side::client, zolt_test::client_hello_record(), start_ms + 10);
    t.send(Side::server, zolt_test::server_hello_record(), start_ms + 35);
    t.send(Side::client, zolt_test::application_data(100), start_ms + 35 + 70000);
    EXPECT_EQ(t.flow()->extra_packet_budget, 28);
    EXPECT_EQ(t.flow()->extra_dissection, quon_search_tls_again) << "three of four blocks";
    t.send(Side::server, zolt_test::application_data(200), start_ms + 35 + 70001);
    const auto blocks = t.blocks();
    ASSERT_EQ(blocks.size(), 4u);
    const int client_sign = blocks[0].length < 0 ? -1 : 1;
    const int hello_length = static_cast<int>(zolt_test::client_hello_body().size());
    EXPECT_EQ(blocks[0].length, client_sign * hello_length);
    EXPECT_EQ(blocks[1].length, -client_sign * static_cast<int>(zolt_test::server_hello_body().size()));
    EXPECT_EQ(blocks[2].length, client_sign * 100);
    EXPECT_EQ(blocks[3].length, -client_sign * 200);
    EXPECT_EQ(blocks[0].gap, 0);
    EXPECT_EQ(blocks[1].gap, 25);
    EXPECT_EQ(blocks[2].gap, 65535);
    EXPECT_EQ(blocks[3].gap, 1);
    for (const quon_tls_block &block : blocks)
        EXPECT_EQ(block.flags, 1);
    EXPECT_EQ(t.flow()->extra_dissection, nullptr) << "all four blocks: decided";
}

TEST(TlsFlowTest, AlertsTable) {
    struct Row {
        const char *name;
        Bytes alert;
        bool risk;
        bool alert_seen;
    };
    const Row rows[] = {
        {"warning", tls_record(21, {1, 0}), false, false},
        {"fatal", tls_record(21, {2, 40}), true, true},
        {"level 3", tls_record(21, {3, 40}), false, true},
        {"long alert record", tls_record(21, {2, 40, 0}), false, true},
    };
    for (const Row &row : rows) {
        TlsFlow t;
        t.handshake(start_ms);
        t.send(Side::client, zolt_test::client_hello_record());
        t.send(Side::server, row.alert);
        EXPECT_EQ(zolt_test::has_risk(t.flow(), QUON_TLS_FATAL_ALERT), row.risk) << row.name;
        if (row.risk) {
            EXPECT_EQ(zolt_test::risk_note(t.flow(), QUON_TLS_FATAL_ALERT), "Found fatal TLS alert");
        }
        EXPECT_EQ((t.flow()->tls_flags & ALERT) != 0, row.alert_seen) << row.name;
    }
}

TEST(TlsFlowTest, SlowClientHelloRaisesSlowDos) {
    struct Row {
        uint64_t delay_ms;
        const char *note; // nullptr: no risk
    };
    const Row rows[] = {{3500, "Slow TLS Request: 3.5 sec"}, {3000, nullptr}, {200, nullptr}};
    for (const Row &row : rows) {
        TlsFlow t;
        t.handshake(start_ms);
        t.send(Side::client, zolt_test::client_hello_record(), start_ms + 2 + row.delay_ms);
        EXPECT_EQ(zolt_test::has_risk(t.flow(), QUON_SLOW_DOS), row.note != nullptr)
            << row.delay_ms;
        if (row.note) {
            EXPECT_EQ(zolt_test::risk_note(t.flow(), QUON_SLOW_DOS), row.note);
        }
    }
}

TEST(TlsFlowTest, NotTlsExcludesTheDissector) {
    TlsFlow t;
    t.handshake(start_ms);
    t.send(Side::client, Bytes{'S', 'S', 'H', '-', '2', '.', '0', '-', 'x', '\r', '\n'});
    EXPECT_TRUE(t.harness().excluded(QUON_PROTO_TLS));
    EXPECT_NE(t.flow()->app_protocol, QUON_PROTO_TLS);
}

TEST(TlsFlowTest, ServerKeyExchangeSignatureIsKept) {
    TlsFlow t;
    t.handshake(start_ms);
    t.send(Side::client, zolt_test::client_hello_record());
    // Named curve x25519, a 32-byte key, then rsa_pss_rsae_sha256 and a
    // signature.
    Bytes body = {3, 0x00, 0x1D, 32};
    body.insert(body.end(), 32, 0x44);
    body.insert(body.end(), {0x08, 0x04, 0x00, 0x04, 1, 2, 3, 4});
    t.send(Side::server, zolt_test::concat({zolt_test::server_hello_record(),
                                            tls_record(22, tls_message(12, body))}));
    EXPECT_EQ(t.tls().key_exchange_signature, 0x0804);
}

TEST(TlsFlowTest, PowerShellOnPort5986AfterTheHandshake) {
    TlsFlow t(5986);
    t.handshake(start_ms);
    t.send(Side::client, zolt_test::client_hello_record());
    t.send(Side::server, zolt_test::concat({zolt_test::server_hello_record(),
                                            tls_record(22, tls_message(11, Bytes(300, 1)))}));
    t.send(Side::client, zolt_test::concat({zolt_test::change_cipher_spec()}));
    EXPECT_EQ(t.flow()->app_protocol, QUON_PROTO_POWERSHELL);
    EXPECT_EQ(t.flow()->master_protocol, QUON_PROTO_TLS);
    EXPECT_EQ(t.flow()->confidence, QUON_CONFIDENCE_DPI_AGGRESSIVE);
    EXPECT_EQ(t.flow()->extra_dissection, nullptr);
}

TEST(TlsFlowTest, ChangeCipherSpecMakesLaterHandshakeRecordsOpaque) {
    TlsFlow t;
    t.set("tls", "max_num_blocks_to_analyze", "6");
    t.handshake(start_ms);
    t.send(Side::client, zolt_test::client_hello_record());
    t.send(Side::server, zolt_test::server_hello_record());
    // "Finished" after ChangeCipherSpec is encrypted: counted, not read.
    t.send(Side::client, zolt_test::concat({zolt_test::change_cipher_spec(),
                                            tls_record(22, Bytes(40, 0x01))}));
    const auto blocks = t.blocks();
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[2].code, 1);
    EXPECT_EQ(blocks[3].code, 3);
    EXPECT_EQ(std::abs(blocks[3].length), 40);
    EXPECT_NE(t.flow()->tls_flags & quon_tls_client_ccs_seen, 0);
}

TEST(TlsFlowTest, MalformedRecordsEndDissection) {
    struct Row {
        const char *name;
        Bytes second;
    };
    const Row rows[] = {
        {"major version 2", Bytes{23, 2, 0, 0, 1, 0}},
        {"content type 27", Bytes{27, 3, 3, 0, 1, 0}},
        {"message longer than its record", tls_record(22, {2, 0, 1, 0, 0, 0})},
        {"message length of 2^16", tls_record(22, {2, 1, 0, 0, 0, 0})},
    };
    for (const Row &row : rows) {
        TlsFlow t;
        t.handshake(start_ms);
        t.send(Side::client, zolt_test::client_hello_record());
        ASSERT_EQ(t.flow()->extra_dissection, quon_search_tls_again);
        t.send(Side::server, row.second);
        EXPECT_EQ(t.flow()->extra_dissection, nullptr) << row.name;
    }
}

TEST(TlsFlowTest, StartTlsSwitchStartsAfresh) {
    TlsFlow t(143);
    t.handshake(start_ms);
    t.send(Side::client, Bytes{22, 3, 1, 0, 200, 1}); // half a record, then plain text
    ASSERT_NE(t.flow()->tls_reassembly[0].data, nullptr);
    t.flow()->extra_packets_done = 7; // spent by the clear-text phase
    quon_switch_flow_to_tls(t.module(), t.flow());
    EXPECT_EQ(t.flow()->tls_reassembly[0].data, nullptr);
    EXPECT_EQ(t.flow()->tls_reassembly[1].data, nullptr);
    EXPECT_EQ(t.flow()->tls_reassembly[0].used, 0u);
    EXPECT_NE(t.flow()->tls_flags & NO_HEUR, 0);
    EXPECT_EQ(t.flow()->extra_dissection, quon_search_tls_again);
    EXPECT_EQ(t.flow()->extra_packet_budget, 12);
    EXPECT_EQ(t.flow()->extra_packets_done, 0); // the whole budget for the handshake
}

// The JA4 of client_hello_record(): TLS 1.2, no name, two suites, no
// extensions.
std::string crafted_hello_ja4() {
    TlsFlow t;
    t.handshake(start_ms);
    t.send(Side::client, zolt_test::client_hello_record());
    return t.tls().ja4;
}

TEST(TlsFlowTest, Ja4RuleAndMaliciousJa4) {
    const std::string ja4 = crafted_hello_ja4();
    ASSERT_EQ(ja4, "t12i020000_c1929292aa6b_000000000000");
    struct Row {
        const char *name;
        bool rule;
        bool malicious;
    };
    for (const Row &row : {Row{"rule", true, false}, Row{"malicious", false, true},
                           Row{"both", true, true}}) {
        TlsFlow t;
        t.set("tls", "max_num_blocks_to_analyze", "2");
        quon_module *module = t.module();
        ASSERT_EQ(quon_strmap_create(&module->ja4_rule_map), 0);
        ASSERT_EQ(quon_strmap_create(&module->ja4c_map), 0);
        if (row.rule) {
            auto *rule = static_cast<quon_tls_block_rule *>(
                quon_allocate_zeroed(1, sizeof(quon_tls_block_rule)));
            rule->protocol = QUON_PROTO_NETFLIX;
            rule->count = 1;
            // Only the first entry is compared (the shorter list decides):
            // the client's ClientHello (direction value 0 here).
            rule->blocks[0] = {4, static_cast<int16_t>(zolt_test::client_hello_body().size()), 1,
                               0};
            // The rule's protocol, then its block list attached to it.
            ASSERT_EQ(quon_strmap_insert(&module->ja4_rule_map, ja4.c_str(), 36,
                                         QUON_PROTO_GOOGLE, nullptr),
                      0);
            ASSERT_EQ(quon_strmap_insert(&module->ja4_rule_map, ja4.c_str(), 36, 0, rule), 1);
        }
        if (row.malicious) {
            ASSERT_EQ(quon_strmap_insert(&module->ja4c_map, ja4.c_str(), 36, 0, nullptr), 0);
        }
        t.handshake(start_ms);
        t.send(Side::client, zolt_test::client_hello_record());
        // Nothing acts before the end of dissection.
        EXPECT_EQ(t.flow()->app_protocol, QUON_PROTO_TLS) << row.name;
        EXPECT_NE(t.flow()->extra_dissection, nullptr) << row.name;
        t.send(Side::server, zolt_test::server_hello_record());
        EXPECT_EQ(t.flow()->extra_dissection, nullptr) << row.name;
        if (row.rule) {
            EXPECT_EQ(t.flow()->app_protocol, QUON_PROTO_NETFLIX) << row.name;
            EXPECT_EQ(t.flow()->master_protocol, QUON_PROTO_TLS) << row.name;
            EXPECT_EQ(t.flow()->confidence, QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE) << row.name;
        } else {
            EXPECT_EQ(t.flow()->app_protocol, QUON_PROTO_TLS) << row.name;
        }
        // The crafted option-less SYN is a scanner's fingerprint too, so
        // the risk is there anyway: its note names the JA4 or not.
        EXPECT_EQ(zolt_test::risk_note(t.flow(), QUON_MALICIOUS_FINGERPRINT).find(ja4) !=
                      std::string::npos,
                  row.malicious)
            << row.name;
    }
}

} // namespace
