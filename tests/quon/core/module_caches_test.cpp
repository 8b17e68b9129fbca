// The module's address-name cache, the resolved-name filter and the counters
// of its maps and caches.

#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "support/paths.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using Module = std::unique_ptr<quon_module, ModuleDeleter>;

quon_ip_address ipv4(const char *text) {
    quon_ip_address address{};
    EXPECT_EQ(inet_pton(AF_INET, text, address.bytes), 1);
    return address;
}

Module module_with_cache_size(const char *size) {
    Module module(quon_create_module(nullptr));
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(quon_set_config(module.get(), nullptr, "dpi.address_cache_size", size), 0);
    return module;
}

std::string scratch(const char *name) {
    return zolt_test::binary_dir() + "/module_caches_" + name + "_" + std::to_string(getpid());
}

TEST(AddressNames, SizeZeroMeansNoCacheEvenForLoads) {
    Module module = module_with_cache_size("0");
    const std::string path = scratch("zero");
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("192.0.2.1\tzero.example\t4000000000\n", file);
    std::fclose(file);

    EXPECT_EQ(quon_remember_address_name(module.get(), ipv4("192.0.2.1"), "a.example", 100, 60),
              0);
    EXPECT_EQ(quon_load_address_names(module.get(), path.c_str(), 100), 0);
    EXPECT_EQ(quon_lookup_address_name(module.get(), ipv4("192.0.2.1")), nullptr);
    EXPECT_EQ(quon_save_address_names(module.get(), path.c_str(), 0), 0);
    EXPECT_EQ(quon_purge_address_names(module.get(), 1000), 0u);
    EXPECT_EQ(module->address_name_cache, nullptr);
    std::remove(path.c_str());
}

TEST(AddressNames, RememberLookUpPurgeAndRoundTrip) {
    Module module = module_with_cache_size("16");
    EXPECT_EQ(module->address_name_cache, nullptr); // made on first need
    ASSERT_EQ(quon_remember_address_name(module.get(), ipv4("192.0.2.1"), "a.example", 100, 60),
              1);
    ASSERT_EQ(quon_remember_address_name(module.get(), ipv4("192.0.2.2"), "b.example", 100, 600),
              1);
    // Lookups return entries whatever their expiry.
    const quon_addrcache_entry *entry = quon_lookup_address_name(module.get(), ipv4("192.0.2.1"));
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "a.example");
    EXPECT_EQ(entry->expiry, 160u);

    const std::string path = scratch("round");
    ASSERT_EQ(quon_save_address_names(module.get(), path.c_str(), 0), 1);

    // A load into a module without a cache creates it first.
    Module other = module_with_cache_size("16");
    EXPECT_EQ(quon_load_address_names(other.get(), path.c_str(), 100), 2);
    ASSERT_NE(other->address_name_cache, nullptr);
    entry = quon_lookup_address_name(other.get(), ipv4("192.0.2.2"));
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "b.example");
    EXPECT_EQ(entry->expiry, 700u);

    EXPECT_EQ(quon_purge_address_names(other.get(), 200), 1u);
    EXPECT_EQ(quon_lookup_address_name(other.get(), ipv4("192.0.2.1")), nullptr);
    EXPECT_NE(quon_lookup_address_name(other.get(), ipv4("192.0.2.2")), nullptr);
    std::remove(path.c_str());
}

TEST(DnsSeenFilter, PairLivesThroughOneRotationNotTwo) {
    Module module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    const uint8_t address[16] = {192, 0, 2, 7};
    const uint8_t other[16] = {192, 0, 2, 8};
    EXPECT_EQ(quon_dns_seen_check(module.get(), address, "www.example"), 0);

    quon_dns_seen_add(module.get(), address, "www.example");
    EXPECT_EQ(quon_dns_seen_check(module.get(), address, "www.example"), 1);
    EXPECT_EQ(quon_dns_seen_check(module.get(), other, "www.example"), 0);
    EXPECT_EQ(quon_dns_seen_check(module.get(), address, "mail.example"), 0);

    // Rotation does nothing while the check is off.
    quon_filter *current = module->name_filters[0];
    quon_dns_seen_rotate(module.get());
    quon_dns_seen_rotate(module.get());
    EXPECT_EQ(module->name_filters[0], current);
    EXPECT_EQ(module->name_filters[1], nullptr);
    EXPECT_EQ(quon_dns_seen_check(module.get(), address, "www.example"), 1);

    quon_dns_seen_enable(module.get());
    EXPECT_EQ(module->config.hostname_dns_check, 1);
    quon_dns_seen_rotate(module.get());
    EXPECT_EQ(quon_dns_seen_check(module.get(), address, "www.example"), 1);
    quon_dns_seen_add(module.get(), other, "www.example");
    quon_dns_seen_rotate(module.get());
    EXPECT_EQ(quon_dns_seen_check(module.get(), address, "www.example"), 0);
    EXPECT_EQ(quon_dns_seen_check(module.get(), other, "www.example"), 1);
}

TEST(ModuleStats, MapSelectors) {
    Module module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    quon_strmap_counters counters{7, 7};
    EXPECT_EQ(quon_module_map_stats(module.get(), 7, &counters), -1);
    EXPECT_EQ(quon_module_map_stats(module.get(), 0, nullptr), -1);
    EXPECT_EQ(quon_module_map_stats(nullptr, 0, &counters), -1);
    ASSERT_EQ(quon_module_map_stats(module.get(), 2, &counters), 0);
    EXPECT_EQ(counters.lookups, 0u);
    EXPECT_EQ(counters.hits, 0u);

    // Selector 6 is the URL rule map.
    ASSERT_EQ(quon_strmap_create(&module->url_rule_map), 0);
    ASSERT_EQ(quon_strmap_insert(&module->url_rule_map, "x", 1, 1, nullptr), 0);
    uint64_t value = 0;
    EXPECT_EQ(quon_strmap_lookup(module->url_rule_map, "x", 1, &value), 0);
    EXPECT_EQ(quon_strmap_lookup(module->url_rule_map, "y", 1, &value), 1);
    ASSERT_EQ(quon_module_map_stats(module.get(), 6, &counters), 0);
    EXPECT_EQ(counters.lookups, 2u);
    EXPECT_EQ(counters.hits, 1u);
}

TEST(ModuleStats, LruCountersOfOwnAndSharedCaches) {
    quon_global_context *context = quon_create_global_context();
    ASSERT_NE(context, nullptr);
    Module module(quon_create_module(context));
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(quon_set_config(module.get(), nullptr, "lru.stun.scope", "1"), 0);
    ASSERT_EQ(quon_finalize_initialization(module.get()), 0);
    ASSERT_NE(context->caches[QUON_LRU_STUN], nullptr);
    quon_lru_store(context->caches[QUON_LRU_STUN], 5, 1, 10);
    EXPECT_EQ(quon_lru_lookup(context->caches[QUON_LRU_STUN], 5, nullptr, false, 10), 1);

    quon_lru_counters counters{};
    ASSERT_EQ(quon_lru_cache_stats(context, module.get(), QUON_LRU_STUN, &counters), 0);
    EXPECT_EQ(counters.inserts, 1u);
    EXPECT_EQ(counters.searches, 1u);
    EXPECT_EQ(counters.hits, 1u);
    ASSERT_EQ(quon_lru_cache_stats(context, nullptr, QUON_LRU_STUN, &counters), 0);
    EXPECT_EQ(counters.inserts, 1u);
    // Shared, but no context to read it from.
    EXPECT_EQ(quon_lru_cache_stats(nullptr, module.get(), QUON_LRU_STUN, &counters), -1);

    // A private cache of the module.
    ASSERT_EQ(quon_lru_cache_stats(nullptr, module.get(), QUON_LRU_OOKLA, &counters), 0);
    EXPECT_EQ(counters.inserts, 0u);

    EXPECT_EQ(quon_lru_cache_stats(context, module.get(), static_cast<quon_lru_kind>(8), &counters),
              -1);
    EXPECT_EQ(quon_lru_cache_stats(context, nullptr, static_cast<quon_lru_kind>(8), &counters), -1);
    EXPECT_EQ(quon_lru_cache_stats(nullptr, nullptr, QUON_LRU_STUN, &counters), -1);
    EXPECT_EQ(quon_lru_cache_stats(context, module.get(), QUON_LRU_STUN, nullptr), -1);
    module.reset();
    quon_destroy_global_context(context);
}

} // namespace
