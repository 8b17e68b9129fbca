// The module's public-suffix list: what the loader enters, the longest known
// suffix and the registrable domain of host names, the late-load refusal,
// and the domain keys built on the suffix ids. Real-list agreement with
// libpsl is checked by public_suffix_psl_test.py.

#include "quon/core/domain_classes.h"
#include "quon/core/module.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct module_deleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using module_ptr = std::unique_ptr<quon_module, module_deleter>;

std::string write_file(const std::string &content) {
    static int serial = 0;
    const std::string path = zolt_test::binary_dir() + "/public_suffix_" +
                             std::to_string(::getpid()) + "_" + std::to_string(serial++);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

module_ptr module_with_list(const std::string &content, std::string *printed = nullptr) {
    module_ptr module(quon_create_module(nullptr));
    const std::string path = write_file(content);
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_load_suffix_list(module.get(), path.c_str()), 0);
    const std::string output = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = output;
    ::unlink(path.c_str());
    return module;
}

struct suffix_case {
    const char *what;
    std::string list;
    const char *name;
    const char *suffix;
    uint16_t id;
    const char *registrable;
};

const char basic_list[] = "com\nuk\nco.uk\n";

const suffix_case suffix_cases[] = {
    {"listed two-label suffix", basic_list, "a.b.co.uk", "co.uk", 3, "b.co.uk"},
    {"listed one-label suffix", basic_list, "a.b.com", "com", 1, "b.com"},
    {"unknown last label", basic_list, "a.b.zz", "zz", 0, "b.zz"},
    {"IPv4 literal", basic_list, "10.1.2.3", "3", 0, "10.1.2.3"},
    {"IPv6 literal", basic_list, "[::1]", "[::1]", 0, "[::1]"},
    {"name that is itself a suffix", basic_list, "co.uk", "uk", 2, "co.uk"},
    {"single label", basic_list, "localhost", "localhost", 0, "localhost"},
    {"leading dot is no boundary", basic_list, ".com", ".com", 0, ".com"},
    {"wildcard rule enters its base", "*.ck\n", "a.b.ck", "ck", 1, "b.ck"},
    {"exception rule takes an id", "*.ck\n!www.ck\nuk\n", "a.uk", "uk", 3, "a.uk"},
    {"duplicate uses no id", "com\ncom\nnet\n", "a.net", "net", 2, "a.net"},
    {"nothing after the end marker", "com\n// ===END ICANN DOMAINS===\nnet\n", "a.net", "net", 0,
     "a.net"},
    {"comments and empty lines", "// c\n\n\r\ncom\n", "a.com", "com", 1, "a.com"},
    {"CRLF file", "com\r\nco.uk\r\n", "a.b.co.uk", "co.uk", 2, "b.co.uk"},
    {"last line without newline", "com\nco.uk", "a.b.co.uk", "co.uk", 2, "b.co.uk"},
    {"over-long line skipped whole", std::string(300, 'x') + "\ncom\n", "a.com", "com", 1,
     "a.com"},
    {"suffix whose parent is unlisted", "co.za\n", "a.b.co.za", "co.za", 1, "b.co.za"},
    {"reverse-lookup names", "arpa\nin-addr.arpa\n", "4.3.2.1.in-addr.arpa", "in-addr.arpa", 2,
     "in-addr.arpa"},
};

TEST(PublicSuffix, LoaderKnownSuffixAndRegistrableDomain) {
    for (const suffix_case &c : suffix_cases) {
        module_ptr module = module_with_list(c.list);
        uint16_t id = 77;
        const char *suffix = quon_known_suffix(module.get(), c.name, &id);
        ASSERT_NE(suffix, nullptr) << c.what;
        EXPECT_STREQ(suffix, c.suffix) << c.what;
        EXPECT_EQ(id, c.id) << c.what;
        const char *registrable = quon_registrable_domain(module.get(), c.name);
        EXPECT_STREQ(registrable, c.registrable) << c.what;
        // Both answers point into the name.
        EXPECT_GE(suffix, c.name) << c.what;
        EXPECT_GE(registrable, c.name) << c.what;
    }
}

TEST(PublicSuffix, DuplicatesAndOverLongLinesAreReported) {
    std::string printed;
    module_with_list("com\ncom\nnet\n", &printed);
    EXPECT_EQ(printed, "Error while processing domain com\n");
}

TEST(PublicSuffix, WithoutAListEveryNameIsItsOwnRegistrableDomain) {
    module_ptr module(quon_create_module(nullptr));
    uint16_t id = 5;
    const char *name = "www.example.co.uk";
    EXPECT_EQ(quon_known_suffix(module.get(), name, &id), name);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(quon_registrable_domain(module.get(), name), name);
    EXPECT_EQ(quon_registrable_domain(nullptr, name), nullptr);
    EXPECT_EQ(quon_registrable_domain(module.get(), nullptr), nullptr);
    EXPECT_EQ(quon_known_suffix(module.get(), name, nullptr), nullptr);
    EXPECT_EQ(quon_known_suffix(nullptr, name, &id), nullptr);
}

TEST(PublicSuffix, LoadErrors) {
    module_ptr module(quon_create_module(nullptr));
    EXPECT_EQ(quon_load_suffix_list(nullptr, "x"), -1);
    EXPECT_EQ(quon_load_suffix_list(module.get(), nullptr), -1);
    EXPECT_EQ(quon_load_suffix_list(module.get(), "/nonexistent/list.dat"), -2);
    // A second load replaces the first list.
    module = module_with_list("com\n");
    const std::string path = write_file("net\n");
    EXPECT_EQ(quon_load_suffix_list(module.get(), path.c_str()), 0);
    ::unlink(path.c_str());
    uint16_t id = 0;
    quon_known_suffix(module.get(), "a.net", &id);
    EXPECT_EQ(id, 1);
    quon_known_suffix(module.get(), "a.com", &id);
    EXPECT_EQ(id, 0);
}

// Stored domain keys hold suffix ids: once keys may exist the list stays.
TEST(PublicSuffix, LateLoadsAreRefusedAndLeaveTheListAlone) {
    const std::string late = write_file("org\n");
    const auto refused = [&](quon_module *module) {
        testing::internal::CaptureStdout();
        const int result = quon_load_suffix_list(module, late.c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        uint16_t id = 0;
        quon_known_suffix(module, "a.com", &id);
        EXPECT_EQ(id, 1) << "the earlier list is kept";
        return result == -1;
    };

    module_ptr finalized = module_with_list("com\n");
    ASSERT_EQ(quon_finalize_initialization(finalized.get()), 0);
    EXPECT_TRUE(refused(finalized.get()));

    module_ptr switched_in = module_with_list("com\n");
    switched_in->categories_loaded = 1;
    EXPECT_TRUE(refused(switched_in.get()));

    module_ptr holding = module_with_list("com\n");
    const bool created = holding->domain_classes_shadow == nullptr;
    if (created)
        holding->domain_classes_shadow = quon_domain_classes_create();
    ASSERT_EQ(quon_domain_classes_add(holding.get(), holding->domain_classes_shadow, 1, "b.com"), 1);
    EXPECT_TRUE(refused(holding.get()));
    if (created) {
        quon_domain_classes_destroy(holding->domain_classes_shadow);
        holding->domain_classes_shadow = nullptr;
    }
    ::unlink(late.c_str());
}

TEST(PublicSuffix, FinalizationResetsTheMapCounters) {
    module_ptr module = module_with_list("com\n");
    uint16_t id = 0;
    quon_known_suffix(module.get(), "a.b.com", &id);
    quon_strmap_counters counters{};
    quon_strmap_get_counters(module->public_suffix_map, &counters);
    EXPECT_EQ(counters.lookups, 2u);
    EXPECT_EQ(counters.hits, 1u);
    ASSERT_EQ(quon_finalize_initialization(module.get()), 0);
    quon_strmap_get_counters(module->public_suffix_map, &counters);
    EXPECT_EQ(counters.lookups, 0u);
    EXPECT_EQ(counters.hits, 0u);
}

// ---- domain keys --------------------------------------------------------

using bytes = std::vector<uint8_t>;

bytes key_of(quon_module *module, const std::string &name, size_t size = 256) {
    bytes key(size);
    const int length = quon_encode_domain_key(module, name.c_str(), key.data(), key.size());
    EXPECT_GE(length, 0);
    key.resize(static_cast<size_t>(length));
    return key;
}

bytes with_id(bytes key, uint16_t id) {
    key.push_back(static_cast<uint8_t>(id >> 8));
    key.push_back(static_cast<uint8_t>(id & 0xFF));
    return key;
}

TEST(DomainKey, ShortNamesAreTheirOwnKey) {
    module_ptr module = module_with_list("com\n");
    EXPECT_EQ(key_of(module.get(), "a.co"), (bytes{'a', '.', 'c', 'o'}));
    const std::string name = "www.example.com";
    EXPECT_EQ(key_of(nullptr, name), bytes(name.begin(), name.end()));
}

TEST(DomainKey, PrefixIsPackedSixBitsWithTheSuffixId) {
    module_ptr module = module_with_list("com\n");
    // a=1, b=2, c=3, d=4 fill 24 bits: 1 | 2 << 6 | 3 << 12 | 4 << 18.
    const uint32_t bits = 1u | 2u << 6 | 3u << 12 | 4u << 18;
    const bytes packed{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                       static_cast<uint8_t>(bits >> 16)};
    uint8_t compressed[16];
    const int compressed_length = quon_pack_short_string("abcd", 4, compressed, sizeof compressed);
    const bytes expected = compressed_length > 0 && compressed_length < 3
                               ? with_id(bytes(compressed, compressed + compressed_length), 1)
                               : with_id(packed, 1);
    EXPECT_EQ(key_of(module.get(), "abcd.com"), expected);

    // Letters without a code are left out of a packed key: names differing
    // in upper-case letters of the prefix share it.
    const bytes first = key_of(module.get(), "wwwX.com");
    EXPECT_EQ(first, key_of(module.get(), "wwwY.com"));
    EXPECT_EQ(first.size(), 5u);
    EXPECT_EQ(first[3], 0);
    EXPECT_EQ(first[4], 1);
}

TEST(DomainKey, LengthLimitIsTheBufferLessThree) {
    module_ptr module = module_with_list("com\n");
    EXPECT_EQ(key_of(module.get(), std::string(249, 'a') + ".com").size(), 0u);
    EXPECT_GT(key_of(module.get(), std::string(248, 'a') + ".com").size(), 0u);
    EXPECT_EQ(key_of(module.get(), "abcdef.com", 13).size(), 0u);
    EXPECT_EQ(key_of(module.get(), "abcd", 2).size(), 0u);
}

TEST(DomainKey, NamesTooLongForTheScratchAreKeyedByTheirBytes) {
    // Without a list the whole name is compressed; 200 bytes outside the
    // alphabet do not fit the coder's 128-byte scratch.
    module_ptr module(quon_create_module(nullptr));
    const std::string name(200, 'Q');
    EXPECT_EQ(key_of(module.get(), name), bytes(name.begin(), name.end()));
}

TEST(DomainKey, SameNameSameKeyAndDistinctNamesDistinctKeys) {
    module_ptr first = module_with_list(basic_list);
    module_ptr second = module_with_list(basic_list);
    std::mt19937 rng(11);
    std::vector<std::pair<std::string, bytes>> seen;
    for (int i = 0; i < 2000; i++) {
        std::string name;
        const int labels = 2 + static_cast<int>(rng() % 3);
        for (int label = 0; label < labels - 1; label++) {
            name += std::string(1 + rng() % 10, 'a');
            for (char &c : name)
                if (c == 'a')
                    c = static_cast<char>('a' + rng() % 26);
            name += '.';
        }
        name += (rng() % 2) ? "com" : "co.uk";
        const bytes key = key_of(first.get(), name);
        ASSERT_FALSE(key.empty()) << name;
        EXPECT_EQ(key, key_of(first.get(), name)) << name;
        EXPECT_EQ(key, key_of(second.get(), name)) << name;
        seen.emplace_back(name, key);
    }
    // Lower-case names of letters and dots lose nothing in their keys.
    // Keyed by the bytes as a string: GCC 12 at -O2 reports a false
    // -Wstringop-overread in the ordering of byte vectors.
    std::map<std::string, std::string> names_by_key;
    for (const auto &[name, key] : seen) {
        const auto [entry, added] =
            names_by_key.emplace(std::string(key.begin(), key.end()), name);
        EXPECT_TRUE(added || entry->second == name) << entry->second << " and " << name;
    }
}

} // namespace
