// The speed-test cache across flows: a client that ran a speed test (its
// "HI"/"HELLO" exchange, or an HTTP download from a speed-test server) is
// remembered, and a later flow of that client to port 8080 that nothing
// else names becomes Ookla when the engine gives up on it, within the
// cache's time-to-live (lru.ookla.ttl, 120 s) and not after it. The same
// cache turns a TLS flow to port 8080 into Ookla over TLS: that is checked
// on openssl's traffic in proxy_captures/.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using zolt_test::Bytes;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::PacketBuilder;
using zolt_test::Side;

constexpr uint64_t start_ms = 1'000'000;

// How the first flow of the client showed a speed test.
enum class Opening { hi_hello, http_download };

// A later flow of one transport through the same module.
class LaterFlow {
  public:
    LaterFlow(quon_module *module, std::string client, std::string server, uint8_t transport)
        : module_(module), client_(std::move(client)), server_(std::move(server)),
          transport_(transport) {}
    ~LaterFlow() {
        quon_release_flow_data(flow_);
        std::free(flow_);
    }
    LaterFlow(const LaterFlow &) = delete;
    LaterFlow &operator=(const LaterFlow &) = delete;

    void send(std::string_view payload, uint64_t time_ms) {
        auto builder = client_.find(':') != std::string::npos
                           ? PacketBuilder::ipv6(client_, server_)
                           : PacketBuilder::ipv4(client_, server_);
        if (transport_ == 17)
            builder.udp(41000, 8080);
        else
            builder.tcp(41000, 8080).flags(zolt_test::tcp_ack | zolt_test::tcp_psh).seq(seq_);
        seq_ += static_cast<uint32_t>(payload.size());
        packet_ = builder.payload(payload).build();
        quon_classify_packet(module_, flow_, packet_.data(), static_cast<uint16_t>(packet_.size()),
                             time_ms, nullptr);
    }
    quon_classification give_up() { return quon_give_up(module_, flow_); }
    const quon_flow *flow() const { return flow_; }

  private:
    quon_module *module_;
    std::string client_, server_;
    uint8_t transport_;
    uint32_t seq_ = 7000;
    Bytes packet_;
    quon_flow *flow_ = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
};

// The first flow: a speed test from `client`, which leaves it in the cache.
void run_speed_test(FlowHarness &first, Opening opening) {
    if (opening == Opening::hi_hello) {
        first.send(Side::client, "HI 4f1c2a90e5d3\n", start_ms);
        first.send(Side::server, "HELLO 2.9 (2.9.0) 2023-09-21.1234.5a6b7c8\n", start_ms + 20);
        ASSERT_EQ(first.flow()->app_protocol, QUON_PROTO_OOKLA);
        ASSERT_EQ(first.flow()->master_protocol, 0);
    } else {
        first.handshake(start_ms);
        first.send(Side::client,
                   "GET /downloading?n=0.8374 HTTP/1.1\r\nHost: 198.51.100.2:8080\r\n\r\n",
                   start_ms + 20);
    }
}

struct CacheCase {
    const char *name;
    Opening opening;
    uint8_t first_transport;
    std::string client;       // of both flows
    std::string later_client; // of the later flow
    uint8_t later_transport;
    uint64_t later_after_ms; // from the speed test
    bool ookla;              // the later flow ends as Ookla from the cache
};

class SpeedTestCache : public testing::TestWithParam<CacheCase> {};

TEST_P(SpeedTestCache, LaterFlowOfTheClientIsOoklaWithinTheLifetime) {
    const CacheCase &c = GetParam();
    const std::string server =
        c.client.find(':') != std::string::npos ? "2001:db8::2" : "198.51.100.2";
    FlowHarness first(FlowEndpoints{c.first_transport, c.client, server, 40000, 8080});
    run_speed_test(first, c.opening);
    if (c.opening == Opening::http_download) {
        // HTTP names the speed test over itself.
        EXPECT_EQ(first.flow()->app_protocol, QUON_PROTO_OOKLA);
        EXPECT_EQ(first.flow()->master_protocol, QUON_PROTO_HTTP);
    }

    LaterFlow later(first.module(), c.later_client, server, c.later_transport);
    later.send(std::string(40, '\x5a'), start_ms + c.later_after_ms);
    later.send(std::string(40, '\xa5'), start_ms + c.later_after_ms + 5);
    const quon_classification result = later.give_up();
    if (c.ookla) {
        EXPECT_EQ(result.app, QUON_PROTO_OOKLA);
        EXPECT_EQ(result.master, 0);
        EXPECT_EQ(later.flow()->confidence, QUON_CONFIDENCE_DPI_PARTIAL_CACHE);
    } else {
        EXPECT_NE(result.app, QUON_PROTO_OOKLA);
        EXPECT_NE(later.flow()->confidence, QUON_CONFIDENCE_DPI_PARTIAL_CACHE);
    }
}

const CacheCase cache_cases[] = {
    {"udp_within_lifetime", Opening::hi_hello, 6, "192.0.2.1", "192.0.2.1", 17, 60'000, true},
    {"tcp_at_end_of_lifetime", Opening::hi_hello, 6, "192.0.2.1", "192.0.2.1", 6, 120'000, true},
    {"after_lifetime", Opening::hi_hello, 6, "192.0.2.1", "192.0.2.1", 6, 121'000, false},
    {"other_client", Opening::hi_hello, 6, "192.0.2.1", "192.0.2.7", 6, 10'000, false},
    {"speed_test_over_udp", Opening::hi_hello, 17, "192.0.2.1", "192.0.2.1", 6, 10'000, true},
    {"ipv6_client", Opening::hi_hello, 6, "2001:db8::1", "2001:db8::1", 6, 10'000, true},
    {"ipv6_other_client", Opening::hi_hello, 6, "2001:db8::1", "2001:db8::7", 6, 10'000, false},
    {"http_download", Opening::http_download, 6, "192.0.2.1", "192.0.2.1", 6, 60'000, true},
    {"http_download_after_lifetime", Opening::http_download, 6, "192.0.2.1", "192.0.2.1", 6,
     200'000, false},
};

INSTANTIATE_TEST_SUITE_P(Ookla, SpeedTestCache, testing::ValuesIn(cache_cases),
                         [](const testing::TestParamInfo<CacheCase> &case_info) {
                             return std::string(case_info.param.name);
                         });

// The cache's own calls: a flow's client is found once added, and a module
// whose cache is turned off (size 0) neither stores nor finds.
TEST(OoklaCache, AddAndLookUpByTheFlowsClient) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "198.51.100.2", 40000, 8080});
    harness.send(Side::client, "not a speed test", start_ms);
    EXPECT_EQ(quon_lookup_ookla_cache(harness.module(), harness.flow()), 0);
    EXPECT_EQ(quon_add_ookla_cache_entry(harness.module(), harness.flow()), 1);
    EXPECT_EQ(quon_lookup_ookla_cache(harness.module(), harness.flow()), 1);
    // A lookup leaves the entry in place.
    EXPECT_EQ(quon_lookup_ookla_cache(harness.module(), harness.flow()), 1);
    EXPECT_EQ(quon_lookup_ookla_cache(nullptr, harness.flow()), 0);
    EXPECT_EQ(quon_add_ookla_cache_entry(harness.module(), nullptr), 0);
}

TEST(OoklaCache, NoCacheNoEntries) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "198.51.100.2", 40000, 8080});
    ASSERT_EQ(quon_set_config(harness.module(), nullptr, "lru.ookla.size", "0"), 0);
    harness.send(Side::client, "HI 4f1c2a90e5d3\n", start_ms);
    harness.send(Side::server, "HELLO 2.9 (2.9.0) 2023-09-21.1234.5a6b7c8\n", start_ms + 20);
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_OOKLA);
    EXPECT_EQ(quon_add_ookla_cache_entry(harness.module(), harness.flow()), 0);
    EXPECT_EQ(quon_lookup_ookla_cache(harness.module(), harness.flow()), 0);
}

} // namespace
