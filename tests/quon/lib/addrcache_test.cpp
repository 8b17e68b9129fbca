#include "quon/core/quon.h"
#include "support/alloc_failure.h"
#include "support/paths.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using zolt_test::AllocationFailure;

struct CacheDeleter {
    void operator()(quon_addrcache *cache) const { quon_addrcache_destroy(cache); }
};
using Cache = std::unique_ptr<quon_addrcache, CacheDeleter>;

quon_ip_address address_of(const char *text) {
    quon_ip_address address{};
    if (std::string(text).find(':') != std::string::npos)
        EXPECT_EQ(inet_pton(AF_INET6, text, address.bytes), 1);
    else
        EXPECT_EQ(inet_pton(AF_INET, text, address.bytes), 1);
    return address;
}

std::string scratch(const std::string &name) {
    return zolt_test::binary_dir() + "/addrcache_" + name + "_" + std::to_string(getpid());
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// name and expiry of every entry, by address text
std::map<std::string, std::pair<std::string, uint32_t>> contents(quon_addrcache *cache,
                                                                 const std::vector<const char *> &addresses) {
    std::map<std::string, std::pair<std::string, uint32_t>> found;
    for (const char *text : addresses) {
        const quon_ip_address address = address_of(text);
        if (const quon_addrcache_entry *entry = quon_addrcache_lookup(cache, &address, 0))
            found[text] = {entry->name, entry->expiry};
    }
    return found;
}

TEST(AddressCache, RefreshKeepsOneEntryWithTheLaterExpiry) {
    Cache cache(quon_addrcache_create(100));
    const quon_ip_address address = address_of("192.0.2.1");
    EXPECT_EQ(quon_addrcache_insert(cache.get(), &address, "first.example", 1000, 300), 1);
    EXPECT_EQ(quon_addrcache_insert(cache.get(), &address, "second.example", 1100, 100), 1);
    EXPECT_EQ(quon_addrcache_count(cache.get()), 1u);
    const quon_addrcache_entry *entry = quon_addrcache_lookup(cache.get(), &address, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "second.example");
    EXPECT_EQ(entry->expiry, 1300u); // 1000 + 300 is later than 1100 + 100

    // The expiry stops at the largest time instead of wrapping.
    EXPECT_EQ(quon_addrcache_insert(cache.get(), &address, "second.example", 0xFFFFFF00u, 0x1000), 1);
    EXPECT_EQ(quon_addrcache_lookup(cache.get(), &address, 0)->expiry, 0xFFFFFFFFu);

    EXPECT_EQ(quon_addrcache_insert(cache.get(), &address, nullptr, 1, 1), 0);
    const quon_ip_address v6 = address_of("2001:db8::1:2");
    EXPECT_EQ(quon_addrcache_lookup(cache.get(), &v6, 0), nullptr);
}

TEST(AddressCache, ExpiryPurgeAndAFullCache) {
    Cache cache(quon_addrcache_create(3)); // one bucket: every address in one chain
    const quon_ip_address a = address_of("10.0.0.1");
    const quon_ip_address b = address_of("10.0.0.2");
    const quon_ip_address c = address_of("2001:db8::3");
    const quon_ip_address d = address_of("10.0.0.4");
    quon_addrcache_insert(cache.get(), &a, "a", 100, 10);  // expires 110
    quon_addrcache_insert(cache.get(), &b, "b", 100, 20);  // expires 120
    quon_addrcache_insert(cache.get(), &c, "c", 100, 100); // expires 200

    // Full, nothing expired: a new address is refused, a known one refreshed.
    EXPECT_EQ(quon_addrcache_insert(cache.get(), &d, "d", 105, 10), 0);
    EXPECT_EQ(quon_addrcache_insert(cache.get(), &a, "a", 105, 10), 1); // expires 115

    // Lookups with now 0 return entries whatever their expiry.
    EXPECT_NE(quon_addrcache_lookup(cache.get(), &a, 0), nullptr);

    // Purging at 120 removes what expired before 120; b, expiring at 120, stays.
    EXPECT_EQ(quon_addrcache_purge(cache.get(), 120), 1u);
    EXPECT_EQ(quon_addrcache_lookup(cache.get(), &a, 0), nullptr);
    EXPECT_NE(quon_addrcache_lookup(cache.get(), &b, 0), nullptr);

    // A lookup with a time drops expired entries met on its way.
    EXPECT_EQ(quon_addrcache_lookup(cache.get(), &d, 150), nullptr);
    EXPECT_EQ(quon_addrcache_count(cache.get()), 1u); // only c is left

}

TEST(AddressCache, AFullCacheOfExpiredEntriesMakesRoom) {
    // 32 entries give two buckets. Fill one with expired entries and insert
    // into the other, so that the lookup on the way drops nothing and only
    // the purge of a full cache can make room.
    Cache cache(quon_addrcache_create(32));
    quon_ip_address other{};
    bool have_other = false;
    uint32_t filled = 0;
    for (uint32_t i = 1; i < 1000 && (filled < 32 || !have_other); ++i) {
        quon_ip_address address{};
        address.bytes[0] = 10;
        address.bytes[2] = static_cast<uint8_t>(i >> 8);
        address.bytes[3] = static_cast<uint8_t>(i);
        if (quon_djb2_hash(address.bytes, 16) % 2 == 0) {
            if (filled < 32) {
                ASSERT_EQ(quon_addrcache_insert(cache.get(), &address, "old", 100, 10), 1);
                ++filled;
            }
        } else if (!have_other) {
            other = address;
            have_other = true;
        }
    }
    ASSERT_EQ(quon_addrcache_count(cache.get()), 32u);
    EXPECT_EQ(quon_addrcache_insert(cache.get(), &other, "new", 100, 10), 0); // nothing expired yet
    EXPECT_EQ(quon_addrcache_insert(cache.get(), &other, "new", 500, 10), 1);
    EXPECT_EQ(quon_addrcache_count(cache.get()), 1u);
}

TEST(AddressCache, OutOfMemoryStoresNothing) {
    Cache cache(quon_addrcache_create(10));
    const quon_ip_address a = address_of("10.0.0.1");
    for (uint64_t successes = 0; successes < 2; ++successes) {
        auto guard = AllocationFailure::after(successes);
        EXPECT_EQ(quon_addrcache_insert(cache.get(), &a, "a", 100, 10), 0);
    }
    EXPECT_EQ(quon_addrcache_count(cache.get()), 0u);
    quon_addrcache_insert(cache.get(), &a, "a", 100, 10);
    {
        auto guard = AllocationFailure::after(0);
        EXPECT_EQ(quon_addrcache_insert(cache.get(), &a, "renamed", 100, 10), 1);
    }
    EXPECT_STREQ(quon_addrcache_lookup(cache.get(), &a, 0)->name, "a"); // the old name stays
}

TEST(AddressCache, SaveAndLoad) {
    const std::vector<const char *> addresses = {"192.0.2.7", "2001:db8::ff:1", "10.1.2.3",
                                                 "198.51.100.9", "203.0.113.5", "fe80::abcd"};
    Cache cache(quon_addrcache_create(1000));
    auto put = [&](const char *text, const std::string &name, uint32_t expiry) {
        const quon_ip_address address = address_of(text);
        ASSERT_EQ(quon_addrcache_insert(cache.get(), &address, name.c_str(), 1000, expiry - 1000), 1);
    };
    put("192.0.2.7", "www.example.org", 5000);
    put("2001:db8::ff:1", "v6.example.net", 0xFFFFFFFF);
    put("10.1.2.3", "soon.example", 1500);        // gone by the load below
    put("198.51.100.9", "has blank", 5000);       // names that cannot be read back
    put("203.0.113.5", "tab\there", 5000);        // are not written
    put("fe80::abcd", std::string(256, 'n'), 5000);

    const std::string path = scratch("roundtrip");
    ASSERT_EQ(quon_addrcache_save(cache.get(), path.c_str(), 1000), 1);
    EXPECT_NE(read_file(path).find("C0000207000000000000000000000000\twww.example.org\t5000\n"),
              std::string::npos);

    Cache loaded(quon_addrcache_create(1000));
    EXPECT_EQ(quon_addrcache_load(loaded.get(), path.c_str(), 2000), 2);
    const std::map<std::string, std::pair<std::string, uint32_t>> expected = {
        {"192.0.2.7", {"www.example.org", 5000}},
        {"2001:db8::ff:1", {"v6.example.net", 0xFFFFFFFF}}};
    EXPECT_EQ(contents(loaded.get(), addresses), expected);

    // Saving at a later time leaves out what expired before it.
    ASSERT_EQ(quon_addrcache_save(cache.get(), path.c_str(), 1600), 1);
    Cache later(quon_addrcache_create(1000));
    EXPECT_EQ(quon_addrcache_load(later.get(), path.c_str(), 1600), 2);
    std::remove(path.c_str());

    EXPECT_EQ(quon_addrcache_save(cache.get(), "/nonexistent-dir/cache", 0), 0);
    EXPECT_EQ(quon_addrcache_load(cache.get(), "/nonexistent-dir/cache", 0), 0);
}

TEST(AddressCache, MalformedLinesAreSkipped) {
    const std::string good = "0A000001000000000000000000000000\tgood.example\t4000000000\n";
    struct Line {
        const char *why;
        std::string text;
    };
    const Line bad[] = {
        {"31 digits", "0A00000100000000000000000000000\tx.example\t4000000000\n"},
        {"33 digits", "0A0000010000000000000000000000000\tx.example\t4000000000\n"},
        {"not hex", "0G000001000000000000000000000000\tx.example\t4000000000\n"},
        {"no expiry", "0A000002000000000000000000000000\tx.example\n"},
        {"empty expiry", "0A000002000000000000000000000000\tx.example\t\n"},
        {"extra field", "0A000002000000000000000000000000\tx.example\t4000000000\textra\n"},
        {"empty name", "0A000002000000000000000000000000\t\t4000000000\n"},
        {"blank in name", "0A000002000000000000000000000000\tx example\t4000000000\n"},
        {"long name", "0A000002000000000000000000000000\t" + std::string(256, 'n') + "\t4000000000\n"},
        {"expiry not a number", "0A000002000000000000000000000000\tx.example\t40x\n"},
        {"expiry beyond 32 bits", "0A000002000000000000000000000000\tx.example\t4294967296\n"},
        {"blank line", "\n"},
        // An over-long line whose tail would read as an entry of its own.
        {"over-long", std::string(400, 'z') + "0A000003000000000000000000000000\ttail.example\t4000000000\n"},
    };
    std::string file = good;
    for (const Line &line : bad)
        file += line.text + good;
    // CR LF line ends are read, and so is a last line without one.
    file += "0A000004000000000000000000000000\tcrlf.example\t4000000000\r\n";
    file += "0a000005000000000000000000000000\tlast.example\t4000000000";

    const std::string path = scratch("malformed");
    std::ofstream(path) << file;
    Cache cache(quon_addrcache_create(100));
    // Every accepted line counts, the repeated good one each time it refreshes.
    EXPECT_EQ(quon_addrcache_load(cache.get(), path.c_str(), 1000), static_cast<int>(std::size(bad)) + 3);
    std::remove(path.c_str());
    EXPECT_EQ(quon_addrcache_count(cache.get()), 3u);
    const std::map<std::string, std::pair<std::string, uint32_t>> expected = {
        {"10.0.0.1", {"good.example", 4000000000u}},
        {"10.0.0.4", {"crlf.example", 4000000000u}},
        {"10.0.0.5", {"last.example", 4000000000u}}};
    EXPECT_EQ(contents(cache.get(), {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}),
              expected);
}

} // namespace
