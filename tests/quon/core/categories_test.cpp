// Categories: the loaders as tables of lines, switch-in, the lookups and the
// category and breed of protocol pairs.

#include "quon/core/categories.h"
#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using ModulePtr = std::unique_ptr<quon_module, ModuleDeleter>;

ModulePtr new_module() { return ModulePtr(quon_create_module(nullptr)); }

// A scratch folder removed with the test.
struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        char name[] = "/tmp/quon_categories_XXXXXX";
        dir = mkdtemp(name);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::string write(const std::string &name, const std::string &content) const {
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
};

struct Lookup {
    const char *text;
    int result;
    uint32_t category;
    uint32_t breed;
};

void expect_lookups(quon_module *module, const std::vector<Lookup> &lookups,
                    const std::string &context) {
    for (const Lookup &lookup : lookups) {
        uint32_t category = 99;
        uint32_t breed = 99;
        EXPECT_EQ(quon_category_by_text(module, lookup.text, std::strlen(lookup.text), &category,
                                        &breed),
                  lookup.result)
            << context << ": " << lookup.text;
        EXPECT_EQ(category, lookup.category) << context << ": " << lookup.text;
        EXPECT_EQ(breed, lookup.breed) << context << ": " << lookup.text;
    }
}

constexpr uint32_t acceptable = QUON_BREED_ACCEPTABLE;

TEST(CategoriesFile, LinesAsATable) {
    const struct {
        const char *name;
        std::string content;
        int added;
        std::vector<Lookup> lookups;
    } cases[] = {
        {"host and category", "shop.example\t27\n", 1,
         {{"shop.example", 0, 27, acceptable}, {"www.shop.example", 0, 27, acceptable},
          {"other.example", -1, 0, acceptable}}},
        {"IPv4 network", "10.0.0.0/8\t27\n", 1,
         {{"10.200.3.4", 0, 27, acceptable}, {"11.0.0.1", -1, 0, acceptable}}},
        {"bracketed IPv6 /48", "[2001:db8:1::]/48\t33\n", 1,
         {{"2001:db8:1:ffff::1", 0, 33, acceptable}, {"[2001:db8:1::7]", 0, 33, acceptable},
          {"2001:db8:2::1", -1, 0, acceptable}}},
        {"length past 32 stored as /32", "10.0.0.0/40\t27\n", 1,
         {{"10.0.0.0", 0, 27, acceptable}, {"10.0.0.1", -1, 0, acceptable}}},
        {"length that is no number", "10.0.0.0/x\t27\n", 1,
         {{"10.0.0.0", 0, 27, acceptable}, {"10.0.0.1", -1, 0, acceptable}}},
        {"lookup text cut at '/'", "192.0.2.0/24\t30\n", 1,
         {{"192.0.2.9/whatever", 0, 30, acceptable}}},
        {"missing category", "shop.example\n", 0, {{"shop.example", -1, 0, acceptable}}},
        {"category 0", "shop.example\t0\n", 0, {{"shop.example", -1, 0, acceptable}}},
        {"category 164", "shop.example\t164\n", 0, {{"shop.example", -1, 0, acceptable}}},
        {"category not a number", "shop.example\t2x\n", 0, {{"shop.example", -1, 0, acceptable}}},
        {"comment", "#shop.example\t27\n", 0, {{"shop.example", -1, 0, acceptable}}},
        {"empty first field", "\t27\n", 0, {}},
        {"CR LF and a last line without newline", "a.example\t1\r\nb.example\t9", 2,
         {{"a.example", 0, 1, acceptable}, {"b.example", 0, 9, acceptable}}},
        {"fields after the category", "c.example\t5\tignored\n", 1,
         {{"c.example", 0, 5, acceptable}}},
        {"over-long line skipped whole", std::string(600, 'a') + ".example\t5\nd.example\t6\n", 1,
         {{"d.example", 0, 6, acceptable}}},
    };
    for (const auto &c : cases) {
        Scratch scratch;
        ModulePtr module = new_module();
        ASSERT_TRUE(module);
        const std::string path = scratch.write("categories.txt", c.content);
        EXPECT_EQ(quon_read_categories_file(module.get(), path.c_str(), nullptr), c.added)
            << c.name;
        expect_lookups(module.get(), c.lookups, c.name);
    }
}

TEST(CategoriesFile, StreamFormKeepsTheUserDataOfAddresses) {
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    const std::string content = "10.1.0.0/16\t27\n[2001:db8::]/32\t27\nshop.example\t27\n";
    FILE *stream = fmemopen(const_cast<char *>(content.data()), content.size(), "r");
    ASSERT_NE(stream, nullptr);
    int tag = 0;
    EXPECT_EQ(quon_read_categories_stream(module.get(), stream, &tag), 3);
    std::fclose(stream);
    ASSERT_EQ(quon_enable_loaded_categories(module.get()), 0);
    EXPECT_EQ(quon_category_user_data_ipv4(module.get(), inet_addr("10.1.2.3")), &tag);
    EXPECT_EQ(quon_category_user_data_ipv4(module.get(), inet_addr("10.2.0.1")), nullptr);
    uint8_t v6[16];
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::5", v6), 1);
    EXPECT_EQ(quon_category_user_data_ipv6(module.get(), v6), &tag);
}

TEST(CategoriesFile, Failures) {
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    EXPECT_EQ(quon_read_categories_file(module.get(), "/nonexistent/categories", nullptr), -1);
    EXPECT_EQ(quon_read_categories_file(nullptr, "/dev/null", nullptr), -1);
    EXPECT_EQ(quon_read_categories_stream(module.get(), nullptr, nullptr), -1);
    EXPECT_EQ(quon_add_category_address(module.get(), "not.an.address", 5, nullptr), -1);
    EXPECT_EQ(quon_add_category_address(module.get(), "300.1.1.1", 5, nullptr), -1);
    EXPECT_EQ(quon_add_category_host(module.get(), std::string(300, 'a').c_str(), 5, 2), -1);
}

TEST(CategoryListFile, LinesAsATable) {
    const struct {
        const char *name;
        std::string content;
        int result;
        std::vector<Lookup> lookups;
    } cases[] = {
        {"host", "ads.example\n", 1, {{"ads.example", 0, 101, QUON_BREED_TRACKER_ADS}}},
        {"trailing blank", "ads.example \n", 1, {{"ads.example", 0, 101, QUON_BREED_TRACKER_ADS}}},
        {"trailing tab", "ads.example\t\n", 1, {{"ads.example", 0, 101, QUON_BREED_TRACKER_ADS}}},
        {"trailing blank before CR LF", "ads.example \r\n", 1,
         {{"ads.example", 0, 101, QUON_BREED_TRACKER_ADS}}},
        {"trailing blank on a last line without newline", "ads.example ", 1,
         {{"ads.example", 0, 101, QUON_BREED_TRACKER_ADS}}},
        {"two trailing blanks", "ads.example  \n", -1, {{"ads.example", -1, 0, acceptable}}},
        {"blank inside", "ads .example\n", -1, {{"ads", -1, 0, acceptable}}},
        {"wildcard", "*.ads.example\n", -1, {{"x.ads.example", -1, 0, acceptable}}},
        {"non-ASCII", "b\xc3\xa4r.example\n", -1, {}},
        {"empty line", "\n", -1, {}},
        {"comment", "# ads.example\n", 0, {{"ads.example", -1, 0, acceptable}}},
        {"254 characters", std::string(254, 'a') + "\n", 0, {}},
        {"255 characters", std::string(255, 'a') + "\n", -1, {}},
        {"over-long line does not leak its tail", std::string(257, 'a') + "tail.example\n", -1,
         {{"tail.example", -1, 0, acceptable}}},
        {"address", "10.9.0.0/16\n", 1, {{"10.9.1.1", 0, 101, acceptable}}},
        {"bad lines win over added ones", "ads.example\nbad one\nalso bad\n", -2,
         {{"ads.example", 0, 101, QUON_BREED_TRACKER_ADS}}},
    };
    for (const auto &c : cases) {
        Scratch scratch;
        ModulePtr module = new_module();
        ASSERT_TRUE(module);
        const std::string path = scratch.write("101_ads.list", c.content);
        EXPECT_EQ(quon_load_category_list_file(module.get(), path.c_str(), 101), c.result)
            << c.name;
        expect_lookups(module.get(), c.lookups, c.name);
    }
}

TEST(CategoryListFile, BreedFollowsTheCategory) {
    const struct {
        uint32_t category;
        uint32_t breed;
    } cases[] = {{101, QUON_BREED_TRACKER_ADS}, {99, QUON_BREED_UNSAFE}, {100, QUON_BREED_UNSAFE},
                 {107, QUON_BREED_UNSAFE},      {5, acceptable},         {34, acceptable}};
    for (const auto &c : cases) {
        Scratch scratch;
        ModulePtr module = new_module();
        ASSERT_TRUE(module);
        const std::string path = scratch.write("list", "site.example\n");
        EXPECT_EQ(quon_load_category_list_file(module.get(), path.c_str(), c.category), 1);
        expect_lookups(module.get(), {{"site.example", 0, c.category, c.breed}},
                       std::to_string(c.category));
    }
    ModulePtr module = new_module();
    EXPECT_EQ(quon_load_category_list_file(module.get(), "/nonexistent.list", 101), -1);
}

TEST(CategoryDir, FileNamesAsATable) {
    Scratch scratch;
    const struct {
        const char *file;
        const char *host;
        bool loaded; // a file the loader takes
    } files[] = {
        {"101_ads.list", "ads.example", true},     {"27_shops.list", "shop.example", true},
        {"163_x_y.list", "gun.example", true},     {"0_zero.list", "zero.example", false},
        {"164_high.list", "high.example", false},  {"abc_x.list", "abc.example", false},
        {"101ads.list", "nounder.example", false}, {"101_ads.txt", "txt.example", false},
        {".101_hidden.list", "hidden.example", false}, {"101_x.list.bak", "bak.example", false},
        {"_x.list", "noprefix.example", false},    {"1x_x.list", "mixed.example", false},
    };
    for (const auto &f : files)
        scratch.write(f.file, std::string(f.host) + "\n");
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    EXPECT_EQ(quon_load_category_dir(module.get(), scratch.dir.c_str()), 3);
    expect_lookups(module.get(),
                   {{"ads.example", 0, 101, QUON_BREED_TRACKER_ADS},
                    {"shop.example", 0, 27, acceptable},
                    {"gun.example", 0, 163, acceptable}},
                   "directory");
    for (const auto &f : files)
        if (!f.loaded)
            expect_lookups(module.get(), {{f.host, -1, 0, acceptable}}, f.file);

    // A file with bad lines fails; the others still load.
    scratch.write("5_web.list", "good.example\nbad line\n");
    ModulePtr second = new_module();
    EXPECT_EQ(quon_load_category_dir(second.get(), scratch.dir.c_str()), -1);
    expect_lookups(second.get(), {{"ads.example", 0, 101, QUON_BREED_TRACKER_ADS}}, "second");

    EXPECT_EQ(quon_load_category_dir(second.get(), "/nonexistent"), -1);
}

TEST(CategoryDir, OverLongPathIsAFailedFileNotAShorterOne) {
    Scratch scratch;
    std::filesystem::path deep = scratch.dir;
    // A directory whose path is just short enough to open, holding a file
    // whose full path is too long for any path buffer.
    while (deep.string().size() < 3900)
        deep /= std::string(100, 'd');
    deep /= std::string(4050 - deep.string().size(), 'e');
    std::filesystem::create_directories(deep);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(deep);
    std::ofstream("101_" + std::string(100, 'n') + ".list") << "ads.example\n";
    std::filesystem::current_path(previous);
    ModulePtr module = new_module();
    EXPECT_EQ(quon_load_category_dir(module.get(), deep.c_str()), -1);
    expect_lookups(module.get(), {{"ads.example", -1, 0, acceptable}}, "over-long path");
}

TEST(CategoriesSwitchIn, RunsOnceAndClosesTheLoaders) {
    Scratch scratch;
    const std::string categories = scratch.write("categories", "late.example\t5\n");
    const std::string list = scratch.write("list", "late.example\n");
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    ASSERT_EQ(quon_add_category_entry(module.get(), "early.example", 9, 3, nullptr), 0);
    ASSERT_EQ(quon_add_category_entry(module.get(), "198.51.100.0/24", 10, 3, nullptr), 0);
    EXPECT_EQ(quon_enable_loaded_categories(module.get()), 0);
    EXPECT_EQ(quon_enable_loaded_categories(module.get()), -1);
    expect_lookups(module.get(),
                   {{"early.example", 0, 9, 3}, {"198.51.100.7", 0, 10, acceptable}}, "enabled");

    int data = 0;
    FILE *stream = fmemopen(const_cast<char *>("late.example\t5\n"), 15, "r");
    EXPECT_EQ(quon_add_category_address(module.get(), "203.0.113.0/24", 5, nullptr), -1);
    EXPECT_EQ(quon_add_category_host(module.get(), "late.example", 5, 2), -1);
    EXPECT_EQ(quon_add_category_entry(module.get(), "late.example", 5, 2, nullptr), -1);
    EXPECT_EQ(quon_read_categories_file(module.get(), categories.c_str(), &data), -1);
    EXPECT_EQ(quon_read_categories_stream(module.get(), stream, &data), -1);
    EXPECT_EQ(quon_load_category_list_file(module.get(), list.c_str(), 5), -1);
    EXPECT_EQ(quon_load_category_dir(module.get(), scratch.dir.c_str()), -1);
    std::fclose(stream);
    expect_lookups(module.get(),
                   {{"late.example", -1, 0, acceptable}, {"203.0.113.1", -1, 0, acceptable}},
                   "after");
}

TEST(CategoriesSwitchIn, ByLookupAndByFinalization) {
    ModulePtr looked_up = new_module();
    ASSERT_EQ(quon_add_category_host(looked_up.get(), "Mixed.Example", 9, 3), 0);
    uint32_t category = 0;
    uint32_t breed = 0;
    // Host names are case-insensitive; the length given bounds the name.
    EXPECT_EQ(quon_category_by_host(looked_up.get(), "www.MIXED.example.org", 17, &category,
                                    &breed),
              0);
    EXPECT_EQ(category, 9u);
    EXPECT_EQ(breed, 3u);
    EXPECT_EQ(quon_enable_loaded_categories(looked_up.get()), -1);

    ModulePtr finalized = new_module();
    ASSERT_EQ(quon_add_category_host(finalized.get(), "final.example", 9, 3), 0);
    ASSERT_EQ(quon_finalize_initialization(finalized.get()), 0);
    EXPECT_EQ(quon_enable_loaded_categories(finalized.get()), -1);
    EXPECT_EQ(quon_category_by_host(finalized.get(), "final.example", 13, &category, &breed), 0);
    EXPECT_EQ(quon_category_by_host(nullptr, "final.example", 13, &category, &breed), -1);
    EXPECT_EQ(quon_enable_loaded_categories(nullptr), -1);
}

struct BuiltinRow {
    const char *host;
    uint32_t category;
    uint32_t breed;
};

// The library's built-in rows, from the same generated table; none when the
// build has no table.
constexpr BuiltinRow builtin_rows[] = {
#if __has_include("quon/core/category_hosts.inc")
#include "quon/core/category_hosts.inc"
#endif
    {nullptr, 0, 0},
};

TEST(CategoriesSwitchIn, AddsEveryBuiltinRow) {
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    ASSERT_EQ(quon_finalize_initialization(module.get()), 0);
    for (const BuiltinRow &row : builtin_rows) {
        if (!row.host)
            continue;
        in_addr v4{};
        const bool address = inet_pton(AF_INET, row.host, &v4) == 1;
        expect_lookups(module.get(),
                       {{row.host, 0, row.category, address ? acceptable : row.breed}},
                       "built-in");
        if (address) {
            EXPECT_STREQ(static_cast<const char *>(
                             quon_category_user_data_ipv4(module.get(), v4.s_addr)),
                         "built-in");
        }
    }
}

TEST(PairCategory, RuleAsATable) {
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    const struct {
        uint16_t master;
        uint16_t app;
        uint32_t category;
        uint32_t breed;
    } cases[] = {
        {QUON_PROTO_DNS, QUON_PROTO_YOUTUBE, 14 /* Network */, 2},
        {QUON_PROTO_HTTP, QUON_PROTO_YOUTUBE, 1 /* Media */, 3},
        {QUON_PROTO_HTTP, QUON_PROTO_UNKNOWN, 5 /* Web */, 2},
        {QUON_PROTO_UNKNOWN, QUON_PROTO_YOUTUBE, 1 /* Media */, 3},
        {QUON_PROTO_POP3, QUON_PROTO_GOOGLE, 3 /* Email */, 4},
        {QUON_PROTO_SMTP, QUON_PROTO_YOUTUBE, 3 /* Email */, 2},
        {QUON_PROTO_IMAP, QUON_PROTO_YOUTUBE, 3 /* Email */, 4},
        {QUON_PROTO_POPS, QUON_PROTO_YOUTUBE, 3 /* Email */, 1},
        {QUON_PROTO_SMTPS, QUON_PROTO_YOUTUBE, 3 /* Email */, 1},
        {QUON_PROTO_IMAPS, QUON_PROTO_YOUTUBE, 3 /* Email */, 1},
        {QUON_PROTO_TLS, QUON_PROTO_YOUTUBE, 1 /* Media */, 3},
        {QUON_PROTO_UNKNOWN, QUON_PROTO_UNKNOWN, 0, 0},
        {60000, 60001, 0, 0}, // ids without entries
    };
    for (const auto &c : cases) {
        const uint32_t pair = quon_pack_pair(c.master, c.app);
        EXPECT_EQ(quon_pair_category(module.get(), pair), c.category) << c.master << "." << c.app;
        EXPECT_EQ(quon_pair_breed(module.get(), pair), c.breed) << c.master << "." << c.app;
    }
    EXPECT_EQ(quon_pair_category(nullptr, quon_pack_pair(0, QUON_PROTO_HTTP)), 0u);
}

TEST(CategoryByText, AddressesAndHosts) {
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    ASSERT_EQ(quon_add_category_address(module.get(), "10.0.0.0/8", 27, nullptr), 0);
    ASSERT_EQ(quon_add_category_address(module.get(), "10.1.0.0/16", 28, nullptr), 0);
    ASSERT_EQ(quon_add_category_address(module.get(), "2001:db8::/32", 29, nullptr), 0);
    ASSERT_EQ(quon_add_category_host(module.get(), "tube.example", 1, 3), 0);
    expect_lookups(module.get(),
                   {{"10.2.0.1", 0, 27, acceptable},
                    {"10.1.0.1", 0, 28, acceptable}, // the longest match wins
                    {"2001:db8:5::1", 0, 29, acceptable},
                    {"tube.example", 0, 1, 3},
                    {"cdn.tube.example", 0, 1, 3},
                    {"nothing.example", -1, 0, acceptable},
                    {"", -1, 0, acceptable}},
                   "by text");
    uint32_t category = 7;
    EXPECT_EQ(quon_category_by_text(nullptr, "10.0.0.1", 8, &category, nullptr), -1);
    EXPECT_EQ(category, 0u);
}

} // namespace
