// STUN and TURN beyond single crafted flows (rows/stun.txt): RFC 5769's
// sample responses rebuilt from their published fields, the stun cache
// across flows, the Signal cache, the hand-over to DTLS and its undo, and
// the monitoring state with its per-packet copy of the addresses.

#include "flow_harness.h"
#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/tls.h"
#include "support/packet_builder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using zolt_test::Bytes;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::PacketBuilder;
using zolt_test::Side;

// A clock of this century: zero-filled datagram bytes are no fresh uTP
// time stamps then.
constexpr uint64_t start_ms = 1'700'000'000'000;

constexpr uint32_t cookie = 0x2112A442;
const Bytes transaction_id = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                              0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

void put16(Bytes &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put32(Bytes &out, uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// One attribute, its value padded to 4 bytes.
void attribute(Bytes &out, uint16_t type, const Bytes &value) {
    put16(out, type);
    put16(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    while (out.size() % 4 != 0)
        out.push_back(0);
}

Bytes text(std::string_view value) { return Bytes(value.begin(), value.end()); }

// A message with the cookie and the sample transaction id.
Bytes message(uint16_t type, const Bytes &attributes) {
    Bytes out;
    put16(out, type);
    put16(out, static_cast<uint32_t>(attributes.size()));
    put32(out, cookie);
    out.insert(out.end(), transaction_id.begin(), transaction_id.end());
    out.insert(out.end(), attributes.begin(), attributes.end());
    return out;
}

std::string as_payload(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// XOR-MAPPED-ADDRESS as RFC 8489 encodes it: the port masked by the
// cookie's upper half, the address by the cookie (and, for IPv6, the
// transaction id).
Bytes xor_address(const std::string &address, uint16_t port) {
    Bytes value = {0};
    uint8_t mask[16];
    for (int i = 0; i < 4; i++)
        mask[i] = static_cast<uint8_t>(cookie >> (24 - 8 * i));
    std::memcpy(mask + 4, transaction_id.data(), 12);
    uint8_t raw[16] = {};
    const bool ipv6 = address.find(':') != std::string::npos;
    EXPECT_EQ(inet_pton(ipv6 ? AF_INET6 : AF_INET, address.c_str(), raw), 1);
    value.push_back(ipv6 ? 2 : 1);
    put16(value, port ^ (cookie >> 16));
    for (int i = 0; i < (ipv6 ? 16 : 4); i++)
        value.push_back(raw[i] ^ mask[i]);
    return value;
}

// ---- RFC 5769's sample responses ---------------------------------------------

struct SampleResponse {
    const char *name;
    FlowEndpoints endpoints;
    const char *mapped; // the published XOR-MAPPED-ADDRESS
    const char *expected_text;
};

class Rfc5769Response : public testing::TestWithParam<SampleResponse> {};

// The samples carry SOFTWARE "test vector ", XOR-MAPPED-ADDRESS, then
// MESSAGE-INTEGRITY and FINGERPRINT, whose values the dissector does not
// check (zero here).
TEST_P(Rfc5769Response, GivesThePublishedMappedAddress) {
    const SampleResponse &c = GetParam();
    Bytes attributes;
    attribute(attributes, 0x8022, text("test vector "));
    attribute(attributes, 0x0020, xor_address(c.mapped, 32853));
    attribute(attributes, 0x0008, Bytes(20, 0));
    attribute(attributes, 0x8028, Bytes(4, 0));
    FlowHarness harness(c.endpoints);
    harness.send(Side::server, as_payload(message(0x0101, attributes)), start_ms);

    const quon_flow *flow = harness.flow();
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_STUN);
    EXPECT_EQ(quon_stun_record(flow).mapped_address.port, 32853);
    EXPECT_EQ(quon_stun_record(flow).mapped_address_count, 1);
    uint8_t raw[16] = {};
    const bool ipv6 = std::string(c.mapped).find(':') != std::string::npos;
    ASSERT_EQ(inet_pton(ipv6 ? AF_INET6 : AF_INET, c.mapped, raw), 1);
    EXPECT_EQ(std::memcmp(quon_stun_record(flow).mapped_address.address.bytes, raw, ipv6 ? 16 : 4),
              0);
    EXPECT_EQ(quon_stun_record(flow).mapped_address.flags, ipv6 ? 1 : 0);
    EXPECT_NE(harness.classification_json().find(c.expected_text), std::string::npos)
        << harness.classification_json();
}

const SampleResponse samples[] = {
    {"ipv4", {17, "192.0.2.1", "192.0.2.2", 32853, 5000}, "192.0.2.1",
     "\"mapped_address\":\"192.0.2.1:32853\""},
    {"ipv6",
     {17, "2001:db8:1234:5678:11:2233:4455:6677", "2001:db8::2", 32853, 5000},
     "2001:db8:1234:5678:11:2233:4455:6677",
     ":32853\""},
};

INSTANTIATE_TEST_SUITE_P(Stun, Rfc5769Response, testing::ValuesIn(samples),
                         [](const testing::TestParamInfo<SampleResponse> &sample) {
                             return std::string(sample.param.name);
                         });

// ---- flows after the first ---------------------------------------------------

// A later UDP flow through the same module.
class LaterFlow {
  public:
    LaterFlow(quon_module *module, std::string client, uint16_t client_port, std::string server,
              uint16_t server_port)
        : module_(module), client_(std::move(client)), server_(std::move(server)),
          client_port_(client_port), server_port_(server_port) {}
    ~LaterFlow() {
        quon_release_flow_data(flow_);
        std::free(flow_);
    }
    LaterFlow(const LaterFlow &) = delete;
    LaterFlow &operator=(const LaterFlow &) = delete;

    void send(const Bytes &payload, uint64_t time_ms) {
        packet_ = PacketBuilder::ipv4(client_, server_)
                      .udp(client_port_, server_port_)
                      .payload(payload)
                      .build();
        quon_classify_packet(module_, flow_, packet_.data(), static_cast<uint16_t>(packet_.size()),
                             time_ms, nullptr);
    }
    const quon_flow *flow() const { return flow_; }

  private:
    quon_module *module_;
    std::string client_, server_;
    uint16_t client_port_, server_port_;
    Bytes packet_;
    quon_flow *flow_ = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
};

Bytes realm(std::string_view value) {
    Bytes attributes;
    attribute(attributes, 0x0014, text(value));
    return message(0x0113, attributes);
}

const Bytes binding_request = message(0x0001, {});

// An endpoint of a classified flow names the application of the next flow
// that reaches it, within the cache's lifetime (300 s).
TEST(StunCache, LaterFlowToACachedServerTakesItsApplication) {
    FlowHarness first(FlowEndpoints{17, "192.0.2.1", "198.51.100.2", 40000, 5000});
    first.send(Side::server, as_payload(realm("turn.google.com")), start_ms);
    ASSERT_EQ(first.flow()->app_protocol, QUON_PROTO_GOOGLECALL);
    ASSERT_EQ(first.flow()->master_protocol, QUON_PROTO_STUN);

    LaterFlow within(first.module(), "192.0.2.9", 41000, "198.51.100.2", 5000);
    within.send(binding_request, start_ms + 10'000);
    EXPECT_EQ(within.flow()->app_protocol, QUON_PROTO_GOOGLECALL);
    EXPECT_EQ(within.flow()->master_protocol, QUON_PROTO_STUN);
    EXPECT_EQ(within.flow()->confidence, QUON_CONFIDENCE_DPI_CACHE);

    LaterFlow after(first.module(), "192.0.2.10", 41000, "198.51.100.2", 5000);
    after.send(binding_request, start_ms + 400'000);
    EXPECT_EQ(after.flow()->app_protocol, QUON_PROTO_STUN);

    LaterFlow other_port(first.module(), "192.0.2.11", 41000, "198.51.100.2", 5001);
    other_port.send(binding_request, start_ms + 10'000);
    EXPECT_EQ(other_port.flow()->app_protocol, QUON_PROTO_STUN);
}

// A TURN client's XOR-PEER-ADDRESS is stored under the key the lookups
// use, so the peer's own flow is found.
TEST(StunCache, PeerAddressOfACallNamesThePeersFlow) {
    FlowHarness first(FlowEndpoints{17, "192.0.2.1", "198.51.100.2", 40000, 5000});
    first.send(Side::server, as_payload(realm("turn.google.com")), start_ms);
    ASSERT_EQ(first.flow()->app_protocol, QUON_PROTO_GOOGLECALL);
    Bytes peer;
    attribute(peer, 0x0012, xor_address("203.0.113.5", 5555));
    first.send(Side::client, as_payload(message(0x0008, peer)));
    EXPECT_EQ(quon_stun_record(first.flow()).peer_address.port, 5555);

    LaterFlow to_peer(first.module(), "192.0.2.1", 42000, "203.0.113.5", 5555);
    to_peer.send(binding_request, start_ms + 1'000);
    EXPECT_EQ(to_peer.flow()->app_protocol, QUON_PROTO_GOOGLECALL);
    EXPECT_EQ(to_peer.flow()->confidence, QUON_CONFIDENCE_DPI_CACHE);
}

// ---- the Signal cache ------------------------------------------------------------

TEST(SignalCache, AddAndLookUpByTheFlowsClient) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "198.51.100.2", 40000, 5000});
    harness.send(Side::client, as_payload(binding_request), start_ms);
    EXPECT_FALSE(quon_lookup_signal_cache(harness.module(), harness.flow()));
    EXPECT_EQ(quon_add_signal_cache_entry(harness.module(), harness.flow()), 1);
    EXPECT_TRUE(quon_lookup_signal_cache(harness.module(), harness.flow()));
    EXPECT_FALSE(quon_lookup_signal_cache(nullptr, harness.flow()));
    EXPECT_EQ(quon_add_signal_cache_entry(harness.module(), nullptr), 0);
}

TEST(SignalCache, NoCacheNoEntries) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "198.51.100.2", 40000, 5000});
    ASSERT_EQ(quon_set_config(harness.module(), nullptr, "lru.signal.size", "0"), 0);
    harness.send(Side::client, as_payload(binding_request), start_ms);
    EXPECT_EQ(quon_add_signal_cache_entry(harness.module(), harness.flow()), 0);
    EXPECT_FALSE(quon_lookup_signal_cache(harness.module(), harness.flow()));
}

// Cloudflare's TURN service names Signal only for a client that the TLS
// parser saw reach Signal's service.
TEST(SignalCache, CloudflareRealmOfASignalClientIsSignalVoip) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "198.51.100.2", 40000, 5000});
    harness.send(Side::client, as_payload(binding_request), start_ms);
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_STUN);
    quon_add_signal_cache_entry(harness.module(), harness.flow());
    harness.send(Side::server, as_payload(realm("turn.cloudflare.com")));
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_SIGNALVOIP);
    EXPECT_EQ(harness.flow()->master_protocol, QUON_PROTO_STUN);
}

// ---- DTLS on the media path --------------------------------------------------------

// A DTLS record: content type, version DTLS 1.2, epoch and sequence 0.
Bytes dtls_record(uint8_t content_type, const Bytes &body) {
    Bytes out = {content_type, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0};
    put16(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

struct DtlsCase {
    const char *name;
    Bytes record;
    uint16_t app;    // afterwards
    uint16_t master;
    bool dtls_inside;
    uint16_t budget_added;
};

class DtlsInsideStun : public testing::TestWithParam<DtlsCase> {};

// The TLS dissector takes the flow over for ten more packets; when it does
// not find DTLS there, the flow's pair, flag and budget go back.
TEST_P(DtlsInsideStun, SwitchesOrUndoes) {
    const DtlsCase &c = GetParam();
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "198.51.100.2", 40000, 5000});
    harness.send(Side::server, as_payload(realm("turn.google.com")), start_ms);
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_GOOGLECALL);
    ASSERT_NE(harness.flow()->extra_dissection, nullptr);
    const uint16_t budget = harness.flow()->extra_packet_budget;

    harness.send(Side::client, as_payload(c.record));
    const quon_flow *flow = harness.flow();
    EXPECT_EQ(flow->app_protocol, c.app);
    EXPECT_EQ(flow->master_protocol, c.master);
    EXPECT_EQ((flow->l4.udp.stun_flags & quon_stun_dtls_inside) != 0, c.dtls_inside);
    EXPECT_EQ(flow->extra_packet_budget, budget + c.budget_added);
}

const DtlsCase dtls_cases[] = {
    // Application data is DTLS at once: the call goes on over DTLS.
    {"application_data", dtls_record(23, Bytes(40, 0x5a)), QUON_PROTO_GOOGLECALL,
     QUON_PROTO_DTLS, true, 10},
    // A handshake record whose message is cut: not DTLS, the call stays.
    {"broken_handshake", dtls_record(22, {1, 0, 0}), QUON_PROTO_GOOGLECALL, QUON_PROTO_STUN,
     false, 0},
};

INSTANTIATE_TEST_SUITE_P(Stun, DtlsInsideStun, testing::ValuesIn(dtls_cases),
                         [](const testing::TestParamInfo<DtlsCase> &dtls_case) {
                             return std::string(dtls_case.param.name);
                         });

TEST(DtlsInsideStun, KnobOffLeavesTheRecordAlone) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "198.51.100.2", 40000, 5000});
    ASSERT_EQ(quon_set_config(harness.module(), "stun", "tls_dissection", "disable"), 0);
    harness.send(Side::server, as_payload(realm("turn.google.com")), start_ms);
    harness.send(Side::client, as_payload(dtls_record(23, Bytes(40, 0x5a))));
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_GOOGLECALL);
    EXPECT_EQ(harness.flow()->master_protocol, QUON_PROTO_STUN);
}

// A TCP STUN flow that carries DTLS is of the DTLS family.
TEST(DtlsInsideStun, TcpFlowWithTheFlagIsDtlsFamily) {
    FlowHarness harness(FlowEndpoints{6, "192.0.2.1", "198.51.100.2", 40000, 443});
    harness.handshake(start_ms);
    quon_flow *flow = harness.flow();
    EXPECT_EQ(quon_tls_family_protocol(harness.module(), flow), QUON_PROTO_TLS);
    flow->l4.tcp.stun_flags |= quon_stun_dtls_inside;
    EXPECT_EQ(quon_tls_family_protocol(harness.module(), flow), QUON_PROTO_DTLS);
}

// ---- monitoring ------------------------------------------------------------------

// With STUN monitored the flow enters the monitoring state, and every
// packet's address attributes are copied into the flow's scratch record.
TEST(StunMonitoring, CopiesEachPacketsAddresses) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "198.51.100.2", 40000, 5000});
    ASSERT_EQ(quon_set_config(harness.module(), "STUN", "monitoring", "enable"), 0);
    harness.send(Side::server, as_payload(realm("turn.google.com")), start_ms);
    const quon_flow *flow = harness.flow();
    ASSERT_NE(flow->packet_scratch, nullptr);
    EXPECT_EQ(flow->packet_scratch_size, 100u);
    for (int i = 0; i < 10 && flow->state != QUON_FLOW_MONITORING; i++)
        harness.send(Side::client, as_payload(binding_request));
    EXPECT_EQ(flow->state, QUON_FLOW_MONITORING);

    Bytes attributes;
    attribute(attributes, 0x0020, xor_address("192.0.2.77", 6000));
    harness.send(Side::server, as_payload(message(0x0101, attributes)));
    quon_address_port copy{};
    std::memcpy(&copy, flow->packet_scratch, sizeof(copy));
    EXPECT_EQ(copy.port, 6000);
    EXPECT_EQ(copy.address.bytes[3], 77);
    // The flow's own field keeps the first address it saw.
    EXPECT_EQ(quon_stun_record(flow).mapped_address.port, 6000);
    attributes.clear();
    attribute(attributes, 0x0020, xor_address("192.0.2.78", 6001));
    harness.send(Side::server, as_payload(message(0x0101, attributes)));
    std::memcpy(&copy, flow->packet_scratch, sizeof(copy));
    EXPECT_EQ(copy.port, 6001);
    EXPECT_EQ(quon_stun_record(flow).mapped_address.port, 6000);
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_GOOGLECALL);
}

TEST(Stun, SpecificApplications) {
    for (uint16_t id : {0, QUON_PROTO_DTLS, QUON_PROTO_STUN, QUON_PROTO_RTP, QUON_PROTO_RTCP,
                        QUON_PROTO_TELEGRAM, QUON_PROTO_SRTP})
        EXPECT_FALSE(quon_stun_app_is_specific(id)) << id;
    for (uint16_t id : {QUON_PROTO_GOOGLECALL, QUON_PROTO_ZOOM, QUON_PROTO_TELEGRAMVOIP})
        EXPECT_TRUE(quon_stun_app_is_specific(id)) << id;
}

} // namespace
