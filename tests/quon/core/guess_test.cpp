// Guessing and giving up: the transport guess, the final guess with its
// knobs and confidences, the hint, the BitTorrent cache check, the
// first-packet classification, the host-callable guesses and the STUN port
// bands.

#include "quon/core/flow.h"
#include "quon/core/guess.h"
#include "quon/core/module.h"
#include "quon/core/protocol_ids.h"
#include "quon/core/quon.h"
#include "quon/protocols/dissectors.h"

#include "support/engine_handles.h"
#include "support/packet_builder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

using zolt_test::Bytes;
using zolt_test::PacketBuilder;
using zolt_test::TempFile;

namespace {

using zolt_test::finalized_module;
using zolt_test::FlowPtr;
using zolt_test::ModulePtr;
using zolt_test::new_flow;

quon_classification classify(quon_module *module, quon_flow *flow, const Bytes &packet) {
    return quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                                1000, nullptr);
}

void set(quon_module *module, const char *protocol, const char *name, const char *value) {
    ASSERT_EQ(quon_set_config(module, protocol, name, value), 0) << name << "=" << value;
}

// Bytes no dissector takes for anything.
const char *opaque = "\x01\x7f\x33\x02 opaque";

TEST(Guess, TransportGuesses) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    ModulePtr no_icmp = finalized_module([](quon_module *m) { set(m, "ICMP", "enable", "0"); });
    ASSERT_TRUE(no_icmp);
    ModulePtr server_port_only = finalized_module(
        [](quon_module *m) { set(m, nullptr, "flow.use_client_port_in_guess", "0"); });
    ASSERT_TRUE(server_port_only);
    const struct {
        quon_module *module;
        uint8_t ip_protocol;
        uint16_t client_port, server_port;
        uint16_t expected;
    } cases[] = {
        {module.get(), 17, 40000, 53, QUON_PROTO_DNS},
        {module.get(), 6, 40000, 53, QUON_PROTO_DNS},
        {module.get(), 17, 53, 40000, QUON_PROTO_DNS}, // the client port, by default
        {server_port_only.get(), 17, 53, 40000, 0},
        {server_port_only.get(), 17, 40000, 53, QUON_PROTO_DNS},
        {module.get(), 17, 40000, 40001, 0},
        {module.get(), 1, 0, 0, QUON_PROTO_ICMP},
        {no_icmp.get(), 1, 0, 0, 0},
        {module.get(), 47, 0, 0, QUON_PROTO_GRE},
        {module.get(), 132, 0, 0, QUON_PROTO_SCTP},
        {module.get(), 253, 0, 0, 0},
        {module.get(), 17, 0, 53, 0}, // a zero port is not looked up
    };
    for (const auto &c : cases) {
        uint8_t user_rule = 9;
        EXPECT_EQ(quon_guess_by_transport(c.module, c.ip_protocol, c.client_port, c.server_port,
                                          &user_rule),
                  c.expected)
            << int(c.ip_protocol) << " " << c.client_port << "->" << c.server_port;
        EXPECT_EQ(user_rule, 0);
    }
}

// One unclassified UDP or TCP packet, then giving up.
struct GiveUpCase {
    const char *name;
    std::function<void(quon_module *)> configure;
    uint16_t client_port, server_port;
    uint16_t app;
    quon_confidence confidence;
};

quon_classification give_up_on(quon_module *module, const Bytes &packet, quon_flow *flow) {
    classify(module, flow, packet);
    return quon_give_up(module, flow);
}

TEST(Guess, GiveUpByPortFollowsTheKnobs) {
    const GiveUpCase cases[] = {
        {"default", {}, 40000, 53, QUON_PROTO_DNS, QUON_CONFIDENCE_MATCH_BY_PORT},
        {"guess_on_giveup 0", [](quon_module *m) { set(m, nullptr, "dpi.guess_on_giveup", "0"); },
         40000, 53, 0, QUON_CONFIDENCE_UNKNOWN},
        {"guess_on_giveup 1", [](quon_module *m) { set(m, nullptr, "dpi.guess_on_giveup", "1"); },
         40000, 53, QUON_PROTO_DNS, QUON_CONFIDENCE_MATCH_BY_PORT},
        {"guess_on_giveup 2", [](quon_module *m) { set(m, nullptr, "dpi.guess_on_giveup", "2"); },
         40000, 53, 0, QUON_CONFIDENCE_UNKNOWN},
        {"no known port", {}, 40000, 40001, 0, QUON_CONFIDENCE_UNKNOWN},
    };
    for (const GiveUpCase &c : cases) {
        ModulePtr module = finalized_module(c.configure);
        ASSERT_TRUE(module) << c.name;
        FlowPtr flow = new_flow();
        const Bytes packet = PacketBuilder::ipv4("10.0.0.1", "10.0.0.2")
                                 .udp(c.client_port, c.server_port)
                                 .payload(opaque)
                                 .build();
        const quon_classification result = give_up_on(module.get(), packet, flow.get());
        EXPECT_EQ(result.app, c.app) << c.name;
        EXPECT_EQ(result.master, 0) << c.name;
        EXPECT_EQ(flow->confidence, static_cast<uint32_t>(c.confidence)) << c.name;
        EXPECT_EQ(flow->final_guess_made, c.app != 0 ? 1 : 0) << c.name;
    }
}

// ICMP is named by its IP protocol number when it is dispatched, before
// the give-up could guess it from the transport.
TEST(Guess, IcmpIsNamedBeforeTheGuess) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    FlowPtr flow = new_flow();
    const Bytes packet = PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").icmp(8, 0).payload(opaque).build();
    const quon_classification result = give_up_on(module.get(), packet, flow.get());
    EXPECT_EQ(result.app, QUON_PROTO_ICMP);
    EXPECT_EQ(flow->confidence, static_cast<uint32_t>(QUON_CONFIDENCE_DPI));
}

// A public server listed for Telegram, on the DNS port: the port guess
// wins unless the address guess is asked for first.
TEST(Guess, AddressGuessAndItsOrder) {
    TempFile list("# documentation range, as a stand-in for a service's\n203.0.113.0/24\n");
    const struct {
        const char *name;
        const char *guess_on_giveup;
        const char *ip_before_port;
        uint16_t app;
        uint16_t master;
        quon_confidence confidence;
    } cases[] = {
        {"port first", "3", "0", QUON_PROTO_DNS, 0, QUON_CONFIDENCE_MATCH_BY_PORT},
        {"address first", "3", "1", QUON_PROTO_TELEGRAM, 0, QUON_CONFIDENCE_MATCH_BY_IP},
        {"address only", "2", "0", QUON_PROTO_TELEGRAM, 0, QUON_CONFIDENCE_MATCH_BY_IP},
    };
    for (const auto &c : cases) {
        ModulePtr module = finalized_module([&](quon_module *m) {
            set(m, nullptr, "dpi.guess_on_giveup", c.guess_on_giveup);
            set(m, nullptr, "dpi.guess_ip_before_port", c.ip_before_port);
            EXPECT_EQ(quon_load_address_list_file(m, list.path(), QUON_PROTO_TELEGRAM), 1);
        });
        ASSERT_TRUE(module) << c.name;
        FlowPtr flow = new_flow();
        const Bytes packet =
            PacketBuilder::ipv4("198.51.100.7", "203.0.113.9").udp(40000, 53).payload(opaque).build();
        const quon_classification result = give_up_on(module.get(), packet, flow.get());
        EXPECT_EQ(flow->guessed_protocol, QUON_PROTO_DNS) << c.name;
        EXPECT_EQ(flow->guessed_protocol_by_ip, QUON_PROTO_TELEGRAM) << c.name;
        EXPECT_EQ(result.app, c.app) << c.name;
        EXPECT_EQ(result.master, c.master) << c.name;
        EXPECT_EQ(result.protocol_by_ip, QUON_PROTO_TELEGRAM) << c.name;
        EXPECT_EQ(flow->confidence, static_cast<uint32_t>(c.confidence)) << c.name;
        // The first packet recorded what the address said.
        EXPECT_EQ(result.fpc_app, QUON_PROTO_TELEGRAM) << c.name;
        EXPECT_EQ(result.fpc_confidence, static_cast<uint32_t>(QUON_FPC_IP_ADDRESS)) << c.name;
    }
}

TEST(Guess, HintGivesPartialDpi) {
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    // As a dissector leaves it: a hint, beside a port guess.
    FlowPtr flow = new_flow();
    flow->l4_protocol = 17;
    flow->guessed_protocol = QUON_PROTO_DNS;
    flow->hinted_protocol = QUON_PROTO_SIP;
    const quon_classification result = quon_give_up(module.get(), flow.get());
    EXPECT_EQ(result.app, QUON_PROTO_SIP); // before the port guess
    EXPECT_EQ(flow->confidence, static_cast<uint32_t>(QUON_CONFIDENCE_DPI_PARTIAL));
    EXPECT_EQ(flow->final_guess_made, 1);
}

TEST(Guess, BitTorrentCacheIsConsultedOnce) {
    ModulePtr module = finalized_module(
        [](quon_module *m) { set(m, nullptr, "dpi.guess_on_giveup", "0"); });
    ASSERT_TRUE(module);
    quon_lru *cache = module->lru_caches[QUON_MODULE_CACHE_BITTORRENT];
    ASSERT_NE(cache, nullptr);

    // Flows as packet processing leaves them before giving up.
    const auto hand_filled = [](const char *client, const char *server) {
        FlowPtr flow = new_flow();
        flow->l4_protocol = 17;
        inet_pton(AF_INET, client, &flow->client_address.ipv4);
        inet_pton(AF_INET, server, &flow->server_address.ipv4);
        flow->client_port = htons(40000);
        flow->server_port = htons(40001);
        flow->last_packet_time_ms = 1000;
        return flow;
    };
    // A flow whose pair is in the cache is BitTorrent when it gives up.
    FlowPtr cached = hand_filled("198.51.100.1", "203.0.113.2");
    quon_lru_store(cache, quon_build_bittorrent_pair_key(cached.get()), QUON_PROTO_BITTORRENT, 1);
    quon_classification result = quon_give_up(module.get(), cached.get());
    EXPECT_EQ(result.app, QUON_PROTO_BITTORRENT);
    EXPECT_EQ(cached->confidence, static_cast<uint32_t>(QUON_CONFIDENCE_DPI_PARTIAL_CACHE));

    // An ICMP error between the same two peers, keyed the same, is not.
    FlowPtr icmp = hand_filled("198.51.100.1", "203.0.113.2");
    icmp->l4_protocol = 1;
    quon_lru_store(cache, quon_build_bittorrent_pair_key(icmp.get()), QUON_PROTO_BITTORRENT, 1);
    result = quon_give_up(module.get(), icmp.get());
    EXPECT_NE(result.app, QUON_PROTO_BITTORRENT);
    EXPECT_FALSE(quon_bittorrent_cache_hit(module.get(), icmp.get()));

    // One that missed once does not look again, even when the final guess
    // runs a second time after its endpoint was cached.
    FlowPtr late = hand_filled("198.51.100.3", "203.0.113.4");
    result = quon_give_up(module.get(), late.get());
    EXPECT_EQ(result.app, 0);
    EXPECT_EQ(late->bittorrent_cache_checked, 1);
    quon_lru_store(cache, quon_build_bittorrent_endpoint_key(late.get(), false, 0),
                   QUON_PROTO_BITTORRENT, 1);
    result = quon_give_up(module.get(), late.get());
    EXPECT_EQ(result.app, 0);
    EXPECT_FALSE(quon_bittorrent_cache_hit(module.get(), late.get()));
}

TEST(Guess, FirstPacketClassificationOfACustomRule) {
    ModulePtr module = finalized_module([](quon_module *m) {
        const quon_port_span none[5] = {};
        const uint32_t id = m->protocol_count;
        ASSERT_EQ(quon_set_proto_defaults(m, 0, 1, 0, id, "LabService", 1, 0, none, none, 1, 0), 0);
        std::string rule = "192.168.7.0/24:7000";
        ASSERT_EQ(quon_add_address_rule(m, rule.data(), static_cast<uint16_t>(id), false), 0);
    });
    ASSERT_TRUE(module);
    const uint16_t custom = static_cast<uint16_t>(module->protocol_count - 1);
    FlowPtr flow = new_flow();
    const quon_classification result = classify(
        module.get(), flow.get(),
        PacketBuilder::ipv4("192.168.7.20", "192.168.7.1").udp(40000, 7000).payload(opaque).build());
    EXPECT_EQ(flow->app_protocol, custom);
    EXPECT_EQ(flow->confidence, static_cast<uint32_t>(QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE));
    EXPECT_EQ(flow->fpc.app, custom);
    EXPECT_EQ(result.fpc_confidence, static_cast<uint32_t>(QUON_FPC_CUSTOM_RULE));
}

TEST(Guess, StunPortBands) {
    const struct {
        uint16_t a, b;
        bool marked;
        uint8_t types;
    } cases[] = {
        {50025, 9999, true, QUON_MEDIA_VIDEO},
        {9999, 3481, true, QUON_MEDIA_SCREEN_SHARING},
        {1000, 2000, false, 0},
        {50000, 9999, true, QUON_MEDIA_AUDIO},
        {50059, 9999, true, QUON_MEDIA_SCREEN_SHARING},
        {50060, 3479, true, QUON_MEDIA_AUDIO},
        {50019, 3481, true, QUON_MEDIA_AUDIO}, // the audio test comes first
    };
    for (const auto &c : cases) {
        FlowPtr flow = new_flow();
        flow->multimedia_flow_types = 0x08; // kept when a flag is ORed in
        EXPECT_EQ(quon_mark_stun_port_bands(flow.get(), c.a, c.b), c.marked) << c.a << "/" << c.b;
        EXPECT_EQ(flow->multimedia_flow_types, c.marked ? (c.types | 0x08) : 0) << c.a << "/" << c.b;
    }

    // Teams calls over UDP try the client port band first, then the server's.
    FlowPtr call = new_flow();
    call->l4_protocol = 17;
    call->app_protocol = QUON_PROTO_TEAMSCALL;
    call->client_port = htons(9999);
    call->server_port = htons(50045);
    quon_mark_stun_ports(call.get());
    EXPECT_EQ(call->multimedia_flow_types, QUON_MEDIA_SCREEN_SHARING);
    call->app_protocol = QUON_PROTO_STUN;
    call->multimedia_flow_types = 0;
    quon_mark_stun_ports(call.get());
    EXPECT_EQ(call->multimedia_flow_types, 0);
}

TEST(Guess, HostCallableGuesses) {
    TempFile list("203.0.113.0/24\n");
    ModulePtr module = finalized_module([&](quon_module *m) {
        EXPECT_EQ(quon_load_address_list_file(m, list.path(), QUON_PROTO_TELEGRAM), 1);
    });
    ASSERT_TRUE(module);
    quon_module *m = module.get();
    const uint32_t client = 0xC6336407; // 198.51.100.7
    const uint32_t listed = 0xCB007109; // 203.0.113.9
    const struct {
        const char *name;
        uint8_t ip_protocol;
        uint32_t source, destination;
        uint16_t source_port, destination_port;
        uint16_t master, app;
    } cases[] = {
        {"address and port", 17, client, listed, 40000, 53, QUON_PROTO_DNS, QUON_PROTO_TELEGRAM},
        {"address alone", 6, listed, client, 443, 40000, QUON_PROTO_TLS, QUON_PROTO_TELEGRAM},
        {"port alone", 17, client, 0, 40000, 53, 0, QUON_PROTO_DNS},
        {"nothing", 17, client, client, 40000, 40001, 0, 0},
        {"transport", 1, client, listed, 0, 0, 0, QUON_PROTO_ICMP},
    };
    for (const auto &c : cases) {
        const quon_classification result = quon_guess_undetected_protocol(
            m, nullptr, c.ip_protocol, c.source, c.source_port, c.destination, c.destination_port);
        EXPECT_EQ(result.master, c.master) << c.name;
        EXPECT_EQ(result.app, c.app) << c.name;
        EXPECT_EQ(result.fpc_confidence, 0u) << c.name;
    }
    EXPECT_EQ(quon_guess_by_ipv4_addresses(m, nullptr, client, listed), QUON_PROTO_TELEGRAM);
    EXPECT_EQ(quon_guess_by_ipv4_addresses(m, nullptr, client, client), 0);
    const quon_classification none = quon_guess_undetected_protocol(nullptr, nullptr, 17, 1, 1, 2, 2);
    EXPECT_EQ(none.app, 0);

    // With a flow: its first-packet guesses, address over port.
    FlowPtr flow = new_flow();
    classify(m, flow.get(),
             PacketBuilder::ipv4("198.51.100.7", "203.0.113.9").udp(40000, 53).payload(opaque).build());
    quon_classification result = quon_guess_protocol_by_transport(m, flow.get(), 17);
    EXPECT_EQ(result.master, QUON_PROTO_DNS);
    EXPECT_EQ(result.app, QUON_PROTO_TELEGRAM);
    result = quon_guess_protocol_by_transport(m, nullptr, 1);
    EXPECT_EQ(result.app, QUON_PROTO_ICMP);
    EXPECT_EQ(quon_guess_protocol_by_transport(nullptr, flow.get(), 17).app, 0);

    // The shortcut classifies by the address guess.
    quon_apply_ipv4_address_guess(m, flow.get());
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_TELEGRAM);
    EXPECT_EQ(flow->confidence, static_cast<uint32_t>(QUON_CONFIDENCE_MATCH_BY_PORT));
}

TEST(Guess, NullArguments) {
    EXPECT_EQ(quon_give_up(nullptr, nullptr).app, 0);
    ModulePtr module = finalized_module();
    ASSERT_TRUE(module);
    EXPECT_EQ(quon_give_up(module.get(), nullptr).state, 0u);
    quon_apply_final_guess(nullptr, nullptr);
    quon_first_packet_classification(module.get(), nullptr);
    EXPECT_EQ(quon_guess_by_port(module.get(), 17, 0, 53), nullptr);
}

} // namespace
