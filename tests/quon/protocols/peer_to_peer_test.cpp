// Peer-to-peer and crypto-currency dissectors: what the crafted rows
// (rows/peer_to_peer.txt) cannot show. The address-pair key of the mining
// cache, checked against the addresses themselves and against the
// BitTorrent pair key; the cache that labels a later flow between the same
// hosts when the engine gives up, until its entry is too old; the Gnutella
// user agent; and the currency a pool request names.

#include "flow_harness.h"
#include "quon/core/flow.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/mining.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::PacketBuilder;
using zolt_test::Side;

const std::string levin_handshake("\x01\x21\x01\x01\x01\x01\x01\x01"
                                  "\x01\x00\x00\x00\x00\x00\x00\x00\x01\xe9\x03\x00\x00",
                                  21);

uint32_t ipv4_as_stored(const char *text) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1);
    return address.s_addr;
}

// The library's IPv6 cache-key hash of an address given as text.
uint64_t mult31(const char *text) {
    uint8_t bytes[16]{};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1);
    return quon_mult31_hash(bytes, sizeof(bytes));
}

TEST(MiningPairKey, Ipv4IsClientAddressOverServerAddress) {
    FlowHarness harness(FlowEndpoints{6, "192.0.2.7", "198.51.100.9", 40000, 18080});
    harness.send(Side::client, levin_handshake);
    const uint64_t expected = uint64_t{ipv4_as_stored("192.0.2.7")} << 32 |
                              ipv4_as_stored("198.51.100.9");
    EXPECT_EQ(quon_build_mining_pair_key(harness.flow()), expected);
    EXPECT_EQ(quon_build_mining_pair_key(harness.flow()),
              quon_build_bittorrent_pair_key(harness.flow()));
}

TEST(MiningPairKey, Ipv6HashesBothAddresses) {
    FlowHarness harness(FlowEndpoints{6, "2001:db8::7", "2001:db8:1::9", 40000, 18080});
    harness.send(Side::client, levin_handshake);
    const uint64_t expected =
        mult31("2001:db8::7") << 32 | (mult31("2001:db8:1::9") & 0xFFFFFFFFu);
    EXPECT_EQ(quon_build_mining_pair_key(harness.flow()), expected);
    EXPECT_EQ(quon_build_mining_pair_key(harness.flow()),
              quon_build_bittorrent_pair_key(harness.flow()));
}

struct GivenUp {
    uint16_t app;
    uint32_t confidence;
};

// A later flow of the same module: a SYN between the given hosts on other
// ports, then the engine gives up on it.
GivenUp later_flow(quon_module *module, const char *client, const char *server,
                   uint64_t time_ms) {
    auto *flow = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
    const zolt_test::Bytes syn =
        PacketBuilder::ipv4(client, server).tcp(51000, 9999).flags(0x02).build();
    quon_classify_packet(module, flow, syn.data(), static_cast<uint16_t>(syn.size()), time_ms,
                         nullptr);
    const GivenUp result{quon_give_up(module, flow).app, flow->confidence};
    quon_release_flow_data(flow);
    std::free(flow);
    return result;
}

struct CacheCase {
    const char *name;
    const char *cache_size; // lru.mining.size
    const char *client;     // of the later flow
    uint64_t later_ms;      // time of the later flow; the first one is at 1 s
    uint16_t expected;      // what giving up on it gives
};

class MiningCache : public testing::TestWithParam<CacheCase> {};

TEST_P(MiningCache, LabelsLaterFlowBetweenTheSameHosts) {
    const CacheCase &c = GetParam();
    FlowHarness monero(FlowEndpoints{6, "10.9.0.1", "10.9.0.2", 40000, 18080});
    ASSERT_EQ(quon_set_config(monero.module(), nullptr, "lru.mining.size", c.cache_size), 0);
    // No port or address guess: what giving up finds comes from the cache.
    ASSERT_EQ(quon_set_config(monero.module(), nullptr, "dpi.guess_on_giveup", "0"), 0);
    ASSERT_EQ(monero.send(Side::client, levin_handshake, 1000).app, QUON_PROTO_MONERO);
    const GivenUp later = later_flow(monero.module(), c.client, "10.9.0.2", c.later_ms);
    EXPECT_EQ(later.app, c.expected);
    if (c.expected != 0) {
        EXPECT_EQ(later.confidence, uint32_t{QUON_CONFIDENCE_DPI_PARTIAL_CACHE});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MiningCache,
    testing::Values(CacheCase{"same_hosts", "1024", "10.9.0.1", 60'000, QUON_PROTO_MONERO},
                    CacheCase{"at_ttl", "1024", "10.9.0.1", 301'000, QUON_PROTO_MONERO},
                    CacheCase{"past_ttl", "1024", "10.9.0.1", 400'000, 0},
                    CacheCase{"other_client", "1024", "10.9.0.3", 60'000, 0},
                    CacheCase{"no_cache", "0", "10.9.0.1", 60'000, 0}),
    [](const testing::TestParamInfo<CacheCase> &row) { return std::string(row.param.name); });

TEST(Gnutella, KeepsTheHandshakeUserAgent) {
    FlowHarness harness(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 40000, 6346});
    harness.handshake(1000);
    const auto result = harness.send(
        Side::client, "GNUTELLA CONNECT/0.6\r\nUser-Agent: gtk-gnutella/1.2.2\r\n\r\n");
    EXPECT_EQ(result.app, QUON_PROTO_GNUTELLA);
    ASSERT_NE(harness.http().user_agent, nullptr);
    EXPECT_STREQ(harness.http().user_agent, "gtk-gnutella/1.2.2");
}

struct CurrencyCase {
    const char *name;
    const char *request;
    const char *currency;
};

class MiningCurrency : public testing::TestWithParam<CurrencyCase> {};

TEST_P(MiningCurrency, NamesTheCurrencyOfTheRequest) {
    const CurrencyCase &c = GetParam();
    FlowHarness harness(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 40000, 3333});
    EXPECT_EQ(harness.send(Side::client, c.request).app, QUON_PROTO_MINING);
    EXPECT_STREQ(harness.flow()->protocol_data.mining.currency, c.currency);
    // The currency is kept, not exported.
    EXPECT_EQ(harness.classification_json().find(c.currency[0] ? c.currency : "currency"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MiningCurrency,
    testing::Values(
        CurrencyCase{"stratum", "{\"id\":1,\"method\":\"mining.subscribe\",\"params\":[]}\n", ""},
        CurrencyCase{"stratum_zcash",
                     "{\"id\":1,\"method\":\"mining.subscribe\",\"params\":[\"zcash\"]}\n",
                     "ZCash"},
        CurrencyCase{"xmr_stak", "{\"params\":{\"agent\":\"xmr-stak-cpu/1.3\"}}\n",
                     "ZCash/Monero"},
        CurrencyCase{"eth_proxy", "{\"id\": 1, \"method\": \"eth_submitLogin\"}\n", "Ethereum"}),
    [](const testing::TestParamInfo<CurrencyCase> &row) { return std::string(row.param.name); });

} // namespace
