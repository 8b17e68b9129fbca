// Host-name matching: the label-boundary filter and pattern levels, the
// registrable-domain and category steps of quon_match_host_name, what the
// flow takes from a match, the name risks, host risk masks, and the
// stand-alone automaton interface with its return codes.

#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "risk_support.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using risk_test::Flow;
using risk_test::Module;

struct test_pattern {
    const char *text;
    uint16_t protocol;
    uint32_t category;
    uint32_t breed;
    uint16_t preset;
};

// Names under .test and .zz, which no built-in row names.
const test_pattern test_patterns[] = {
    {"b.test", QUON_PROTO_NETFLIX, 26, 3, 0},
    {"a.b.test", QUON_PROTO_SPOTIFY, 25, 3, 0},
    {"login.", QUON_PROTO_GITLAB, 15, 2, 0},     // a name prefix
    {"-edge.test", QUON_PROTO_TWITCH, 17, 3, 0}, // any name ending so
    {"stop.zz", QUON_PROTO_DISCORD, 6, 3, 1},
    {"zz", QUON_PROTO_SLACK, 15, 2, 9},
    {"deep.x.outrank.test", QUON_PROTO_HULU, 26, 3, 0},
    {"outrank.test", QUON_PROTO_YOUTUBE, 26, 3, 15}, // a preset outranks more labels
};

void add_test_patterns(quon_module *module) {
    for (const test_pattern &p : test_patterns)
        ASSERT_EQ(quon_add_host_pattern(module->host_automaton, p.text, p.protocol, p.category,
                                        p.breed, p.preset),
                  0)
            << p.text;
}

std::string repeat(const std::string &piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(HostMatch, FilterAndLevelsPickThePattern) {
    // 255 characters ending in ".b.test", then more of the name.
    const std::string cut_to_pattern = repeat("y.", 123) + "xx.b.test" + std::string(45, 'z');
    ASSERT_EQ(cut_to_pattern.size(), 300u);
    // The pattern in characters 295..300 only.
    const std::string pattern_beyond = repeat("y.", 147) + "b.test";
    ASSERT_EQ(pattern_beyond.size(), 300u);
    struct row {
        const char *what;
        std::string name;
        uint16_t protocol;
    };
    const row rows[] = {
        {"two labels after a dot", "x.b.test", QUON_PROTO_NETFLIX},
        {"no label boundary", "ab.test", 0},
        {"the whole name", "b.test", QUON_PROTO_NETFLIX},
        {"letter case folded", "X.B.Test", QUON_PROTO_NETFLIX},
        {"three labels beat two", "a.b.test", QUON_PROTO_SPOTIFY},
        {"three labels under more", "www.a.b.test", QUON_PROTO_SPOTIFY},
        {"prefix at the start", "login.example", QUON_PROTO_GITLAB},
        {"prefix after a dot", "x.login.example", QUON_PROTO_GITLAB},
        {"prefix inside a label", "xlogin.example", 0},
        {"prefix whose rest holds a dot", "login.example.org", 0},
        {"pattern starting with '-'", "foo-edge.test", QUON_PROTO_TWITCH},
        {"whole name stops the search", "stop.zz", QUON_PROTO_DISCORD},
        {"higher level elsewhere", "other.zz", QUON_PROTO_SLACK},
        {"preset level 15 is kept", "a.deep.x.outrank.test", QUON_PROTO_YOUTUBE},
        {"300 characters cut to 255", cut_to_pattern, QUON_PROTO_NETFLIX},
        {"pattern beyond character 255", pattern_beyond, 0},
    };
    Module module(add_test_patterns);
    ASSERT_TRUE(module.ready());
    for (const row &r : rows) {
        quon_host_match match{};
        const uint16_t found = quon_match_host_name(module.get(), nullptr, r.name.data(),
                                                    static_cast<uint16_t>(r.name.size()), &match,
                                                    QUON_PROTO_HTTP, false);
        EXPECT_EQ(found, r.protocol) << r.what;
        EXPECT_EQ(match.protocol, r.protocol) << r.what;
        for (const test_pattern &p : test_patterns)
            if (p.protocol == r.protocol) {
                EXPECT_EQ(match.category, p.category) << r.what;
                EXPECT_EQ(match.breed, p.breed) << r.what;
            }
    }
}

TEST(HostMatch, LevelsOfAddedPatterns) {
    struct row {
        const char *text;
        uint16_t preset;
        uint16_t level;
        uint8_t flags;
    };
    const row rows[] = {
        {"a.b.c", 0, 3, QUON_AUTOMATON_END_ANCHORED | 0x04},
        {".b.c", 0, 2, QUON_AUTOMATON_END_ANCHORED | 0x04},
        {"a.b.", 0, 2, 0x04},
        {"a..b", 0, 0, QUON_AUTOMATON_END_ANCHORED | 0x04},
        {"a.-b", 0, 0, QUON_AUTOMATON_END_ANCHORED | 0x04},
        {"-a.b", 0, 2, QUON_AUTOMATON_END_ANCHORED | 0x04},
        {"cdn-", 0, 1, 0},
        {"single", 0, 1, QUON_AUTOMATON_END_ANCHORED},
        {"x.y", 15, 15, QUON_AUTOMATON_END_ANCHORED | 0x04},
    };
    for (const row &r : rows) {
        quon_automaton *automaton = quon_automaton_new();
        ASSERT_EQ(quon_add_host_pattern(automaton, r.text, 7, 5, 2, r.preset), 0) << r.text;
        ASSERT_EQ(quon_automaton_finalize(automaton), 0);
        quon_automaton_result result{};
        uint32_t category = 0;
        uint32_t breed = 0;
        ASSERT_EQ(quon_match_string(automaton, r.text, static_cast<uint16_t>(std::strlen(r.text)),
                                    &result, &category, &breed),
                  1)
            << r.text;
        EXPECT_EQ(result.level, r.level) << r.text;
        EXPECT_EQ(result.match_flags, r.flags) << r.text;
        EXPECT_EQ(result.payload.number, 7u);
        EXPECT_EQ(category, 5u);
        EXPECT_EQ(breed, 2u);
        quon_automaton_free(automaton);
    }
}

TEST(HostMatch, AddHostPatternResults) {
    quon_automaton *automaton = quon_automaton_new_for_domains();
    EXPECT_EQ(quon_add_host_pattern(nullptr, "a.test", 1, 0, 0, 0), -2);
    EXPECT_EQ(quon_add_host_pattern(automaton, nullptr, 1, 0, 0, 0), -2);
    EXPECT_EQ(quon_add_host_pattern(automaton, "", 1, 0, 0, 0), -2);
    EXPECT_EQ(quon_add_host_pattern(automaton, std::string(257, 'a').c_str(), 1, 0, 0, 0), -2);
    EXPECT_EQ(quon_add_host_pattern(automaton, "a.test", 1, 0, 0, 0), 0);
    // A repeat is no failure; the first pattern stays.
    EXPECT_EQ(quon_add_host_pattern(automaton, "A.TEST", 2, 0, 0, 0), 0);
    ASSERT_EQ(quon_automaton_finalize(automaton), 0);
    EXPECT_EQ(quon_automaton_match_number(automaton, "a.test"), 1);
    EXPECT_EQ(quon_add_host_pattern(automaton, "late.test", 1, 0, 0, 0), -2);
    quon_automaton_free(automaton);
}

// The flow's category and breed, and what a DNS master keeps.
TEST(HostMatch, FlowTakesCategoryAndBreed) {
    struct row {
        const char *what;
        uint16_t master;
        bool classify;
        uint32_t category; // the flow's afterwards
        uint16_t app;
    };
    const row rows[] = {
        {"HTTP takes the category", QUON_PROTO_HTTP, true, 26, QUON_PROTO_NETFLIX},
        {"without classify only the category", QUON_PROTO_HTTP, false, 26, 0},
        {"a DNS master keeps its category", QUON_PROTO_DNS, true, 14, QUON_PROTO_NETFLIX},
        {"so does SMTP", QUON_PROTO_SMTP, false, 14, 0},
    };
    Module module(add_test_patterns);
    ASSERT_TRUE(module.ready());
    for (const row &r : rows) {
        Flow flow;
        flow->category = 14; // Network
        flow->breed = 2;
        quon_host_match match{};
        EXPECT_EQ(quon_match_host_name(module.get(), flow.get(), "www.b.test", 10, &match, r.master,
                                       r.classify),
                  QUON_PROTO_NETFLIX)
            << r.what;
        EXPECT_EQ(flow->category, r.category) << r.what;
        EXPECT_EQ(flow->breed, 3u) << r.what; // the breed in every case
        EXPECT_EQ(flow->app_protocol, r.app) << r.what;
        if (r.classify) {
            EXPECT_EQ(flow->master_protocol, r.master) << r.what;
        }
    }
}

TEST(HostMatch, SubprotocolNamesWithWildcard) {
    struct row {
        const char *name;
        bool found;
    };
    const row rows[] = {
        {"*.b.test", true},    // searched as ".b.test"
        {"*.www.b.test", true},
        {"*b.test", false},    // no wildcard label: "*b.test" is no name of b.test
        {"*.", false},
        {"www.b.test", true},
    };
    Module module(add_test_patterns);
    ASSERT_TRUE(module.ready());
    for (const row &r : rows) {
        Flow flow;
        EXPECT_EQ(quon_match_host_subprotocol(module.get(), flow.get(), QUON_PROTO_TLS, r.name,
                                              static_cast<uint16_t>(std::strlen(r.name))),
                  r.found)
            << r.name;
        EXPECT_EQ(flow->app_protocol, r.found ? QUON_PROTO_NETFLIX : 0) << r.name;
    }
}

std::string write_suffix_list(const char *content) {
    const std::string path = zolt_test::binary_dir() + "/host_match_suffixes_" +
                             std::to_string(::getpid());
    std::ofstream(path) << content;
    return path;
}

// A deep subdomain of a listed site: no host pattern names it, its
// registrable domain is in the category list.
TEST(HostMatch, DeepSubdomainThroughItsRegistrableDomain) {
    const std::string suffixes = write_suffix_list("test\nco.test\n");
    Module module([&](quon_module *m) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(quon_load_suffix_list(m, suffixes.c_str()), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(quon_add_category_host(m, "shop.co.test", 27, 4), 0);
        add_test_patterns(m);
    });
    ::unlink(suffixes.c_str());
    ASSERT_TRUE(module.ready());
    Flow flow;
    quon_host_match match{};
    const char name[] = "a.b.c.d.shop.co.test";
    EXPECT_EQ(quon_match_host_name(module.get(), flow.get(), name, sizeof(name) - 1, &match,
                                   QUON_PROTO_HTTP, true),
              QUON_PROTO_HTTP); // only a category: the master comes back
    EXPECT_EQ(match.protocol, 0u);
    EXPECT_EQ(match.category, 27u);
    EXPECT_EQ(match.breed, 4u);
    EXPECT_EQ(flow->category, 27u);
    EXPECT_EQ(flow->breed, 4u);
    // A deep subdomain of a pattern is classified, under a public suffix too.
    const char deep[] = "p.q.r.s.t.a.b.test";
    EXPECT_EQ(quon_match_host_name(module.get(), flow.get(), deep, sizeof(deep) - 1, &match,
                                   QUON_PROTO_HTTP, true),
              QUON_PROTO_SPOTIFY);
    EXPECT_EQ(quon_match_host_name(module.get(), nullptr, "nothing.co.test", 15, &match,
                                   QUON_PROTO_HTTP, false),
              0);
}

TEST(HostMatch, PunycodeAndRiskyNamesRaiseTheirRisks) {
    Module module([](quon_module *m) {
        add_test_patterns(m);
        m->risky_domain_automaton = quon_automaton_new_for_domains();
        ASSERT_EQ(quon_automaton_add_string(m->risky_domain_automaton, "risky.test"), 0);
        ASSERT_EQ(quon_automaton_finalize(m->risky_domain_automaton), 0);
    });
    ASSERT_TRUE(module.ready());
    struct row {
        const char *name;
        std::map<uint32_t, std::string> risks;
    };
    const row rows[] = {
        {"xn--bcher-kva.test", {{QUON_PUNYCODE_IDN, "xn--bcher-kva.test"}}},
        {"www.xn--bcher-kva.b.test", {{QUON_PUNYCODE_IDN, "www.xn--bcher-kva.b.test"}}},
        {"cdn.risky.test", {{QUON_RISKY_DOMAIN, "cdn.risky.test"}}},
        {"xn-bcher.test", {}},
        {"unrisky.test", {}},
    };
    for (const row &r : rows) {
        Flow flow;
        quon_host_match match{};
        quon_match_host_name(module.get(), flow.get(), r.name,
                             static_cast<uint16_t>(std::strlen(r.name)), &match, QUON_PROTO_HTTP,
                             true);
        EXPECT_EQ(risk_test::risks_of(flow.flow), r.risks) << r.name;
    }
    // Without texts for the risk it is raised bare.
    Module quiet([](quon_module *m) {
        ASSERT_EQ(quon_set_config(m, nullptr, "flow_risk.punycode_idn.info", "0"), 0);
    });
    Flow flow;
    quon_host_match match{};
    quon_match_host_name(quiet.get(), flow.get(), "xn--bcher-kva.test", 18, &match, 0, false);
    EXPECT_EQ(risk_test::risks_of(flow.flow),
              (std::map<uint32_t, std::string>{{QUON_PUNYCODE_IDN, ""}}));
}

TEST(HostMatch, UncompiledAutomatonPrintsAndFails) {
    const std::string message =
        "[host_match.cpp:NN] [QUON] Internal error: please call quon_finalize_initialization()\n";
    auto normalised = [](std::string printed) {
        const size_t colon = printed.find(':');
        const size_t close = printed.find(']');
        if (colon != std::string::npos && close != std::string::npos && colon < close)
            printed.replace(colon + 1, close - colon - 1, "NN");
        return printed;
    };
    quon_automaton *automaton = quon_automaton_new_for_domains();
    ASSERT_EQ(quon_automaton_add_string(automaton, "a.test"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_match_string(automaton, "a.test", 6, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(normalised(testing::internal::GetCapturedStdout()), message);
    quon_automaton_free(automaton);

    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    quon_host_match match{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_host_automaton_match(module, "www.netflix.com", 15, &match), -1);
    EXPECT_EQ(normalised(testing::internal::GetCapturedStdout()), message);
    quon_destroy_module(module);
}

TEST(HostMatch, StandAloneAutomata) {
    for (const bool domains : {true, false}) {
        quon_automaton *automaton = domains ? quon_automaton_new_for_domains() : quon_automaton_new();
        EXPECT_EQ(quon_automaton_add_string_number(automaton, "b.test", 7), 0);
        EXPECT_EQ(quon_automaton_add_string_number(automaton, "b.test", 8), -2);
        EXPECT_EQ(quon_automaton_add_string(automaton, "c.test"), 0);
        EXPECT_EQ(quon_automaton_add_string(automaton, ""), -1);
        EXPECT_EQ(quon_automaton_add_string(nullptr, "d.test"), -1);
        EXPECT_EQ(quon_automaton_add_string(automaton, std::string(257, 'a').c_str()), -1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(quon_automaton_match_number(automaton, "b.test"), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Internal error"), std::string::npos);
        ASSERT_EQ(quon_automaton_finalize(automaton), 0);

        EXPECT_EQ(quon_automaton_match_number(automaton, "x.b.test"), 7);
        EXPECT_EQ(quon_automaton_match_number(automaton, "c.test"), 1);
        // Only the filter requires a label boundary.
        EXPECT_EQ(quon_automaton_match_number(automaton, "ab.test"), domains ? 0 : 7);
        EXPECT_EQ(quon_automaton_match_number(automaton, "none"), 0);
        EXPECT_EQ(quon_automaton_match_number(automaton, ""), -2);
        EXPECT_EQ(quon_automaton_match_number(automaton, nullptr), -2);
        EXPECT_EQ(quon_automaton_match_number(nullptr, "b.test"), -2);

        uint16_t number = 99;
        uint32_t category = 99;
        uint32_t breed = 99;
        EXPECT_EQ(quon_match_string_protocol(automaton, "x.b.test", 8, &number, &category, &breed), 0);
        EXPECT_EQ(number, 7);
        EXPECT_EQ(quon_match_string_protocol(automaton, "none", 4, &number, &category, &breed), -1);
        EXPECT_EQ(number, 0);
        EXPECT_EQ(quon_match_string_protocol(automaton, "", 0, &number, nullptr, nullptr), -2);

        uint32_t value = 99;
        EXPECT_EQ(quon_automaton_match_value(automaton, "x.b.test", 8, &value), 0);
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(quon_automaton_match_value(automaton, "none", 4, &value), -1);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(quon_automaton_match_value(automaton, "c.test", 6, nullptr), 0);
        EXPECT_EQ(quon_automaton_match_value(automaton, "none", 4, nullptr), -1);
        EXPECT_EQ(quon_automaton_match_value(nullptr, "none", 4, nullptr), -2);

        quon_automaton_counters counters{};
        quon_automaton_stats(automaton, &counters);
        EXPECT_GE(counters.searches, 10u);
        EXPECT_GE(counters.matches, 4u);
        quon_automaton_free(automaton);
    }
    quon_automaton_free(nullptr);
}

TEST(HostMatch, ModuleAutomatonStats) {
    Module module;
    ASSERT_TRUE(module.ready());
    quon_automaton_counters before{};
    ASSERT_EQ(quon_module_automaton_stats(module.get(), 0, &before), 0);
    quon_host_match match{};
    quon_host_automaton_match(module.get(), "www.netflix.com", 15, &match);
    quon_automaton_counters after{};
    ASSERT_EQ(quon_module_automaton_stats(module.get(), 0, &after), 0);
    EXPECT_EQ(after.searches, before.searches + 1);
    EXPECT_EQ(after.matches, before.matches + 1);
    for (uint32_t selector = 1; selector <= 4; ++selector)
        EXPECT_EQ(quon_module_automaton_stats(module.get(), selector, &after), 0) << selector;
    // The risky-domain list is not loaded: its counters read as zeros.
    ASSERT_EQ(quon_module_automaton_stats(module.get(), 1, &after), 0);
    EXPECT_EQ(after.searches, 0u);
    EXPECT_EQ(quon_module_automaton_stats(module.get(), 5, &after), -1);
    EXPECT_EQ(quon_module_automaton_stats(module.get(), 0, nullptr), -1);
    EXPECT_EQ(quon_module_automaton_stats(nullptr, 0, &after), -1);
}

// ALPN values stay whole-value patterns behind the filter.
TEST(HostMatch, AlpnValuesMatchOnlyWhole) {
    Module module;
    ASSERT_TRUE(module.ready());
    EXPECT_TRUE(quon_is_common_alpn(module.get(), "h2", 2));
    EXPECT_TRUE(quon_is_common_alpn(module.get(), "http/1.1", 8));
    EXPECT_FALSE(quon_is_common_alpn(module.get(), "h2-17", 5));
    EXPECT_FALSE(quon_is_common_alpn(module.get(), "x.h2", 4));
}

// ---- host risk masks ---------------------------------------------------------

TEST(HostRiskMask, AddResults) {
    struct row {
        const char *host;
        int result;
    };
    const row rows[] = {
        {"exempt.test", 0},  {"exempt.test", 0},   // a repeat is fine
        {"\"quoted.test\"", 0}, {"'single.test'", 0},
        {"\"open.test", -2},  {"\"", -2},           // a quote must close the host
        {"'mixed.test\"", -2}, {"\"\"", -2},        // nothing inside
        {"", -2},
    };
    quon_module *m = quon_create_module(nullptr);
    for (const row &r : rows)
        EXPECT_EQ(quon_add_host_risk_mask(m, r.host, 0), r.result) << r.host;
    EXPECT_EQ(quon_add_host_risk_mask(m, nullptr, 0), -2);
    EXPECT_EQ(quon_add_host_risk_mask(nullptr, "a.test", 0), -2);
    ASSERT_EQ(quon_finalize_initialization(m), 0);
    EXPECT_TRUE(quon_host_risk_mask(m, nullptr, "quoted.test"));
    EXPECT_TRUE(quon_host_risk_mask(m, nullptr, "www.single.test"));
    EXPECT_FALSE(quon_host_risk_mask(m, nullptr, "notexempt.test"));
    quon_destroy_module(m);
}

// A risk the flow raises stays under one name and goes under a masked one:
// a mask added for a host, and the built-in names, which take away only the
// risks a local or infrastructure name raises by its nature.
TEST(HostRiskMask, MaskRemovesARiskTheFlowRaisesUnderAnotherName) {
    Module module([](quon_module *m) {
        ASSERT_EQ(quon_add_host_risk_mask(m, "masked.test", ~(uint64_t{1} << QUON_PUNYCODE_IDN)), 0);
    });
    ASSERT_TRUE(module.ready());
    struct row {
        const char *name;
        uint32_t risk;
        bool keeps_risk;
    };
    const row rows[] = {
        {"xn--bcher-kva.example.test", QUON_PUNYCODE_IDN, true},
        {"xn--bcher-kva.masked.test", QUON_PUNYCODE_IDN, false},
        {"files.example.test", QUON_BINARY_APPLICATION_TRANSFER, true},
        {"nas.local", QUON_BINARY_APPLICATION_TRANSFER, false},
        {"nas.localhost", QUON_BINARY_APPLICATION_TRANSFER, true},
        {"xn--bcher-kva.local", QUON_PUNYCODE_IDN, true}, // not one of the masked risks
        {"4.3.2.1.in-addr.arpa", QUON_NUMERIC_IP_HOST, false},
        {"a.akamaized.net", QUON_SUSPICIOUS_DGA_DOMAIN, false},
        {"dl.dropboxusercontent.com", QUON_BINARY_APPLICATION_TRANSFER, false},
        {"connectivitycheck.gstatic.com", QUON_MALICIOUS_FINGERPRINT, false},
    };
    for (const row &r : rows) {
        Flow flow;
        quon_host_match match{};
        quon_match_host_name(module.get(), flow.get(), r.name,
                             static_cast<uint16_t>(std::strlen(r.name)), &match, 0, false);
        quon_raise_risk(module.get(), flow.get(), r.risk, nullptr);
        flow->host_name = quon_duplicate_string(r.name);
        quon_apply_risk_exceptions(module.get(), flow.get());
        EXPECT_EQ(quon_has_risk(flow.get(), r.risk), r.keeps_risk) << r.name;
    }
}

} // namespace
