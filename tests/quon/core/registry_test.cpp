// Registration rules, growth, lookups and the custom-id maps of the protocol
// registry.

#include "quon/core/module.h"
#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct module_deleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using module_ptr = std::unique_ptr<quon_module, module_deleter>;

module_ptr new_module() { return module_ptr(quon_create_module(nullptr)); }

int register_plain(quon_module *module, uint32_t id, const char *name, uint8_t custom = 0) {
    return quon_set_proto_defaults(module, 0, 1, 2, id, name, 5, 0, nullptr, nullptr, custom, 0);
}

TEST(Registry, NameLookupIsCaseInsensitive) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    const struct {
        const char *name;
        uint16_t id;
    } cases[] = {
        {"tls", 91}, {"TLS", 91}, {"Tls", 91},        {"YouTube", 124}, {"unknown", 0},
        {"", 0},     {"NoSuchProtocol", 0}, {nullptr, 0}, {"tls ", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quon_protocol_id_by_name(module.get(), c.name), c.id)
            << (c.name ? c.name : "(null)");
    EXPECT_EQ(quon_protocol_id_by_name(nullptr, "TLS"), 0);
}

TEST(Registry, PairLookupSplitsAtTheDot) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    const struct {
        const char *text;
        uint32_t pair;
    } cases[] = {
        {"TLS.YouTube", 124u << 16 | 91},
        {"tls.youtube", 124u << 16 | 91},
        {"TLS", 91},
        {"NoSuchMaster.YouTube", 124u << 16},
        {"TLS.NoSuchApp", 0},
        {"TLS.", 0},
        {".YouTube", 124u << 16},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quon_protocol_pair_by_name(module.get(), c.text), c.pair) << c.text;
    // Only the first 255 characters are read.
    const std::string long_text = "DNS." + std::string(300, 'x');
    EXPECT_EQ(quon_protocol_pair_by_name(module.get(), long_text.c_str()), 0u);
    EXPECT_EQ(quon_protocol_pair_by_name(module.get(), nullptr), 0u);
}

TEST(Registry, FirstRegistrationOfAnIdWins) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    const quon_protocol_entry before = module->protocols[91];

    // The same name in another case: silently nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(register_plain(module.get(), 91, "tls"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Another name: reported, nothing changes.
    testing::internal::CaptureStdout();
    EXPECT_EQ(register_plain(module.get(), 91, "NotTLS"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error. Same protocol id 91 with different names [TLS][NotTLS]!\n");

    const quon_protocol_entry &after = module->protocols[91];
    EXPECT_STREQ(after.name, before.name);
    EXPECT_EQ(after.flags, before.flags);
    EXPECT_EQ(after.category, before.category);
    EXPECT_EQ(after.breed, before.breed);
    EXPECT_EQ(module->protocol_count, static_cast<uint32_t>(QUON_BUILTIN_PROTOCOLS));
}

TEST(Registry, RegistrationSetsTheEntry) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    quon_port_span tcp[5];
    quon_port_span udp[5];
    quon_make_port_ranges(tcp, 1000, 1010, 2000, 2000, 0, 0, 0, 0, 0, 0);
    quon_make_ports(udp, 3000, 3001, 0, 0, 0);
    // Bits 3 and 5-7 of a free entry survive registration; the others are
    // taken from the arguments' low bits.
    module->protocols[QUON_BUILTIN_PROTOCOLS].flags = 0xE8 | QUON_PROTOCOL_CUSTOM;
    const std::string long_name(40, 'n');
    ASSERT_EQ(quon_set_proto_defaults(module.get(), 3, 2, 4, QUON_BUILTIN_PROTOCOLS,
                                      long_name.c_str(), 7, 9, tcp, udp, 0, 1),
              0);
    const quon_protocol_entry &entry = module->protocols[QUON_BUILTIN_PROTOCOLS];
    EXPECT_EQ(std::string(entry.name), std::string(31, 'n'));
    EXPECT_EQ(entry.flags, 0xE8 | QUON_PROTOCOL_CLEAR_TEXT | QUON_PROTOCOL_CARRIER);
    EXPECT_EQ(entry.id, QUON_BUILTIN_PROTOCOLS);
    EXPECT_EQ(entry.category, 7u);
    EXPECT_EQ(entry.breed, 4u);
    EXPECT_EQ(entry.level, 9u);
    EXPECT_EQ(entry.dissector_index, QUON_NO_DISSECTOR);
    EXPECT_EQ(entry.tcp_ports[0].first, 1000);
    EXPECT_EQ(entry.tcp_ports[0].last, 1010);
    EXPECT_EQ(entry.tcp_ports[1].first, 2000);
    EXPECT_EQ(entry.tcp_ports[1].last, 2000);
    EXPECT_EQ(entry.tcp_ports[2].first, 0);
    EXPECT_EQ(entry.udp_ports[1].first, 3001);
    EXPECT_EQ(entry.udp_ports[1].last, 3001);
    EXPECT_EQ(module->protocol_count, QUON_BUILTIN_PROTOCOLS + 1u);
    EXPECT_EQ(module->internal_protocol_count, QUON_BUILTIN_PROTOCOLS + 1u);
    EXPECT_EQ(module->custom_protocol_count, 0u);

    // Missing or empty names are refused and count nothing.
    EXPECT_EQ(register_plain(module.get(), 600, ""), -1);
    EXPECT_EQ(register_plain(module.get(), 600, nullptr), -1);
    EXPECT_EQ(register_plain(nullptr, 600, "x"), -1);
    EXPECT_EQ(module->protocol_count, QUON_BUILTIN_PROTOCOLS + 1u);
}

TEST(Registry, GrowsInPowersOfTwoUpTo65535) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->protocol_capacity, 512);
    const struct {
        uint32_t id;
        int result;
        uint16_t capacity;
    } steps[] = {
        {511, 0, 512},    {512, 0, 1024},   {1024, 0, 2048},  {40000, 0, 65535},
        {65534, 0, 65535}, {65535, -1, 65535}, {65536 + 7, -1, 65535},
    };
    for (const auto &step : steps) {
        const std::string name = "grown" + std::to_string(step.id);
        EXPECT_EQ(register_plain(module.get(), step.id, name.c_str(), 1), step.result) << step.id;
        EXPECT_EQ(module->protocol_capacity, step.capacity) << step.id;
        if (step.result == 0) {
            EXPECT_STREQ(module->protocols[step.id].name, name.c_str());
        }
    }
    // A refused id never wraps onto a low one.
    EXPECT_STREQ(module->protocols[7].name, "HTTP");
    // The built-in entries moved intact with the array.
    EXPECT_STREQ(module->protocols[91].name, "TLS");
    ASSERT_NE(module->protocols[7].sub_protocols, nullptr);
    EXPECT_EQ(module->protocols[7].sub_protocols[0], 487);
    EXPECT_EQ(module->custom_protocol_count, 5u);
    EXPECT_TRUE(quon_protocol_is_custom(module.get(), 65534));
    EXPECT_FALSE(quon_protocol_is_custom(module.get(), 65535));
}

TEST(Registry, SubprotocolListsStoreIdsAsU16) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    quon_set_subprotocols(module.get(), 92, 91, 7, -2, -1, 5);
    const quon_protocol_entry &ssh = module->protocols[92];
    ASSERT_EQ(ssh.sub_protocol_count, 3u);
    EXPECT_EQ(ssh.sub_protocols[0], 91);
    EXPECT_EQ(ssh.sub_protocols[1], 7);
    EXPECT_EQ(ssh.sub_protocols[2], QUON_SUBPROTOCOL_MARKER);
    // An empty list allocates nothing.
    quon_set_subprotocols(module.get(), 92, -1);
    EXPECT_EQ(ssh.sub_protocols, nullptr);
    EXPECT_EQ(ssh.sub_protocol_count, 0u);
    // Ids the registry does not hold are ignored.
    quon_set_subprotocols(module.get(), 5000, 1, -1);
    quon_set_subprotocols(module.get(), QUON_BUILTIN_PROTOCOLS, 1, -1);
    EXPECT_EQ(module->protocols[QUON_BUILTIN_PROTOCOLS].sub_protocols, nullptr);
    quon_set_subprotocols(module.get(), -3, 1, -1);
    quon_set_subprotocols(nullptr, 5, 1, -1);
}

TEST(Registry, CustomIdsMapToTheIdsTheirRulesGave) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    const uint16_t first_custom = QUON_BUILTIN_PROTOCOLS;
    ASSERT_EQ(register_plain(module.get(), first_custom, "MyProto", 1), 0);
    quon_set_custom_protocol_user_id(module.get(), first_custom, 2000);
    EXPECT_EQ(quon_external_protocol_id(module.get(), first_custom), 2000);
    EXPECT_EQ(quon_internal_protocol_id(module.get(), 2000), first_custom);

    const struct {
        uint16_t id;
        uint16_t external;
    } externals[] = {{0, 0}, {91, 91}, {first_custom + 1, first_custom + 1}};
    for (const auto &c : externals)
        EXPECT_EQ(quon_external_protocol_id(module.get(), c.id), c.external) << c.id;
    const struct {
        uint16_t user;
        uint16_t internal;
    } internals[] = {{5, 5}, {496, 496}, {2001, 0}, {first_custom, 0}};
    for (const auto &c : internals)
        EXPECT_EQ(quon_internal_protocol_id(module.get(), c.user), c.internal) << c.user;
    EXPECT_EQ(quon_external_protocol_id(nullptr, 91), 0);
    EXPECT_EQ(quon_internal_protocol_id(nullptr, 91), 0);

    // Built-in ids have no slot.
    quon_set_custom_protocol_user_id(module.get(), 91, 3000);
    EXPECT_EQ(quon_internal_protocol_id(module.get(), 3000), 0);
}

TEST(Registry, UserIdMapCoversFarSlots) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    // 200 custom protocols; the first one recorded is the 200th, far past
    // the map's first capacity.
    for (uint16_t i = 0; i < 200; i++) {
        const std::string name = "custom" + std::to_string(i);
        ASSERT_EQ(register_plain(module.get(), QUON_BUILTIN_PROTOCOLS + i, name.c_str(), 1), 0);
    }
    const uint16_t last = QUON_BUILTIN_PROTOCOLS + 199;
    quon_set_custom_protocol_user_id(module.get(), last, 9000);
    EXPECT_GE(module->custom_protocol_user_id_capacity, 200);
    EXPECT_EQ(quon_external_protocol_id(module.get(), last), 9000);
    // The scan stops at the first slot without a user id.
    EXPECT_EQ(quon_internal_protocol_id(module.get(), 9000), 0);
    for (uint16_t i = 0; i < 199; i++)
        quon_set_custom_protocol_user_id(module.get(), QUON_BUILTIN_PROTOCOLS + i, 5000 + i);
    EXPECT_EQ(quon_internal_protocol_id(module.get(), 9000), last);
    EXPECT_EQ(quon_internal_protocol_id(module.get(), 5003), QUON_BUILTIN_PROTOCOLS + 3);
}

TEST(Registry, EnableAndMonitoringMasks) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(quon_protocol_enabled(module.get(), 91));
    EXPECT_FALSE(quon_protocol_enabled(module.get(), -1));
    EXPECT_FALSE(quon_protocol_enabled(nullptr, 91));
    quon_bitmask_clear_bit(&module->config.enable, 91);
    EXPECT_FALSE(quon_protocol_enabled(module.get(), 91));
    EXPECT_TRUE(quon_protocol_enabled(module.get(), 92));
    // The top bit of a mask word reads as set too.
    EXPECT_TRUE(quon_protocol_enabled(module.get(), 31));
    EXPECT_TRUE(quon_protocol_enabled(module.get(), 63));

    // A custom protocol is enabled whatever its bit says.
    ASSERT_EQ(register_plain(module.get(), QUON_BUILTIN_PROTOCOLS, "Mine", 1), 0);
    EXPECT_TRUE(quon_protocol_enabled(module.get(), QUON_BUILTIN_PROTOCOLS));

    EXPECT_FALSE(quon_protocol_monitored(module.get(), 91));
    quon_bitmask_set_bit(&module->config.monitoring, 91);
    EXPECT_TRUE(quon_protocol_monitored(module.get(), 91));
    EXPECT_FALSE(quon_protocol_monitored(module.get(), -5));

    // The masks end at the built-in protocols: an id past them is neither
    // monitored nor, unless a custom protocol has it, enabled.
    quon_bitmask_fill(&module->config.monitoring);
    EXPECT_FALSE(quon_protocol_monitored(module.get(), QUON_BUILTIN_PROTOCOLS));
    EXPECT_FALSE(quon_protocol_enabled(module.get(), QUON_BUILTIN_PROTOCOLS + 1));
    EXPECT_FALSE(quon_protocol_monitored(module.get(), QUON_BUILTIN_PROTOCOLS + 1));
    EXPECT_FALSE(quon_protocol_enabled(module.get(), 0xFFFF));
}

TEST(Registry, NormalizePair) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    // 5 DNS and 81 ICMP are network protocols, 91 TLS and 124 YouTube are not.
    const struct {
        quon_protocol_pair in;
        bool rewritten;
        quon_protocol_pair out;
    } cases[] = {
        {{0, 0}, false, {0, 0}},     {{0, 5}, true, {5, 0}},     {{0, 124}, false, {0, 124}},
        {{91, 124}, false, {91, 124}}, {{5, 5}, true, {5, 0}},   {{124, 124}, true, {0, 124}},
        {{81, 81}, true, {81, 0}},   {{0, 9999}, false, {0, 9999}},
    };
    for (const auto &c : cases) {
        quon_protocol_pair pair = c.in;
        EXPECT_EQ(quon_normalize_protocol_pair(module.get(), &pair), c.rewritten)
            << c.in.master << "/" << c.in.app;
        EXPECT_EQ(pair.master, c.out.master) << c.in.master << "/" << c.in.app;
        EXPECT_EQ(pair.app, c.out.app) << c.in.master << "/" << c.in.app;
    }
    EXPECT_FALSE(quon_normalize_protocol_pair(module.get(), nullptr));
}

TEST(Registry, EncryptedFollowsTheClearTextFlag) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    const auto pair = [](uint32_t master, uint32_t app) { return app << 16 | master; };
    const struct {
        uint32_t pair;
        bool encrypted;
    } cases[] = {
        {pair(0, 91), true},     // TLS alone
        {pair(0, 7), false},     // HTTP alone
        {pair(91, 124), true},   // YouTube over TLS: the master decides
        {pair(7, 124), false},   // YouTube over HTTP
        {pair(7, 9999), false},  // an invalid half
        {pair(0, 9999), false},
        {pair(0, 0), false},     // Unknown is clear text
    };
    for (const auto &c : cases)
        EXPECT_EQ(quon_protocol_is_encrypted(module.get(), c.pair), c.encrypted) << std::hex
                                                                                << c.pair;
}

TEST(Registry, QueriesOnInvalidIdsAnswerNothing) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    const uint16_t invalid = QUON_BUILTIN_PROTOCOLS;
    EXPECT_FALSE(quon_protocol_id_valid(module.get(), invalid));
    EXPECT_TRUE(quon_protocol_id_valid(module.get(), invalid - 1));
    EXPECT_FALSE(quon_protocol_id_valid(nullptr, 0));
    EXPECT_EQ(quon_protocol_entry_by_id(module.get(), invalid), nullptr);
    EXPECT_EQ(quon_protocol_level(module.get(), invalid), 0u);
    EXPECT_EQ(quon_protocol_level(module.get(), 15), 9u);
    EXPECT_TRUE(quon_protocol_is_dns(module.get(), 5));
    EXPECT_FALSE(quon_protocol_is_dns(module.get(), 8));
    EXPECT_TRUE(quon_protocol_is_network(module.get(), 5));
    EXPECT_FALSE(quon_protocol_is_network(module.get(), 124));
    EXPECT_FALSE(quon_protocol_is_network(module.get(), invalid));

    quon_set_protocol_breed(module.get(), 91, 6);
    quon_set_protocol_category(module.get(), 91, 33);
    EXPECT_EQ(module->protocols[91].breed, 6u);
    EXPECT_EQ(module->protocols[91].category, 33u);
    quon_set_protocol_breed(module.get(), invalid, 6);
    quon_set_protocol_category(module.get(), invalid, 6);
    EXPECT_EQ(module->protocols[invalid].breed, 0u);
    EXPECT_EQ(module->protocols[invalid].category, 0u);
    EXPECT_EQ(quon_protocol_table(module.get()), module->protocols);
    EXPECT_EQ(quon_protocol_table(nullptr), nullptr);
}

TEST(Registry, FinalizationGatesCountCarrierAndTransport) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(quon_protocol_count(module.get()), 0u);
    EXPECT_FALSE(quon_protocol_is_carrier(module.get(), 91));
    EXPECT_EQ(quon_protocol_dissector_transport(module.get(), 91), 0);
    EXPECT_EQ(quon_protocol_dissector_transport(module.get(), QUON_PROTO_GOOGLE), 0);
    ASSERT_EQ(quon_finalize_initialization(module.get()), 0);
    EXPECT_EQ(quon_protocol_count(module.get()), static_cast<uint32_t>(QUON_BUILTIN_PROTOCOLS));
    for (uint16_t carrier : {78, 91, 30, 188})
        EXPECT_TRUE(quon_protocol_is_carrier(module.get(), carrier)) << carrier;
    EXPECT_FALSE(quon_protocol_is_carrier(module.get(), 7));
    EXPECT_FALSE(quon_protocol_is_carrier(module.get(), QUON_BUILTIN_PROTOCOLS));
    // A protocol known by its hosts only has no dissector: it answers 0.
    EXPECT_EQ(quon_protocol_dissector_transport(module.get(), QUON_PROTO_GOOGLE), 0);
}

TEST(Registry, DissectorTransportReadsTheSelectionBits) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(quon_finalize_initialization(module.get()), 0);
    // Four registered dissectors; the first one sits at index 0, which must
    // count as a dissector and not as "none".
    const quon_selection_mask masks[] = {0xb2, 0x94, 0xb8, 0x80};
    std::vector<quon_dissector_entry> entries(4);
    for (uint16_t i = 0; i < 4; i++) {
        entries[i].mask = masks[i];
        entries[i].index = i;
    }
    quon_dissector_entry *saved = module->dissectors;
    const uint32_t saved_count = module->dissector_count;
    module->dissectors = entries.data();
    module->dissector_count = 4;
    const uint16_t ids[] = {91, 5, 7, 81};
    for (uint16_t i = 0; i < 4; i++)
        module->protocols[ids[i]].dissector_index = i;
    module->protocols[92].dissector_index = 4; // past the registered ones

    const struct {
        uint16_t id;
        int transport;
    } cases[] = {{91, 1}, {5, 2}, {7, 3}, {81, 0}, {92, 0}, {124, 0}, {QUON_BUILTIN_PROTOCOLS, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(quon_protocol_dissector_transport(module.get(), c.id), c.transport) << c.id;
    module->dissectors = saved;
    module->dissector_count = saved_count;
}

TEST(Registry, AddressGuessesOfProvidersAreNotSpecific) {
    module_ptr module = new_module();
    ASSERT_NE(module, nullptr);
    const char *providers[] = {"YandexCloud", "Tor",        "Cloudflare", "AmazonAWS",
                               "Alibaba",     "Azure",      "GoogleCloud", "Tencent",
                               "Edgecast",    "Cachefly",   "NordVPN",    "SurfShark",
                               "DigitalOcean", "AWS_EC2",   "AWS_Cloudfront"};
    for (const char *name : providers) {
        const uint16_t id = quon_protocol_id_by_name(module.get(), name);
        ASSERT_NE(id, 0) << name;
        EXPECT_FALSE(quon_ip_guess_id_is_specific(id)) << name;
    }
    EXPECT_FALSE(quon_ip_guess_id_is_specific(0));
    for (const char *name : {"Google", "NetFlix", "AWS_S3", "Akamai", "Mullvad", "Telegram"})
        EXPECT_TRUE(quon_ip_guess_id_is_specific(quon_protocol_id_by_name(module.get(), name)))
            << name;
}

} // namespace
