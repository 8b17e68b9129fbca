// Module creation, finalization and destruction, the global context and the
// version operations.

#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "quon/protocols/builtin_layer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(Module, CreateFinalizeTwiceDestroy) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->flags & QUON_MODULE_FINALIZED, 0);
    EXPECT_EQ(module->max_sequence_gap, 65536u);
    EXPECT_EQ(module->global_context, nullptr);
    EXPECT_NE(module->protocol_address_table, nullptr);
    EXPECT_NE(module->ip_risk_mask_table, nullptr);
    for (quon_patricia_trie *trie : module->category_tries)
        EXPECT_NE(trie, nullptr);
    EXPECT_NE(module->host_automaton, nullptr);
    EXPECT_NE(module->tls_cert_automaton, nullptr);
    EXPECT_NE(module->host_risk_mask_automaton, nullptr);
    EXPECT_NE(module->alpn_automaton, nullptr);
    EXPECT_EQ(module->risky_domain_automaton, nullptr);
    EXPECT_EQ(module->dissectors, nullptr);

    ASSERT_EQ(quon_finalize_initialization(module), 0);
    EXPECT_NE(module->flags & QUON_MODULE_FINALIZED, 0);
    // The dissector array is trimmed to the registered entries plus one, and
    // the four lists point into one block in their fixed order.
    EXPECT_EQ(module->dissector_list_count, module->dissector_count);
    ASSERT_NE(module->dissectors, nullptr);
    ASSERT_NE(module->tcp_payload_dissectors, nullptr);
    EXPECT_EQ(module->tcp_no_payload_dissectors,
              module->tcp_payload_dissectors + module->tcp_payload_dissector_count);
    EXPECT_EQ(module->udp_dissectors,
              module->tcp_no_payload_dissectors + module->tcp_no_payload_dissector_count);
    EXPECT_EQ(module->other_dissectors, module->udp_dissectors + module->udp_dissector_count);

    // A second call changes nothing.
    const quon_dissector_entry *dissectors = module->dissectors;
    const quon_dissector_entry *lists = module->tcp_payload_dissectors;
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_finalize_initialization(module), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(module->dissectors, dissectors);
    EXPECT_EQ(module->tcp_payload_dissectors, lists);
    quon_destroy_module(module);
}

TEST(Module, NullArgumentsAreHandled) {
    EXPECT_EQ(quon_finalize_initialization(nullptr), -1);
    quon_destroy_module(nullptr);
    quon_destroy_global_context(nullptr);
    EXPECT_EQ(quon_protocol_table(nullptr), nullptr);
    EXPECT_EQ(quon_protocol_count(nullptr), 0u);
}

TEST(Module, UserCategoryNamesAreNumberedFromOne) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(std::string(module->user_category_names[i]),
                  "User custom category " + std::to_string(i + 1));
    quon_destroy_module(module);
}

TEST(Module, ModulesShareAGlobalContextWithoutOwningIt) {
    quon_global_context *context = quon_create_global_context();
    ASSERT_NE(context, nullptr);
    for (quon_lru *cache : context->caches)
        EXPECT_EQ(cache, nullptr);
    quon_module *first = quon_create_module(context);
    quon_module *second = quon_create_module(context);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->global_context, context);
    EXPECT_EQ(second->global_context, context);
    EXPECT_EQ(quon_finalize_initialization(first), 0);
    quon_destroy_module(first);
    EXPECT_EQ(quon_finalize_initialization(second), 0);
    quon_destroy_module(second);
    quon_destroy_global_context(context);
}

TEST(Module, EveryCacheKindWithASizeGetsACache) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    // Size 0 means no cache, whatever the scope; a shared kind without a
    // global context gets a private cache.
    module->config.lru_size[QUON_LRU_STUN] = 0;
    module->config.lru_scope[QUON_LRU_STUN] = 1;
    module->config.lru_scope[QUON_LRU_MINING] = 1;
    ASSERT_EQ(quon_finalize_initialization(module), 0);
    for (uint32_t i = 0; i < QUON_MODULE_CACHE_KINDS; i++) {
        if (quon_module_cache_kind[i] == QUON_LRU_STUN)
            EXPECT_EQ(module->lru_caches[i], nullptr) << i;
        else
            EXPECT_NE(module->lru_caches[i], nullptr) << i;
    }
    quon_destroy_module(module);
}

TEST(Module, SharedCachesBelongToTheGlobalContext) {
    quon_global_context *context = quon_create_global_context();
    ASSERT_NE(context, nullptr);
    quon_module *first = quon_create_module(context);
    quon_module *second = quon_create_module(context);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (quon_module *module : {first, second}) {
        module->config.lru_scope[QUON_LRU_BITTORRENT] = 1;
        ASSERT_EQ(quon_finalize_initialization(module), 0);
    }
    // The module keeps bittorrent third, the context second.
    quon_lru *shared = context->caches[QUON_LRU_BITTORRENT];
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(first->lru_caches[QUON_MODULE_CACHE_BITTORRENT], shared);
    EXPECT_EQ(second->lru_caches[QUON_MODULE_CACHE_BITTORRENT], shared);
    EXPECT_NE(first->lru_caches[QUON_MODULE_CACHE_OOKLA],
              second->lru_caches[QUON_MODULE_CACHE_OOKLA]);
    EXPECT_EQ(context->caches[QUON_LRU_OOKLA], nullptr);

    quon_lru_store(shared, 42, 7, 100);
    quon_destroy_module(first);
    uint16_t value = 0;
    EXPECT_EQ(quon_lru_lookup(shared, 42, &value, false, 101), 1);
    EXPECT_EQ(value, 7);
    quon_destroy_module(second);
    EXPECT_EQ(quon_lru_lookup(shared, 42, &value, false, 102), 1);
    quon_destroy_global_context(context);
}

TEST(Module, StartUpSwitchesDecideWhatFinalizationBuilds) {
    const struct {
        int32_t risk_lists;
        int32_t track_payload;
        bool risk_table;
        uint16_t track_limit;
    } cases[] = {{1, 0, true, 0}, {0, 1, false, 1024}};
    for (const auto &c : cases) {
        quon_module *module = quon_create_module(nullptr);
        ASSERT_NE(module, nullptr);
        module->config.risk_lists_load = c.risk_lists;
        module->config.flow_track_payload = c.track_payload;
        ASSERT_EQ(quon_finalize_initialization(module), 0);
        EXPECT_EQ(module->risk_list_table != nullptr, c.risk_table) << c.risk_lists;
        EXPECT_EQ(module->payload_track_limit, c.track_limit) << c.track_payload;
        quon_destroy_module(module);
    }
}

TEST(Module, RegistrySelfCheckReportsAndRecovers) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    module->protocols[12].category = 0;
    module->protocols[13].id = 14;
    module->protocols[14].name[0] = '\0';
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_finalize_initialization(module), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[QUON] INTERNAL ERROR missing category [protoId=12/SSDP] initialization: "
              "recovering\n"
              "[QUON] INTERNAL ERROR non-coherent id 13/14 [BGP]: recovering\n"
              "[QUON] INTERNAL ERROR missing protoName initialization for [protoId=14]: "
              "recovering\n");
    EXPECT_NE(module->flags & QUON_MODULE_FINALIZED, 0);
    quon_destroy_module(module);
}

// The crypto layer's start-up asks the facade, which is always ready: with
// the knob on or off, finalization reports nothing.
TEST(Module, CryptoStartUpIsSilent) {
    for (const char *value : {"1", "0"}) {
        quon_module *module = quon_create_module(nullptr);
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(quon_set_config(module, nullptr, "libgcrypt.init", value), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(quon_finalize_initialization(module), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << value;
        quon_destroy_module(module);
    }
}

TEST(Module, VersionsAndSize) {
    EXPECT_EQ(quon_api_version(), 14832u);
    const std::string revision = quon_build_revision();
    EXPECT_TRUE(std::regex_match(revision, std::regex(R"(\d+\.\d+-\d+-[0-9a-z]+)"))) << revision;
    EXPECT_EQ(quon_build_revision(), quon_build_revision());
    EXPECT_STREQ(quon_crypto_version(), "1.8.6internal");
    EXPECT_EQ(quon_module_size(), sizeof(quon_module));
}

TEST(Module, ReservedEntryPointsAnswerFixedValues) {
    quon_reserved_release(nullptr);
    quon_reserved_reset(nullptr);
    EXPECT_EQ(quon_reserved_load(nullptr, nullptr), -3);
    EXPECT_EQ(quon_reserved_query_a(nullptr, nullptr), -2);
    EXPECT_EQ(quon_reserved_query_b(nullptr, nullptr), -2);
    EXPECT_EQ(quon_reserved_query_c(nullptr, nullptr), -2);
    EXPECT_EQ(quon_reserved_query_d(nullptr, nullptr), -2);
}

TEST(Module, DissectorOrderHasAFixedSlotPerDissector) {
    ASSERT_EQ(quon_builtin_dissector_slots(), 262u);
    const struct {
        uint32_t position;
        const char *stem;
    } cases[] = {{0, "http"}, {1, "blizzard"}, {2, "tls"}, {22, "non_tcp_udp"},
                 {123, "iec60870-5-104"}, {260, "freefire"}, {261, "dns"}};
    for (const auto &c : cases)
        EXPECT_STREQ(quon_builtin_dissector_stem(c.position), c.stem) << c.position;
    EXPECT_EQ(quon_builtin_dissector_stem(262), nullptr);
}

} // namespace
