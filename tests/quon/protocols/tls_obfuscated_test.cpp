// The obfuscated-traffic heuristic: its three distances against an
// independent computation in Python, and bursts through packet processing
// as a table, on the three ways in (a flow that is not TLS, a TLS flow
// after its handshake, an HTTP connection after a WebSocket upgrade).

#include "tls_flow.h"

#include "quon/protocols/tls_obfuscated.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zolt_test::Bytes;
using zolt_test::Side;
using zolt_test::TlsFlow;
using zolt_test::tls_message;
using zolt_test::tls_record;

// ---- distances -----------------------------------------------------------------

TEST(TlsObfuscatedDistance, MatchesAnIndependentComputation) {
    const std::vector<std::vector<uint32_t>> samples = {
        {1850, 4903, 785, 1051},  {641, 4649, 448, 1094},   {213, 4515, 108, 308},
        {3007, 4903, 785, 1051},  {3008, 4903, 785, 1051},  {641, 8253, 448, 1094},
        {418, 4515, 108, 308},    {0, 0, 0, 0},             {100, 200, 1850, 4903},
        {517, 4649, 448, 1094},   {4000000000u, 1, 70000, 5}, {65535, 65535, 65535, 65535},
    };
    const std::string input_path =
        zolt_test::binary_dir() + "/tls_obfuscated_samples." + std::to_string(getpid());
    {
        std::ofstream input(input_path);
        for (const auto &sample : samples)
            input << sample[0] << ' ' << sample[1] << ' ' << sample[2] << ' ' << sample[3] << '\n';
    }
    const std::string command = "/usr/bin/python3 " + zolt_test::source_dir() +
                                "/quon/protocols/tls_obfuscated_distances.py < " +
                                input_path;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    const int status = pclose(pipe);
    std::remove(input_path.c_str());
    ASSERT_EQ(status, 0) << output;

    std::istringstream lines(output);
    for (const auto &sample : samples) {
        const uint32_t bytes[4] = {sample[0], sample[1], sample[2], sample[3]};
        for (unsigned model = 0; model < quon_tls_heuristic_models; model++) {
            double expected = 0;
            ASSERT_TRUE(lines >> expected) << "no distance from Python";
            const float ours = quon_tls_heuristic_distance(model, bytes);
            // Single precision: a few units in the last place of the terms
            // that make up the quadratic form.
            EXPECT_NEAR(ours, expected, 1e-5 * expected + 1e-4)
                << "model " << model + 1 << " for " << sample[0] << ' ' << sample[1] << ' '
                << sample[2] << ' ' << sample[3];
        }
    }
    EXPECT_TRUE(std::isnan(quon_tls_heuristic_distance(3, {1, 2, 3, 4})));
}

// ---- bursts through packet processing --------------------------------------------

// How the heuristic gets the flow.
enum class Start {
    not_tls,        // TLS is not found on a TCP connection (dpi.heuristics bit 0)
    after_tls,      // after a TLS handshake (bit 1): tunnel mode
    tls_direct,     // started on a TLS flow right after its ClientHello: tunnel
                    // mode before either side's ChangeCipherSpec
    after_upgrade,  // HTTP after a WebSocket upgrade (bit 2)
};

// One packet: its side, its payload size and, when not 0, its first byte.
struct Packet {
    Side side;
    size_t size;
    uint8_t first = 0;
};

enum class Outcome { running, ended, matched };

struct BurstCase {
    const char *name;
    Start start;
    std::vector<Packet> packets;
    Outcome outcome;
    const char *risk_text = "";
    int counted = -1; // the state's packets_seen afterwards (-1: not checked)
    int limit = 25;
};

void PrintTo(const BurstCase &row, std::ostream *out) { *out << row.name; }

constexpr Side C = Side::client;
constexpr Side S = Side::server;

// The four bursts of a model, one packet each, and the client packet that
// begins the fifth; `extra` bytes more a packet (a record's overhead).
std::vector<Packet> handshake_bursts(uint32_t c1, uint32_t s2, uint32_t c3, uint32_t s4,
                                     uint32_t extra = 0) {
    return {{C, c1 + extra}, {S, s2 + extra}, {C, c3 + extra}, {S, s4 + extra}, {C, 30 + extra}};
}

std::vector<Packet> repeated(Side side, size_t size, int count) {
    return std::vector<Packet>(static_cast<size_t>(count), Packet{side, size});
}

std::vector<Packet> join(std::initializer_list<std::vector<Packet>> parts) {
    std::vector<Packet> out;
    for (const auto &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

const BurstCase burst_cases[] = {
    {"model_1_means_match", Start::not_tls, handshake_bursts(1850, 4903, 785, 1051),
     Outcome::matched, "Obfuscated TLS traffic", 5},
    {"four_bursts_wait_for_the_fifth", Start::not_tls,
     {{C, 1850}, {S, 4903}, {C, 785}, {S, 1051}, {S, 10}}, Outcome::running, "", 5},
    {"bursts_of_several_packets_are_summed", Start::not_tls,
     {{C, 1000}, {C, 850}, {S, 2903}, {S, 2000}, {C, 785}, {S, 1000}, {S, 51}, {C, 1}},
     Outcome::matched, "Obfuscated TLS traffic"},
    {"first_packet_from_the_server_ends_it", Start::not_tls, {{S, 100}}, Outcome::ended, "", 1},
    {"empty_packets_are_not_counted", Start::not_tls,
     {{C, 0}, {C, 1850}, {S, 0}, {S, 4903}, {C, 785}, {S, 1051}, {S, 0}, {C, 30}},
     Outcome::matched, "Obfuscated TLS traffic", 5},
    {"four_packet_first_burst_never_matches", Start::not_tls,
     join({repeated(C, 463, 4), {{S, 4903}, {C, 785}, {S, 1051}, {C, 30}}}), Outcome::running,
     "", 8},
    {"window_restarts_with_the_next_client_burst", Start::not_tls,
     join({repeated(C, 463, 4), {{S, 4903}, {C, 785}, {S, 1051}, {C, 1000}, {C, 850}},
           {{S, 4903}, {C, 785}, {S, 1051}, {C, 1}}}),
     Outcome::matched, "Obfuscated TLS traffic"},
    {"second_window_finds_a_handshake_after_other_traffic", Start::not_tls,
     join({{{C, 100}, {S, 200}}, handshake_bursts(1850, 4903, 785, 1051)}), Outcome::matched,
     "Obfuscated TLS traffic"},
    {"other_traffic_does_not_match", Start::not_tls,
     join({{{C, 100}, {S, 200}, {C, 300}, {S, 400}, {C, 500}, {S, 600}, {C, 700}}}),
     Outcome::running, "", 7},
    // Each model's threshold, just inside and just outside.
    {"model_1_inside", Start::not_tls, handshake_bursts(3007, 4903, 785, 1051), Outcome::matched,
     "Obfuscated TLS traffic"},
    {"model_1_outside", Start::not_tls, handshake_bursts(3008, 4903, 785, 1051), Outcome::running},
    {"model_2_inside", Start::not_tls, handshake_bursts(641, 8252, 448, 1094), Outcome::matched,
     "Obfuscated TLS traffic"},
    {"model_2_outside", Start::not_tls, handshake_bursts(641, 8253, 448, 1094), Outcome::running},
    {"model_2_needs_a_hello_of_517_bytes", Start::not_tls,
     handshake_bursts(516, 4649, 448, 1094), Outcome::running},
    {"model_2_with_a_hello_of_517_bytes", Start::not_tls, handshake_bursts(517, 4649, 448, 1094),
     Outcome::matched, "Obfuscated TLS traffic"},
    {"model_3_inside", Start::not_tls, handshake_bursts(417, 4515, 108, 308), Outcome::matched,
     "Obfuscated TLS traffic"},
    {"model_3_outside", Start::not_tls, handshake_bursts(418, 4515, 108, 308), Outcome::running},
    // The packet limit: the packet after limit + 1 examined ones ends it.
    {"limit_25_examines_26_packets", Start::not_tls, repeated(C, 10, 26), Outcome::running, "",
     26},
    {"limit_25_ends_at_the_27th", Start::not_tls, repeated(C, 10, 27), Outcome::ended, "", 26},
    {"limit_255_examines_256_packets", Start::not_tls, repeated(C, 10, 256), Outcome::running, "",
     256, 255},
    {"limit_255_ends_at_the_257th", Start::not_tls, repeated(C, 10, 257), Outcome::ended, "", 256,
     255},
    // Inside TLS each packet carries 24 bytes of record overhead.
    {"tls_in_tls_model_1", Start::after_tls,
     join({{{C, 51, 20}}, handshake_bursts(1850, 4903, 785, 1051, 24)}), Outcome::matched,
     "Obfuscated TLS-in-TLS traffic", 5},
    // The overhead is taken off exactly: model 1's threshold again.
    {"tls_in_tls_model_1_inside", Start::after_tls,
     join({{{C, 51, 20}}, handshake_bursts(3007, 4903, 785, 1051, 24)}), Outcome::matched,
     "Obfuscated TLS-in-TLS traffic"},
    {"tls_in_tls_model_1_outside", Start::after_tls,
     join({{{C, 51, 20}}, handshake_bursts(3008, 4903, 785, 1051, 24)}), Outcome::running, "", 5},
    {"tunnel_packet_of_20_bytes_ends_it", Start::after_tls, {{C, 51, 20}, {C, 1874}, {S, 20}},
     Outcome::ended, "", 1},
    {"tunnel_packets_before_each_ccs_are_skipped", Start::tls_direct,
     join({{{C, 100}, {S, 200}, {C, 51, 20}, {S, 300}, {S, 60, 20}},
           handshake_bursts(1850, 4903, 785, 1051, 24)}),
     Outcome::matched, "Obfuscated TLS-in-TLS traffic", 5},
    {"tunnel_server_packets_wait_for_the_server_ccs", Start::tls_direct,
     {{C, 51, 20}, {C, 1874}, {S, 4927}, {S, 300}}, Outcome::running, "", 1},
    {"websocket_model_1", Start::after_upgrade, handshake_bursts(1850, 4903, 785, 1051),
     Outcome::matched, "Obfuscated TLS-in-HTTP-WebSocket traffic", 5},
    {"websocket_first_frame_from_the_server", Start::after_upgrade, {{S, 40}}, Outcome::ended, "",
     1},
};

// Bytes that no dissector takes for its protocol: not a TLS record (the
// first byte is no content type) and no text.
Bytes filler(size_t size, uint8_t first) {
    Bytes out(size);
    uint32_t state = static_cast<uint32_t>(size) * 2654435761u + 12345u;
    for (uint8_t &byte : out) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    if (size > 0)
        out[0] = first != 0 ? first : 0x9D;
    return out;
}

Bytes text(const std::string &value) { return Bytes(value.begin(), value.end()); }

// The connection up to the point where the heuristic takes the flow.
void open_flow(TlsFlow &tls, Start start) {
    tls.handshake(1000);
    switch (start) {
    case Start::not_tls:
        break;
    case Start::after_tls:
        // A ServerHello, a Certificate (the handshake is done) and the
        // server's ChangeCipherSpec: the decision step starts the heuristic.
        tls.send(Side::client, zolt_test::client_hello_record(40));
        tls.send(Side::server, zolt_test::concat({zolt_test::server_hello_record(),
                                                  tls_record(22, tls_message(11, {0, 0, 0})),
                                                  zolt_test::change_cipher_spec()}));
        break;
    case Start::tls_direct:
        tls.send(Side::client, zolt_test::client_hello_record(40));
        quon_start_obfuscated_tls_heuristic(tls.module(), tls.flow());
        break;
    case Start::after_upgrade:
        tls.send(Side::client, text("GET /chat HTTP/1.1\r\nHost: ws.example.test\r\n"
                                    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n"));
        tls.send(Side::server, text("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\n\r\n"));
        break;
    }
}

class TlsObfuscatedBursts : public ::testing::TestWithParam<BurstCase> {};

TEST_P(TlsObfuscatedBursts, Outcome) {
    const BurstCase &row = GetParam();
    const uint16_t port = row.start == Start::after_upgrade ? 80
                          : row.start == Start::not_tls    ? 5555
                                                           : 443;
    TlsFlow tls(port);
    tls.set("tls", "dpi.heuristics", "7");
    tls.set("tls", "dpi.heuristics.max_packets_extra_dissection",
            std::to_string(row.limit).c_str());
    // No packet limit of the engine: the heuristic's own limit is what ends
    // the long rows.
    tls.set(nullptr, "packets_limit_per_flow", "0");
    open_flow(tls, row.start);
    quon_flow *flow = tls.flow();
    if (row.start != Start::not_tls) {
        ASSERT_NE(flow->tls_heuristic, nullptr) << "the heuristic did not start";
        ASSERT_EQ(flow->extra_dissection, tls_obfuscated_heur_search_again);
        EXPECT_EQ(flow->extra_packet_budget, 2 * row.limit);
    }
    const uint16_t app_before = flow->app_protocol;
    for (const Packet &packet : row.packets)
        tls.send(packet.side, filler(packet.size, packet.first));

    ASSERT_NE(flow->tls_heuristic, nullptr);
    const auto *state = static_cast<const quon_tls_heuristic_state *>(flow->tls_heuristic);
    const bool matched = zolt_test::has_risk(flow, QUON_OBFUSCATED_TRAFFIC);
    const bool ended = tls.harness().excluded(QUON_PROTO_TLS);
    EXPECT_EQ(matched, row.outcome == Outcome::matched);
    EXPECT_EQ(ended, row.outcome != Outcome::running);
    if (row.start != Start::not_tls) {
        EXPECT_EQ(flow->extra_dissection == tls_obfuscated_heur_search_again,
                  row.outcome == Outcome::running);
    }
    if (row.counted >= 0) {
        EXPECT_EQ(state->packets_seen, row.counted);
    }
    EXPECT_EQ(zolt_test::risk_note(flow, QUON_OBFUSCATED_TRAFFIC), row.risk_text);
    if (!matched) {
        EXPECT_EQ(flow->app_protocol, app_before);
        return;
    }
    EXPECT_EQ(flow->confidence, QUON_CONFIDENCE_DPI_AGGRESSIVE);
    if (row.start == Start::not_tls) {
        EXPECT_EQ(flow->app_protocol, QUON_PROTO_TLS);
        EXPECT_EQ(flow->master_protocol, 0);
    } else {
        EXPECT_EQ(flow->app_protocol, app_before);
    }
    const quon_protocol_entry *family =
        quon_protocol_entry_by_id(tls.module(), quon_tls_family_protocol(tls.module(), flow));
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(flow->category, family->category);
    EXPECT_EQ(flow->breed, family->breed);
}

INSTANTIATE_TEST_SUITE_P(Table, TlsObfuscatedBursts, ::testing::ValuesIn(burst_cases),
                         [](const ::testing::TestParamInfo<BurstCase> &row) {
                             return std::string(row.param.name);
                         });

// Started again, the heuristic forgets what it had counted.
TEST(TlsObfuscatedStart, RestartClearsTheState) {
    TlsFlow tls(5555);
    tls.set("tls", "dpi.heuristics", "1");
    open_flow(tls, Start::not_tls);
    tls.send(Side::client, filler(1850, 0));
    tls.send(Side::server, filler(4903, 0));
    const auto *state = static_cast<const quon_tls_heuristic_state *>(tls.flow()->tls_heuristic);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->windows[0].stage, 2);
    quon_start_obfuscated_tls_heuristic(tls.module(), tls.flow());
    EXPECT_EQ(tls.flow()->tls_heuristic, state);
    EXPECT_EQ(state->packets_seen, 0);
    EXPECT_EQ(state->windows[0].stage, 0);
    EXPECT_EQ(state->windows[0].bytes[0], 0u);
    EXPECT_EQ(tls.flow()->extra_packet_budget, 50);
}

// Without the knob's bits nothing starts: the TLS entry gives up on a flow
// that is not TLS, and neither a handshake nor an upgrade starts it.
TEST(TlsObfuscatedStart, OffByDefault) {
    for (const Start start : {Start::not_tls, Start::after_tls, Start::after_upgrade}) {
        TlsFlow tls(start == Start::after_upgrade ? 80 : start == Start::not_tls ? 5555 : 443);
        open_flow(tls, start);
        tls.send(Side::client, filler(100, 0));
        EXPECT_EQ(tls.flow()->tls_heuristic, nullptr) << static_cast<int>(start);
    }
}

} // namespace
