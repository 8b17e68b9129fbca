// Packet processing: the classification record, the protocol stack, the
// rewrites, the per-packet step order and the payload heuristics.

#include "quon/core/dissector.h"
#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/quon.h"

#include "support/engine_handles.h"
#include "support/packet_builder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using zolt_test::Bytes;
using zolt_test::finalized_module;
using zolt_test::FlowPtr;
using zolt_test::ModulePtr;
using zolt_test::new_flow;
using zolt_test::PacketBuilder;

namespace {

// Protocols without rewrites or risky breeds, for the abstract stack cases.
constexpr uint16_t A1 = QUON_PROTO_GOOGLE, A2 = QUON_PROTO_TWITTER, A3 = QUON_PROTO_YOUTUBE,
                   A4 = QUON_PROTO_WHATSAPP;

quon_classification classify(quon_module *module, quon_flow *flow, const Bytes &packet,
                             uint64_t time_ms = 1000) {
    return quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                                time_ms, nullptr);
}

std::vector<uint16_t> stack_of(const quon_flow *flow) {
    return {flow->protocol_stack.ids, flow->protocol_stack.ids + flow->protocol_stack.count};
}

bool has_risk(const quon_flow *flow, quon_risk risk) { return (flow->risk >> risk) & 1; }

// A TCP handshake between 10.0.0.1:40000 and 10.0.0.2:port, then the
// payloads from the client.
std::vector<Bytes> tcp_session(uint16_t port, const std::vector<Bytes> &payloads) {
    std::vector<Bytes> packets;
    auto client = [port] { return PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").tcp(40000, port); };
    auto server = [port] { return PacketBuilder::ipv4("10.0.0.2", "10.0.0.1").tcp(port, 40000); };
    packets.push_back(client().flags(zolt_test::tcp_syn).seq(100).build());
    packets.push_back(
        server().flags(zolt_test::tcp_syn | zolt_test::tcp_ack).seq(500).ack_number(101).build());
    packets.push_back(client().flags(zolt_test::tcp_ack).seq(101).ack_number(501).build());
    uint32_t seq = 101;
    for (const Bytes &payload : payloads) {
        packets.push_back(client()
                              .flags(zolt_test::tcp_ack | zolt_test::tcp_psh)
                              .seq(seq)
                              .ack_number(501)
                              .payload(payload)
                              .build());
        seq += static_cast<uint32_t>(payload.size());
    }
    return packets;
}

Bytes random_bytes(size_t length, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(length);
    for (uint8_t &byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The start of a small Windows executable: "MZ", the PE header offset at 60
// and the "PE\0\0" signature there.
Bytes pe_image(uint32_t pe_offset, size_t length = 256) {
    Bytes image(length, 0);
    image[0] = 'M';
    image[1] = 'Z';
    std::memcpy(&image[60], &pe_offset, 4); // little-endian host
    if (uint64_t{pe_offset} + 4 <= length)
        std::memcpy(&image[pe_offset], "PE\0\0", 4);
    return image;
}

Bytes shortened(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

Bytes elf_image(uint32_t version) {
    Bytes image(64, 0);
    std::memcpy(image.data(), "\177ELF\2\1\1", 7); // 64-bit, little-endian, version 1
    std::memcpy(&image[20], &version, 4);
    return image;
}

// A dissector that looks at every packet and never decides, standing in
// for the module's dispatch lists while it lives, so that flows stay
// unclassified without being given up on.
int looks_seen = 0;
void look_and_pass(quon_module *, quon_flow *) { looks_seen++; }

class UndecidedDissector {
  public:
    explicit UndecidedDissector(quon_module *module) : module_(module), saved_(*module) {
        std::strcpy(entry_.name, "undecided");
        entry_.fn = look_and_pass;
        for (quon_dissector_entry **list :
             {&module->tcp_payload_dissectors, &module->tcp_no_payload_dissectors,
              &module->udp_dissectors, &module->other_dissectors})
            *list = &entry_;
        module->tcp_payload_dissector_count = module->tcp_no_payload_dissector_count =
            module->udp_dissector_count = module->other_dissector_count = 1;
    }
    ~UndecidedDissector() {
        module_->tcp_payload_dissectors = saved_.tcp_payload_dissectors;
        module_->tcp_no_payload_dissectors = saved_.tcp_no_payload_dissectors;
        module_->udp_dissectors = saved_.udp_dissectors;
        module_->other_dissectors = saved_.other_dissectors;
        module_->tcp_payload_dissector_count = saved_.tcp_payload_dissector_count;
        module_->tcp_no_payload_dissector_count = saved_.tcp_no_payload_dissector_count;
        module_->udp_dissector_count = saved_.udp_dissector_count;
        module_->other_dissector_count = saved_.other_dissector_count;
    }
    UndecidedDissector(const UndecidedDissector &) = delete;
    UndecidedDissector &operator=(const UndecidedDissector &) = delete;

  private:
    quon_module *module_;
    quon_module saved_;
    quon_dissector_entry entry_{};
};

// ---- protocol stack ------------------------------------------------------

struct StackCase {
    const char *name;
    std::vector<uint16_t> before;
    uint16_t app;
    uint16_t master;
    std::vector<uint16_t> after;
};

class StackUpdate : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackUpdate, RecordsThePairOnTheStack) {
    const StackCase &c = GetParam();
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    for (uint16_t id : c.before)
        quon_stack_append(&flow->protocol_stack, id);
    quon_set_flow_protocol(module.get(), flow.get(), c.app, c.master, QUON_CONFIDENCE_DPI);
    EXPECT_EQ(stack_of(flow.get()), c.after);
    EXPECT_EQ(flow->state, QUON_FLOW_CLASSIFIED);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StackUpdate,
    ::testing::Values(
        StackCase{"EmptyGoogleOverTls",
                  {},
                  QUON_PROTO_GOOGLE,
                  QUON_PROTO_TLS,
                  {QUON_PROTO_TLS, QUON_PROTO_GOOGLE}},
        StackCase{
            "HttpThenTls", {QUON_PROTO_HTTP}, QUON_PROTO_TLS, 0, {QUON_PROTO_HTTP, QUON_PROTO_TLS}},
        StackCase{"HttpThenGoogleOverTls",
                  {QUON_PROTO_HTTP},
                  QUON_PROTO_GOOGLE,
                  QUON_PROTO_TLS,
                  {QUON_PROTO_HTTP, QUON_PROTO_TLS, QUON_PROTO_GOOGLE}},
        StackCase{"TlsThenGoogle",
                  {QUON_PROTO_TLS},
                  QUON_PROTO_GOOGLE,
                  0,
                  {QUON_PROTO_TLS, QUON_PROTO_GOOGLE}},
        StackCase{"TlsSlidesUnderTop",
                  {QUON_PROTO_HTTP, QUON_PROTO_GOOGLE},
                  QUON_PROTO_TLS,
                  0,
                  {QUON_PROTO_HTTP, QUON_PROTO_TLS, QUON_PROTO_GOOGLE}},
        StackCase{"SamePairAgain",
                  {QUON_PROTO_TLS, QUON_PROTO_GOOGLE},
                  QUON_PROTO_GOOGLE,
                  QUON_PROTO_TLS,
                  {QUON_PROTO_TLS, QUON_PROTO_GOOGLE}},
        StackCase{"RtpBecomesStun",
                  {QUON_PROTO_RTP},
                  QUON_PROTO_SRTP,
                  QUON_PROTO_STUN,
                  {QUON_PROTO_STUN, QUON_PROTO_SRTP}},
        StackCase{"GoogleThenGoogleOverTls",
                  {QUON_PROTO_GOOGLE},
                  QUON_PROTO_GOOGLE,
                  QUON_PROTO_TLS,
                  {QUON_PROTO_GOOGLE, QUON_PROTO_TLS}},
        StackCase{"GoogleThenGoogleOverHttp",
                  {QUON_PROTO_GOOGLE},
                  QUON_PROTO_GOOGLE,
                  QUON_PROTO_HTTP,
                  {QUON_PROTO_GOOGLE, QUON_PROTO_HTTP, QUON_PROTO_GOOGLE}},
        StackCase{"LowerIsBottom", {A1, A2, A3}, A2, A1, {A1, A2, A3, A2}},
        StackCase{"TopReplaced", {A1, A4, A3}, A3, A2, {A1, A4, A2, A3}},
        StackCase{"EmptySrtpAlone", {}, 0, QUON_PROTO_SRTP, {QUON_PROTO_SRTP}},
        StackCase{"DtlsUnderItself", {A1, A2}, QUON_PROTO_DTLS, 0, {A1, QUON_PROTO_DTLS, A2}},
        // Full stacks stay within their capacity.
        StackCase{"SevenHeldNoGrowth",
                  {A1, A2, A3, A4, A1, A2, A3},
                  A4,
                  A2,
                  {A1, A2, A3, A4, A1, A2, A3}},
        StackCase{"EightHeldKeepsItsTop",
                  {A1, A2, A3, A4, A1, A2, A3, A4},
                  QUON_PROTO_TLS,
                  0,
                  {A1, A2, A3, A4, A1, A2, A3, A4}},
        StackCase{"SevenHeldTlsSlidesUnder",
                  {A1, A2, A3, A4, A1, A2, A3},
                  QUON_PROTO_TLS,
                  0,
                  {A1, A2, A3, A4, A1, A2, QUON_PROTO_TLS, A3}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// ---- quon_set_flow_protocol ----------------------------------------------

TEST(SetFlowProtocol, NormalisesThePair) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    struct {
        uint16_t app, master, stored_app, stored_master;
    } cases[] = {{0, QUON_PROTO_HTTP, QUON_PROTO_HTTP, 0},
                 {QUON_PROTO_HTTP, QUON_PROTO_HTTP, QUON_PROTO_HTTP, 0},
                 {QUON_PROTO_GOOGLE, QUON_PROTO_TLS, QUON_PROTO_GOOGLE, QUON_PROTO_TLS}};
    for (const auto &c : cases) {
        FlowPtr flow = new_flow();
        quon_set_flow_protocol(module.get(), flow.get(), c.app, c.master, QUON_CONFIDENCE_DPI);
        EXPECT_EQ(flow->app_protocol, c.stored_app);
        EXPECT_EQ(flow->master_protocol, c.stored_master);
        EXPECT_EQ(flow->confidence, QUON_CONFIDENCE_DPI);
    }
}

TEST(SetFlowProtocol, AppOnlyKeepsTheMaster) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    quon_set_flow_app_protocol(module.get(), flow.get(), QUON_PROTO_TLS, QUON_CONFIDENCE_DPI);
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_TLS);
    EXPECT_EQ(flow->master_protocol, 0);
    quon_set_flow_app_protocol(module.get(), flow.get(), QUON_PROTO_GOOGLE, QUON_CONFIDENCE_DPI);
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_GOOGLE);
    EXPECT_EQ(flow->master_protocol, QUON_PROTO_TLS);
    quon_set_flow_app_protocol(module.get(), flow.get(), QUON_PROTO_TEAMS, QUON_CONFIDENCE_DPI);
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_TEAMS);
    EXPECT_EQ(flow->master_protocol, QUON_PROTO_TLS);
}

TEST(SetFlowProtocol, MonitoredFlowIsNotChanged) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    quon_set_flow_protocol(module.get(), flow.get(), QUON_PROTO_STUN, 0, QUON_CONFIDENCE_DPI);
    flow->state = QUON_FLOW_MONITORING;
    testing::internal::CaptureStdout();
    quon_set_flow_protocol(module.get(), flow.get(), QUON_PROTO_GOOGLE, QUON_PROTO_TLS,
                           QUON_CONFIDENCE_DPI);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Impossible to update classification while in monitoring state! 0/78->126/91\n");
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_STUN);
    EXPECT_EQ(stack_of(flow.get()), std::vector<uint16_t>{QUON_PROTO_STUN});
    EXPECT_EQ(flow->state, QUON_FLOW_MONITORING);
}

TEST(SetFlowProtocol, RemoteDesktopRaisesWhateverTheConfidence) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr rdp = new_flow();
    quon_set_flow_protocol(module.get(), rdp.get(), QUON_PROTO_RDP, 0,
                           QUON_CONFIDENCE_MATCH_BY_PORT);
    EXPECT_TRUE(has_risk(rdp.get(), QUON_DESKTOP_OR_FILE_SHARING_SESSION));

    FlowPtr anydesk_tcp = new_flow();
    anydesk_tcp->l4_protocol = 6;
    quon_set_flow_protocol(module.get(), anydesk_tcp.get(), QUON_PROTO_ANYDESK, 0,
                           QUON_CONFIDENCE_DPI);
    EXPECT_TRUE(has_risk(anydesk_tcp.get(), QUON_DESKTOP_OR_FILE_SHARING_SESSION));

    FlowPtr anydesk_udp = new_flow();
    anydesk_udp->l4_protocol = 17;
    quon_set_flow_protocol(module.get(), anydesk_udp.get(), QUON_PROTO_ANYDESK, 0,
                           QUON_CONFIDENCE_DPI);
    EXPECT_FALSE(has_risk(anydesk_udp.get(), QUON_DESKTOP_OR_FILE_SHARING_SESSION));
}

TEST(SetFlowProtocol, UnsafeBreedRaisesExceptForSmbNamedPipes) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    ASSERT_GE(quon_protocol_entry_by_id(module.get(), QUON_PROTO_SMBV1)->breed, 4u);

    FlowPtr plain = new_flow();
    quon_set_flow_protocol(module.get(), plain.get(), QUON_PROTO_SMBV1, 0, QUON_CONFIDENCE_DPI);
    EXPECT_TRUE(has_risk(plain.get(), QUON_UNSAFE_PROTOCOL));

    // The view's payload is what the dissector is looking at.
    Bytes pipe(100, 0);
    pipe[86] = '%';
    Bytes header(20, 0);
    module->packet.payload = pipe.data();
    module->packet.payload_length = static_cast<uint16_t>(pipe.size());
    module->packet.tcp_header = header.data();
    FlowPtr named_pipe = new_flow();
    quon_set_flow_protocol(module.get(), named_pipe.get(), QUON_PROTO_SMBV1, 0,
                           QUON_CONFIDENCE_DPI);
    EXPECT_FALSE(has_risk(named_pipe.get(), QUON_UNSAFE_PROTOCOL));

    // In a NetBIOS datagram byte 86 is the SMB command: 0x25 (a mailslot
    // transaction, '%') is SMBv1 like any other.
    module->packet.tcp_header = nullptr;
    module->packet.udp_header = header.data();
    FlowPtr datagram = new_flow();
    datagram->l4_protocol = 17;
    quon_set_flow_protocol(module.get(), datagram.get(), QUON_PROTO_SMBV1, QUON_PROTO_NETBIOS,
                           QUON_CONFIDENCE_DPI);
    EXPECT_TRUE(has_risk(datagram.get(), QUON_UNSAFE_PROTOCOL));
    module->packet.udp_header = nullptr;
    module->packet.payload = nullptr;
    module->packet.payload_length = 0;
}

struct RewriteCase {
    const char *name;
    uint16_t app, master, by_ip;
    uint8_t l4;
    uint16_t client_port, server_port;
    quon_confidence confidence;
    uint16_t want_app, want_master;
};

class Rewrites : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrites, FollowTheAddressGuess) {
    const RewriteCase &c = GetParam();
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    flow->guessed_protocol_by_ip = c.by_ip;
    flow->l4_protocol = c.l4;
    flow->client_port = htons(c.client_port);
    flow->server_port = htons(c.server_port);
    quon_set_flow_protocol(module.get(), flow.get(), c.app, c.master, c.confidence);
    EXPECT_EQ(flow->app_protocol, c.want_app);
    EXPECT_EQ(flow->master_protocol, c.want_master);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rewrites,
    ::testing::Values(
        RewriteCase{"MicrosoftToOutlook", QUON_PROTO_MICROSOFT, QUON_PROTO_TLS, QUON_PROTO_OUTLOOK,
                    6, 40000, 443, QUON_CONFIDENCE_DPI, QUON_PROTO_OUTLOOK, QUON_PROTO_TLS},
        RewriteCase{"MicrosoftToOneDrive", QUON_PROTO_MICROSOFT, QUON_PROTO_TLS,
                    QUON_PROTO_MS_ONEDRIVE, 6, 40000, 443, QUON_CONFIDENCE_DPI,
                    QUON_PROTO_MS_ONEDRIVE, QUON_PROTO_TLS},
        RewriteCase{"MicrosoftToMs365", QUON_PROTO_MICROSOFT, 0, QUON_PROTO_MICROSOFT365, 6, 40000,
                    443, QUON_CONFIDENCE_DPI, QUON_PROTO_MICROSOFT365, 0},
        RewriteCase{"MicrosoftOtherGuess", QUON_PROTO_MICROSOFT, QUON_PROTO_TLS, QUON_PROTO_GOOGLE,
                    6, 40000, 443, QUON_CONFIDENCE_DPI, QUON_PROTO_MICROSOFT, QUON_PROTO_TLS},
        RewriteCase{"NotByPort", QUON_PROTO_MICROSOFT, QUON_PROTO_TLS, QUON_PROTO_OUTLOOK, 6, 40000,
                    443, QUON_CONFIDENCE_MATCH_BY_PORT, QUON_PROTO_MICROSOFT, QUON_PROTO_TLS},
        RewriteCase{"TlsToTelegram", QUON_PROTO_TLS, 0, QUON_PROTO_TELEGRAM, 6, 40000, 443,
                    QUON_CONFIDENCE_DPI, QUON_PROTO_TELEGRAM, QUON_PROTO_TLS},
        RewriteCase{"StunOnAzureBand", QUON_PROTO_STUN, 0, QUON_PROTO_AZURE, 17, 50000, 3478,
                    QUON_CONFIDENCE_DPI, QUON_PROTO_TEAMSCALL, QUON_PROTO_STUN},
        RewriteCase{"StunOnAzureOtherPorts", QUON_PROTO_STUN, 0, QUON_PROTO_AZURE, 17, 50000, 5000,
                    QUON_CONFIDENCE_DPI, QUON_PROTO_STUN, 0},
        RewriteCase{"AzureOverUdpBand", QUON_PROTO_AZURE, 0, 0, 17, 3479, 50000,
                    QUON_CONFIDENCE_DPI, QUON_PROTO_TEAMSCALL, 0}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(SetFlowProtocol, TeamsCallRemembersTheFarEndForLaterTlsFlows) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    ASSERT_NE(module->lru_caches[QUON_MODULE_CACHE_MSTEAMS], nullptr);

    // A call from 192.0.2.7:50000 to a relay on 3478 remembers 192.0.2.7.
    FlowPtr call = new_flow();
    call->l4_protocol = 17;
    call->guessed_protocol_by_ip = QUON_PROTO_AZURE;
    inet_pton(AF_INET, "192.0.2.7", &call->client_address.ipv4);
    inet_pton(AF_INET, "203.0.113.9", &call->server_address.ipv4);
    call->client_port = htons(50000);
    call->server_port = htons(3478);
    call->last_packet_time_ms = 10'000;
    quon_set_flow_protocol(module.get(), call.get(), QUON_PROTO_STUN, 0, QUON_CONFIDENCE_DPI);
    EXPECT_EQ(call->app_protocol, QUON_PROTO_TEAMSCALL);

    // A TLS flow from that client to an Azure address becomes Teams; one from
    // another client stays TLS.
    for (const char *client : {"192.0.2.7", "192.0.2.8"}) {
        FlowPtr tls = new_flow();
        tls->l4_protocol = 6;
        tls->guessed_protocol_by_ip = QUON_PROTO_AZURE;
        inet_pton(AF_INET, client, &tls->client_address.ipv4);
        tls->last_packet_time_ms = 20'000;
        quon_set_flow_protocol(module.get(), tls.get(), QUON_PROTO_TLS, 0, QUON_CONFIDENCE_DPI);
        const bool remembered = std::string(client) == "192.0.2.7";
        EXPECT_EQ(tls->app_protocol, remembered ? QUON_PROTO_TEAMS : QUON_PROTO_TLS) << client;
        EXPECT_EQ(tls->confidence, remembered ? QUON_CONFIDENCE_DPI_PARTIAL : QUON_CONFIDENCE_DPI);
    }
}

// ---- step order ----------------------------------------------------------

TEST(ClassifyPacket, RefusesWithoutModuleFlowOrFinalization) {
    ModulePtr module(quon_create_module(nullptr));
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    const Bytes packet = PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build();
    EXPECT_EQ(classify(module.get(), flow.get(), packet).state, 0u);
    EXPECT_EQ(flow->packets_seen, 0); // not finalized: untouched
    EXPECT_EQ(quon_classify_packet(nullptr, flow.get(), packet.data(), 28, 0, nullptr).app, 0);
}

TEST(ClassifyPacket, DoneFlowIsOnlyReported) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    quon_set_flow_protocol(module.get(), flow.get(), QUON_PROTO_GOOGLE, QUON_PROTO_TLS,
                           QUON_CONFIDENCE_DPI);
    flow->state = QUON_FLOW_DONE;
    flow->unidirectional_checked = 1; // nothing left to learn from its packets
    const Bytes packet =
        PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(1000, 2000).payload("x").build();
    const quon_classification result = classify(module.get(), flow.get(), packet);
    EXPECT_EQ(result.app, QUON_PROTO_GOOGLE);
    EXPECT_EQ(result.master, QUON_PROTO_TLS);
    EXPECT_EQ(result.state, QUON_FLOW_DONE);
    EXPECT_EQ(flow->packets_seen, 0);
    EXPECT_EQ(flow->packets, 0);
}

TEST(ClassifyPacket, FinishedFlowCountsItsAnswerUntilTheOneWayCheck) {
    ModulePtr module = finalized_module(
        [](quon_module *m) { quon_set_config(m, nullptr, "packets_limit_per_flow", "3"); });
    ASSERT_TRUE(module);
    const Bytes request =
        PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").icmp(8, 0).payload("abcdefgh").build();
    const Bytes reply =
        PacketBuilder::ipv4("10.0.0.2", "10.0.0.1").icmp(0, 0).payload("abcdefgh").build();

    // Finished on its first packet; the reply still counts.
    FlowPtr answered = new_flow();
    EXPECT_EQ(classify(module.get(), answered.get(), request).state, QUON_FLOW_DONE);
    EXPECT_FALSE(has_risk(answered.get(), QUON_UNIDIRECTIONAL_TRAFFIC));
    classify(module.get(), answered.get(), reply);
    EXPECT_EQ(answered->packets, 2);
    quon_give_up(module.get(), answered.get());
    EXPECT_FALSE(has_risk(answered.get(), QUON_UNIDIRECTIONAL_TRAFFIC));
    // Both sides spoke: later packets are only reported again.
    classify(module.get(), answered.get(), request);
    EXPECT_EQ(answered->packets, 2);

    FlowPtr unanswered = new_flow();
    classify(module.get(), unanswered.get(), request);
    quon_give_up(module.get(), unanswered.get());
    EXPECT_TRUE(has_risk(unanswered.get(), QUON_UNIDIRECTIONAL_TRAFFIC));
    char notes[128];
    EXPECT_STREQ(quon_risk_notes_text(unanswered.get(), notes, sizeof notes, false),
                 "No server to client traffic");
    // Given up: the answer that comes too late is not counted.
    classify(module.get(), unanswered.get(), reply);
    EXPECT_EQ(unanswered->packets, 1);

    // The packet limit decides for a flow the host never gives up.
    FlowPtr limited = new_flow();
    for (int i = 0; i < 3; i++)
        classify(module.get(), limited.get(), request);
    EXPECT_EQ(limited->packets_seen, 3);
    EXPECT_TRUE(has_risk(limited.get(), QUON_UNIDIRECTIONAL_TRAFFIC));
    classify(module.get(), limited.get(), reply);
    EXPECT_EQ(limited->packets_seen, 3);
}

TEST(ClassifyPacket, UnusablePacketCountsButStops) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    const Bytes truncated =
        PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).cut_to(10).build();
    classify(module.get(), flow.get(), truncated);
    EXPECT_EQ(flow->packets_seen, 1);
    EXPECT_EQ(flow->packets, 0);
}

TEST(ClassifyPacket, PacketLimitGivesUpUnlessMonitored) {
    ModulePtr module = finalized_module(
        [](quon_module *m) { quon_set_config(m, nullptr, "packets_limit_per_flow", "3"); });
    ASSERT_TRUE(module);
    UndecidedDissector undecided(module.get());
    const Bytes packet =
        PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(40000, 40001).payload("?").build();

    FlowPtr flow = new_flow();
    for (int i = 0; i < 2; i++)
        EXPECT_NE(classify(module.get(), flow.get(), packet).state, QUON_FLOW_DONE);
    EXPECT_EQ(flow->packets, 2);
    EXPECT_EQ(flow->dissector_calls, 2);
    // The third packet is tracked, then the flow is given up on.
    EXPECT_EQ(classify(module.get(), flow.get(), packet).state, QUON_FLOW_DONE);
    EXPECT_EQ(flow->packets, 3);
    EXPECT_EQ(flow->packets_seen, 3);
    classify(module.get(), flow.get(), packet);
    EXPECT_EQ(flow->packets_seen, 3);

    FlowPtr monitored = new_flow();
    monitored->state = QUON_FLOW_MONITORING;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(classify(module.get(), monitored.get(), packet).state, QUON_FLOW_MONITORING);
    EXPECT_EQ(monitored->packets, 5);
}

int extra_calls = 0;
int keep_going(quon_module *, quon_flow *) {
    extra_calls++;
    return 1;
}

TEST(ClassifyPacket, ExtraDissectionStopsAtItsBudget) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    quon_set_flow_protocol(module.get(), flow.get(), QUON_PROTO_STUN, 0, QUON_CONFIDENCE_DPI);
    flow->extra_dissection = keep_going;
    flow->extra_packet_budget = 3;
    extra_calls = 0;
    const Bytes packet =
        PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(40000, 3478).payload("x").build();
    for (int i = 0; i < 2; i++) {
        classify(module.get(), flow.get(), packet);
        EXPECT_FALSE(flow->risk_checks_done);
    }
    classify(module.get(), flow.get(), packet);
    EXPECT_EQ(extra_calls, 3);
    EXPECT_EQ(flow->extra_dissection, nullptr);
    EXPECT_TRUE(flow->risk_checks_done);
    EXPECT_EQ(flow->state, QUON_FLOW_DONE);
    classify(module.get(), flow.get(), packet);
    EXPECT_EQ(extra_calls, 3);
}

// Only packets with payload spend the budget; the per-flow packet limit
// still ends a flow that sends nothing else.
TEST(ClassifyPacket, ExtraDissectionBudgetCountsPayloadPackets) {
    ModulePtr module = finalized_module(
        [](quon_module *m) { quon_set_config(m, nullptr, "packets_limit_per_flow", "8"); });
    ASSERT_TRUE(module);
    const Bytes empty = PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(40000, 3478).build();
    const Bytes data =
        PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(40000, 3478).payload("x").build();
    for (const bool with_data : {true, false}) {
        SCOPED_TRACE(with_data ? "payload after empty packets" : "empty packets only");
        FlowPtr flow = new_flow();
        quon_set_flow_protocol(module.get(), flow.get(), QUON_PROTO_STUN, 0, QUON_CONFIDENCE_DPI);
        flow->extra_dissection = keep_going;
        flow->extra_packet_budget = 2;
        extra_calls = 0;
        for (int i = 0; i < 5; i++)
            classify(module.get(), flow.get(), empty);
        EXPECT_EQ(extra_calls, 5);
        EXPECT_EQ(flow->extra_packets_done, 0);
        EXPECT_EQ(flow->extra_dissection, keep_going);
        if (with_data) {
            classify(module.get(), flow.get(), data);
            EXPECT_EQ(flow->extra_dissection, keep_going);
            classify(module.get(), flow.get(), data);
            EXPECT_EQ(extra_calls, 7);
            EXPECT_EQ(flow->extra_dissection, nullptr);
        } else {
            // Packets 6 and 7 reach the callback; the eighth is the limit.
            for (int i = 0; i < 2; i++)
                classify(module.get(), flow.get(), empty);
            EXPECT_EQ(classify(module.get(), flow.get(), empty).state, QUON_FLOW_DONE);
            EXPECT_EQ(extra_calls, 7);
        }
    }
}

TEST(ClassifyPacket, ExtraDissectionSkipsOtherTransports) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    flow->extra_dissection = keep_going;
    flow->extra_packet_budget = 3;
    extra_calls = 0;
    const Bytes ping =
        PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").icmp(8, 0).payload("abcd").build();
    classify(module.get(), flow.get(), ping);
    EXPECT_EQ(extra_calls, 0);
    EXPECT_EQ(flow->packets, 1);
    EXPECT_EQ(flow->extra_dissection, keep_going);
}

TEST(ClassifyPacket, ClassifiedFlowSkipsDispatch) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    quon_set_flow_protocol(module.get(), flow.get(), QUON_PROTO_GOOGLE, QUON_PROTO_TLS,
                           QUON_CONFIDENCE_DPI);
    const Bytes packet =
        PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(40000, 443).payload("data").build();
    const quon_classification result = classify(module.get(), flow.get(), packet);
    EXPECT_EQ(flow->dissector_calls, 0);
    EXPECT_FALSE(flow->guess_done);
    // The end-of-classification checks ran for the classified flow.
    EXPECT_TRUE(flow->risk_checks_done);
    EXPECT_EQ(result.app, QUON_PROTO_GOOGLE);
    EXPECT_EQ(result.stack.count, 2);
}

// One dissector per dispatch list, each counting its calls.
int list_calls[4];
void seen_in_tcp_payload(quon_module *, quon_flow *) { list_calls[0]++; }
void seen_in_tcp_no_payload(quon_module *, quon_flow *) { list_calls[1]++; }
void seen_in_udp(quon_module *, quon_flow *) { list_calls[2]++; }
void seen_in_other(quon_module *, quon_flow *) { list_calls[3]++; }

TEST(ClassifyPacket, DispatchPicksTheListOfTheTransport) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    UndecidedDissector keep_lists(module.get()); // restores the lists afterwards
    quon_dissector_entry entries[4] = {};
    const quon_dissector_fn fns[4] = {seen_in_tcp_payload, seen_in_tcp_no_payload, seen_in_udp,
                                      seen_in_other};
    for (int i = 0; i < 4; i++)
        entries[i].fn = fns[i];
    module->tcp_payload_dissectors = &entries[0];
    module->tcp_no_payload_dissectors = &entries[1];
    module->udp_dissectors = &entries[2];
    module->other_dissectors = &entries[3];

    // Ports that no protocol is guessed from: a guessed protocol's
    // dissector would be called before the list.
    struct {
        const char *name;
        Bytes packet;
        int list;
    } cases[] = {
        {"tcp payload",
         PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").tcp(61000, 61001).payload("x").build(), 0},
        {"tcp empty", PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").tcp(61000, 61001).build(), 1},
        {"udp", PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(61000, 61001).payload("x").build(),
         2},
        // IPv6 in IPv4 (41): no transport guess, no dissector of its own.
        {"ip protocol 41",
         PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").protocol(41).payload("x").build(), 3},
        {"udp over ipv6", PacketBuilder::ipv6("2001:db8::1", "2001:db8::2").udp(1, 2).build(), 2},
    };
    for (const auto &c : cases) {
        std::memset(list_calls, 0, sizeof(list_calls));
        FlowPtr flow = new_flow();
        classify(module.get(), flow.get(), c.packet);
        for (int list = 0; list < 4; list++)
            EXPECT_EQ(list_calls[list], list == c.list ? 1 : 0) << c.name << " list " << list;
        EXPECT_EQ(flow->dissector_calls, 1) << c.name;
        EXPECT_TRUE(flow->guess_done) << c.name;
    }
}

TEST(FillFlowCategory, AddressCategoryWinsOnceCategoriesAreSwitchedIn) {
    // Not finalized: finalization would switch the categories in.
    ModulePtr module(quon_create_module(nullptr));
    ASSERT_TRUE(module);
    FlowPtr unclassified = new_flow();
    unclassified->ip_category = 105;
    quon_fill_flow_category(module.get(), unclassified.get());
    EXPECT_EQ(unclassified->category, 0u);

    FlowPtr flow = new_flow();
    flow->app_protocol = QUON_PROTO_GOOGLE;
    flow->master_protocol = QUON_PROTO_TLS;
    flow->ip_category = 105;
    flow->category = 5;
    quon_fill_flow_category(module.get(), flow.get());
    EXPECT_EQ(flow->category, 5u); // not switched in: a set category stays
    ASSERT_EQ(quon_enable_loaded_categories(module.get()), 0);
    quon_fill_flow_category(module.get(), flow.get());
    EXPECT_EQ(flow->category, 105u);
    EXPECT_EQ(flow->breed, quon_pair_breed(module.get(), quon_pack_pair(QUON_PROTO_TLS,
                                                                        QUON_PROTO_GOOGLE)));
}

TEST(ClassifyPacket, PayloadThatNoDissectorTookIsGivenUpOn) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    // Every dissector has given up on the flow already.
    for (uint32_t index = 0; index < module->dissector_count; index++)
        quon_mark_dissector_excluded(module.get(), flow.get(), static_cast<uint16_t>(index),
                                     __FILE__, __func__, __LINE__);
    const Bytes empty = PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(40000, 40001).build();
    EXPECT_EQ(classify(module.get(), flow.get(), empty).state, QUON_FLOW_CLASSIFYING);
    const Bytes data =
        PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(40000, 40001).payload("?").build();
    EXPECT_EQ(classify(module.get(), flow.get(), data).state, QUON_FLOW_DONE);
    EXPECT_TRUE(flow->risk_checks_done);
}

// ---- payload heuristics --------------------------------------------------

TEST(PayloadHeuristics, ExecutableKinds) {
    struct {
        const char *name;
        Bytes payload;
        uint32_t kind;
    } cases[] = {
        {"pe", pe_image(128), QUON_PAYLOAD_PE},
        {"pe offset past end", pe_image(253), 0},
        {"pe offset huge", pe_image(0xFFFFFFF0u), 0},
        {"smallest pe", pe_image(40, 64), QUON_PAYLOAD_PE},
        {"mz too short", shortened(pe_image(40, 64)), 0},
        {"elf", elf_image(1), QUON_PAYLOAD_ELF},
        {"elf version 6", elf_image(6), QUON_PAYLOAD_ELF},
        {"elf version 7", elf_image(7), 0},
        {"script", text_bytes("#!/bin/sh\n"), QUON_PAYLOAD_SCRIPT},
        {"script blank", text_bytes("#! /usr/bin/env perl"), QUON_PAYLOAD_SCRIPT},
        {"script other", text_bytes("#!x"), 0},
        {"script short", text_bytes("#!"), 0},
        {"text", text_bytes("GET / HTTP/1.1\r\n"), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            quon_payload_executable_kind(c.payload.data(), static_cast<uint16_t>(c.payload.size())),
            c.kind)
            << c.name;
}

TEST(PayloadHeuristics, FullyEncryptedLooksLikeNoise) {
    EXPECT_TRUE(quon_payload_looks_fully_encrypted(random_bytes(400, 1).data(), 400));
    const Bytes text = text_bytes("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
    EXPECT_FALSE(
        quon_payload_looks_fully_encrypted(text.data(), static_cast<uint16_t>(text.size())));
    Bytes zeros(400, 0);
    EXPECT_FALSE(quon_payload_looks_fully_encrypted(zeros.data(), 400));
    // Random bytes with a printable run of 20 in the middle.
    Bytes run = random_bytes(400, 2);
    std::memset(&run[100], 'a', 20);
    run[0] = 0x01;
    EXPECT_FALSE(quon_payload_looks_fully_encrypted(run.data(), 400));
    EXPECT_FALSE(quon_payload_looks_fully_encrypted(nullptr, 0));
}

TEST(PayloadHeuristics, ExecutableOnlyInTheFirstFivePayloads) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    UndecidedDissector undecided(module.get());
    for (size_t position : {0u, 4u, 5u}) {
        std::vector<Bytes> payloads(position, text_bytes("hello"));
        payloads.push_back(pe_image(128));
        FlowPtr flow = new_flow();
        for (const Bytes &packet : tcp_session(8080, payloads))
            classify(module.get(), flow.get(), packet);
        EXPECT_EQ(has_risk(flow.get(), QUON_BINARY_APPLICATION_TRANSFER), position < 5)
            << "payload " << position + 1;
    }
}

TEST(PayloadHeuristics, FullyEncryptedOnlyForTcpAfterHandshake) {
    ModulePtr module = finalized_module(
        [](quon_module *m) { quon_set_config(m, nullptr, "fully_encrypted_heuristic", "1"); });
    ASSERT_TRUE(module);
    const Bytes noise = random_bytes(300, 7);

    FlowPtr tcp = new_flow();
    for (const Bytes &packet : tcp_session(9999, {noise}))
        classify(module.get(), tcp.get(), packet);
    EXPECT_TRUE(tcp->fully_encrypted);

    FlowPtr udp = new_flow();
    classify(module.get(), udp.get(),
             PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(40000, 9999).payload(noise).build());
    EXPECT_EQ(udp->payload_packets, 1);
    EXPECT_FALSE(udp->fully_encrypted);
}

TEST(PayloadHeuristics, EntropyOfTheFirstPayloads) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    classify(module.get(), flow.get(),
             PacketBuilder::ipv4("10.0.0.1", "10.0.0.2")
                 .udp(40000, 9999)
                 .payload(random_bytes(1200, 3))
                 .build());
    EXPECT_GT(flow->payload_entropy, 7.0f);
    EXPECT_TRUE(has_risk(flow.get(), QUON_SUSPICIOUS_ENTROPY));
}

TEST(PayloadHeuristics, PacketWithoutPayloadKeepsTheEntropy) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    UndecidedDissector undecided(module.get());
    FlowPtr flow = new_flow();
    std::vector<Bytes> packets = tcp_session(9999, {random_bytes(1200, 5)});
    // The server acknowledges the payload.
    packets.push_back(PacketBuilder::ipv4("10.0.0.2", "10.0.0.1")
                          .tcp(9999, 40000)
                          .flags(zolt_test::tcp_ack)
                          .seq(501)
                          .ack_number(1301)
                          .build());
    for (const Bytes &packet : packets)
        classify(module.get(), flow.get(), packet);
    EXPECT_EQ(flow->packets, 5);
    EXPECT_GT(flow->payload_entropy, 7.0f);
    EXPECT_TRUE(has_risk(flow.get(), QUON_SUSPICIOUS_ENTROPY));
}

} // namespace
