// The domain classifier, in its plain form and with a module whose suffix
// list turns names into compact keys.

#include "quon/core/quon.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>
#include <string>
#include <unistd.h>

namespace {

std::string write_file(const std::string &name, const std::string &content) {
    const std::string path = zolt_test::binary_dir() + "/domain_classes_" + name + "_" +
                             std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

struct classes_deleter {
    void operator()(quon_domain_classes *classes) const { quon_domain_classes_destroy(classes); }
};
struct module_deleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using classes_ptr = std::unique_ptr<quon_domain_classes, classes_deleter>;
using module_ptr = std::unique_ptr<quon_module, module_deleter>;

// A module whose suffix list holds com, uk, co.uk, net and org.
module_ptr module_with_suffixes() {
    module_ptr module(quon_create_module(nullptr));
    const std::string path = write_file("suffixes", "com\nuk\nco.uk\nnet\norg\n");
    EXPECT_EQ(quon_load_suffix_list(module.get(), path.c_str()), 0);
    ::unlink(path.c_str());
    return module;
}

uint64_t classify(quon_module *module, quon_domain_classes *classes, const char *name) {
    uint64_t id = 99;
    const int hit = quon_domain_classes_lookup(module, classes, &id, name);
    EXPECT_EQ(hit != 0, id != 0) << name;
    return id;
}

struct lookup_case {
    const char *name;
    uint64_t expected; // 0: not classified
};

// Entries: b.com (7), Example.ORG (8), "shop." (9), x.local (10), 1.in-addr.arpa (11).
void fill(quon_module *module, quon_domain_classes *classes) {
    EXPECT_EQ(quon_domain_classes_add(module, classes, 7, "b.com"), 1);
    EXPECT_EQ(quon_domain_classes_add(module, classes, 8, "..Example.ORG"), 1);
    EXPECT_EQ(quon_domain_classes_add(module, classes, 9, "shop."), 1);
    EXPECT_EQ(quon_domain_classes_add(module, classes, 10, "x.local"), 1);
    EXPECT_EQ(quon_domain_classes_add(module, classes, 11, "1.in-addr.arpa"), 1);
}

const lookup_case common_cases[] = {
    {"b.com", 7},
    {"a.b.com", 7},
    {"x.a.b.com", 7},
    {"B.COM", 7},            // case folded at lookup
    {"www.example.org", 8},  // and at add
    {"WWW.EXAMPLE.ORG", 8},
    {"b.com.zz", 0},         // the entry is not a prefix
    {"ab.com", 0},           // nor a bare text suffix
    {"com", 0},              // no dot
    {"", 0},
    {"y.x.local", 0},        // .local and .arpa are never classified
    {"4.3.2.1.in-addr.arpa", 0},
};

TEST(DomainClasses, PlainFormMatchesNamesAndParentDomains) {
    classes_ptr classes(quon_domain_classes_create());
    ASSERT_TRUE(classes);
    fill(nullptr, classes.get());
    for (const lookup_case &c : common_cases)
        EXPECT_EQ(classify(nullptr, classes.get(), c.name), c.expected) << c.name;
    // Without a module there is no registrable-domain rule.
    EXPECT_EQ(classify(nullptr, classes.get(), "shop.co.uk"), 0u);
}

TEST(DomainClasses, ModuleFormMatchesLikeThePlainFormAndByFirstLabel) {
    module_ptr module = module_with_suffixes();
    classes_ptr classes(quon_domain_classes_create());
    fill(module.get(), classes.get());
    for (const lookup_case &c : common_cases)
        EXPECT_EQ(classify(module.get(), classes.get(), c.name), c.expected) << c.name;
    // "shop." matches that label under every public suffix.
    const lookup_case label_cases[] = {
        {"shop.com", 9}, {"www.shop.co.uk", 9}, {"Shop.Net", 9}, {"shop.uk", 9},
        {"shopping.com", 0}, {"shop.example.com", 0},
    };
    for (const lookup_case &c : label_cases)
        EXPECT_EQ(classify(module.get(), classes.get(), c.name), c.expected) << c.name;
    // A plain-form classifier knows nothing of encoded keys and vice versa.
    EXPECT_EQ(classify(nullptr, classes.get(), "a.b.com"), 0u);
}

// Lookups find a name's suffix once and reuse it for its parent domains;
// the keys they make must be the ones add makes for those parents.
TEST(DomainClasses, EveryParentDomainEntryClassifiesItsSubdomains) {
    module_ptr module = module_with_suffixes();
    std::mt19937 rng(4343);
    const char *const suffixes[] = {"com", "uk", "co.uk", "net", "zz", "co.zz"};
    for (int trial = 0; trial < 1000; trial++) {
        std::vector<std::string> labels;
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < count; i++) {
            std::string label;
            const int length = 1 + static_cast<int>(rng() % 12);
            for (int j = 0; j < length; j++)
                label += "abcdefghijklmnopqrstuvwxyz0123456789-"[rng() % 37];
            labels.push_back(label);
        }
        std::string name = suffixes[rng() % std::size(suffixes)];
        std::vector<std::string> parents;
        for (auto label = labels.rbegin(); label != labels.rend(); ++label) {
            name = *label + "." + name;
            parents.push_back(name);
        }
        const std::string &entry = parents[rng() % parents.size()];
        classes_ptr classes(quon_domain_classes_create());
        ASSERT_EQ(quon_domain_classes_add(module.get(), classes.get(), 5, entry.c_str()), 1);
        EXPECT_EQ(classify(module.get(), classes.get(), name.c_str()), 5u)
            << name << " under " << entry;
        EXPECT_EQ(classify(module.get(), classes.get(), ("q" + name).c_str()),
                  entry == name ? 0u : 5u)
            << "q" << name << " under " << entry;
    }
}

TEST(DomainClasses, AddReplacesTheClassOfAnExistingEntry) {
    classes_ptr classes(quon_domain_classes_create());
    EXPECT_EQ(quon_domain_classes_add(nullptr, classes.get(), 1, "b.com"), 1);
    EXPECT_EQ(quon_domain_classes_add(nullptr, classes.get(), 2, "B.com"), 1);
    EXPECT_EQ(classify(nullptr, classes.get(), "a.b.com"), 2u);
}

TEST(DomainClasses, RefusesWhatCannotBeAKey) {
    module_ptr module = module_with_suffixes();
    classes_ptr classes(quon_domain_classes_create());
    const std::string long_256 = std::string(252, 'a') + ".com";
    const std::string long_255 = std::string(251, 'a') + ".com";
    const std::string long_253 = std::string(249, 'a') + ".com";
    EXPECT_EQ(quon_domain_classes_add(nullptr, classes.get(), 1, nullptr), 0);
    EXPECT_EQ(quon_domain_classes_add(nullptr, nullptr, 1, "b.com"), 0);
    EXPECT_EQ(quon_domain_classes_add(nullptr, classes.get(), 1, "..."), 0);
    // Over 255 characters: refused rather than stored under length mod 256.
    EXPECT_EQ(quon_domain_classes_add(nullptr, classes.get(), 1, long_256.c_str()), 0);
    EXPECT_EQ(classify(nullptr, classes.get(), long_256.c_str()), 0u);
    EXPECT_EQ(quon_domain_classes_add(nullptr, classes.get(), 2, long_255.c_str()), 1);
    EXPECT_EQ(classify(nullptr, classes.get(), long_255.c_str()), 2u);
    // With a module, 253 characters or more give no key.
    EXPECT_EQ(quon_domain_classes_add(module.get(), classes.get(), 3, long_253.c_str()), 0);

    uint64_t id = 5;
    EXPECT_EQ(quon_domain_classes_lookup(nullptr, nullptr, &id, "b.com"), 0);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(quon_domain_classes_lookup(nullptr, classes.get(), nullptr, "b.com"), 0);
    EXPECT_EQ(quon_domain_classes_lookup(nullptr, classes.get(), &id, nullptr), 0);
}

TEST(DomainClasses, LongNamesAreClassifiedByTheirParentDomains) {
    classes_ptr classes(quon_domain_classes_create());
    quon_domain_classes_add(nullptr, classes.get(), 4, "b.com");
    const std::string name = std::string(200, 'x') + "." + std::string(200, 'y') + ".b.com";
    EXPECT_EQ(classify(nullptr, classes.get(), name.c_str()), 4u);
    EXPECT_EQ(classify(nullptr, classes.get(), std::string(300, 'z').c_str()), 0u);
}

TEST(DomainClasses, FootprintAndNullHandles) {
    classes_ptr classes(quon_domain_classes_create());
    EXPECT_EQ(quon_domain_classes_footprint(classes.get()), 8u);
    EXPECT_EQ(quon_domain_classes_footprint(nullptr), 0u);
    quon_domain_classes_destroy(nullptr);
}

TEST(DomainClasses, LoadsListFiles) {
    const std::string over_long = std::string(300, 'o') + ".com";
    const std::string path = write_file(
        "list", "# a comment\n"
                "b.com\n"
                "\n"
                "\r\n" +
                    over_long + "\n" +
                    // the tail of an over-long line is not a line of its own
                    std::string(250, 'p') + "tail.net\n"
                                            "CRLF.org\r\n"
                                            "#c.com\n"
                                            "last.net");
    for (quon_module *module : {static_cast<quon_module *>(nullptr), module_with_suffixes().release()}) {
        module_ptr owner(module);
        classes_ptr classes(quon_domain_classes_create());
        EXPECT_EQ(quon_domain_classes_load(module, classes.get(), 3, path.c_str()), 3);
        EXPECT_EQ(classify(module, classes.get(), "a.b.com"), 3u);
        EXPECT_EQ(classify(module, classes.get(), "crlf.org"), 3u);
        EXPECT_EQ(classify(module, classes.get(), "last.net"), 3u);
        EXPECT_EQ(classify(module, classes.get(), "tail.net"), 0u);
        EXPECT_EQ(classify(module, classes.get(), "c.com"), 0u);
        EXPECT_EQ(quon_domain_classes_load(module, classes.get(), 3, "/nonexistent/list"), 0);
    }
    ::unlink(path.c_str());
}

} // namespace
