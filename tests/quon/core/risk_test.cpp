// Flow risks: the table, names and scores, raising and clearing with notes,
// the notes text, the risk JSON, exceptions by host and address, the entropy
// and URL checks, the common ALPN values and the expected-ports text.

#include "risk_support.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using risk_test::Flow;
using risk_test::Module;
using risk_test::risks_of;
using Risks = std::map<uint32_t, std::string>;

uint64_t bit(uint32_t risk) {
    return uint64_t{1} << risk;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- Table, names, scores ----

TEST(RiskTable, DumpEqualsReviewedGolden) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    quon_dump_risk_table(stream);
    std::fclose(stream);
    const std::string dumped(text, size);
    std::free(text);
    EXPECT_EQ(dumped, read_file(zolt_test::source_dir() + "/quon/core/risk_table.txt"));
}

TEST(RiskTable, InfoRowsAndEndRow) {
    for (uint32_t risk = 0; risk <= QUON_MAX_RISK; risk++)
        EXPECT_EQ(quon_get_risk_info(risk)->risk, risk);
    EXPECT_EQ(quon_get_risk_info(5000)->risk, uint32_t{QUON_MAX_RISK});
    EXPECT_EQ(quon_get_risk_info(QUON_MAX_RISK)->severity, uint32_t{QUON_SEVERITY_LOW});
    EXPECT_EQ(quon_get_risk_info(QUON_MAX_RISK)->client_share, 50u);
}

TEST(RiskNames, CodeNamesDescriptionsSeverities) {
    EXPECT_STREQ(quon_risk_code_name(22), "QUON_UNSAFE_PROTOCOL");
    EXPECT_STREQ(quon_risk_code_name(0), "QUON_NO_RISK");
    EXPECT_STREQ(quon_risk_code_name(61), "Unknown risk");
    EXPECT_EQ(quon_risk_by_code_name("QUON_TCP_ISSUES"), 50u);
    EXPECT_EQ(quon_risk_by_code_name("QUON_NON_PQC_FLOW"), 60u);
    // Exact, case-sensitive; short names are the knobs' business.
    EXPECT_EQ(quon_risk_by_code_name("quon_tcp_issues"), 61u);
    EXPECT_EQ(quon_risk_by_code_name("tcp_issues"), 61u);
    EXPECT_EQ(quon_risk_by_code_name(""), 61u);
    EXPECT_EQ(quon_risk_by_code_name(nullptr), 61u);

    EXPECT_STREQ(quon_risk_description(57), "(Possible) Slow DoS");
    EXPECT_STREQ(quon_risk_description(0), "0");
    EXPECT_STREQ(quon_risk_description(61), "61");
    EXPECT_STREQ(quon_risk_description(4000000000u), "-294967296");

    const char *names[] = {"", "Low", "Medium", "High", "Severe", "Critical", "Emergency", ""};
    const uint16_t scores[] = {0, 10, 50, 100, 150, 200, 250, 0};
    for (uint32_t severity = 0; severity < 8; severity++) {
        EXPECT_STREQ(quon_severity_name(severity), names[severity]) << severity;
        EXPECT_EQ(quon_severity_score(severity), scores[severity]) << severity;
    }
}

TEST(RiskScore, TotalsAndClientServerSplit) {
    struct Case {
        uint64_t risks;
        uint16_t total, client, server;
    } cases[] = {
        {0, 0, 0, 0},
        {bit(1) | bit(9), 250, 145, 105},          // Severe 90 % + High 10 %
        {bit(50), 50, 25, 25},                     // Medium 50 %
        {bit(42), 10, 1, 9},                       // Low 10 %: 1 to the client
        {bit(12) | bit(46) | bit(55), 70, 35, 35},
        {bit(0), 10, 5, 5},                        // bit 0 counts like the others
        {bit(61) | bit(63), 0, 0, 0},              // past the table
    };
    for (const Case &c : cases) {
        uint16_t client = 99;
        uint16_t server = 99;
        EXPECT_EQ(quon_risk_score(c.risks, &client, &server), c.total) << std::hex << c.risks;
        EXPECT_EQ(client, c.client) << std::hex << c.risks;
        EXPECT_EQ(server, c.server) << std::hex << c.risks;
    }
    EXPECT_EQ(quon_risk_score(bit(1), nullptr, nullptr), 150);
}

// ---- Raising, notes, clearing ----

TEST(RaiseRisk, KnobsDecideBitAndNote) {
    Module module([](quon_module *m) {
        ASSERT_EQ(quon_set_config(m, nullptr, "flow_risk.tcp_issues", "0"), 0);
        ASSERT_EQ(quon_set_config(m, nullptr, "flow_risk.probing_attempt.info", "0"), 0);
    });
    ASSERT_TRUE(module.ready());
    Flow flow;
    quon_raise_risk(module.get(), flow.get(), QUON_TCP_ISSUES, "disabled");
    quon_raise_risk(module.get(), flow.get(), QUON_PROBING_ATTEMPT, "no text kept");
    quon_raise_risk(module.get(), flow.get(), QUON_SLOW_DOS, "kept");
    EXPECT_EQ(risks_of(flow.flow), (Risks{{55, ""}, {57, "kept"}}));
    EXPECT_FALSE(quon_has_risk(flow.get(), QUON_TCP_ISSUES));
    EXPECT_TRUE(quon_has_risk(flow.get(), QUON_PROBING_ATTEMPT));

    // Storing bypasses the enable mask, not the text mask.
    quon_store_risk(module.get(), flow.get(), QUON_TCP_ISSUES, "stored");
    quon_store_risk(module.get(), flow.get(), QUON_PROBING_ATTEMPT, "still none");
    EXPECT_EQ(risks_of(flow.flow), (Risks{{50, "stored"}, {55, ""}, {57, "kept"}}));

    // A NULL flow, id 0 and ids past 63 do nothing.
    quon_raise_risk(module.get(), nullptr, QUON_SLOW_DOS, "x");
    for (uint32_t risk : {0u, 64u, 200u}) {
        quon_raise_risk(module.get(), flow.get(), risk, "x");
        quon_store_risk(module.get(), flow.get(), risk, "x");
        quon_clear_risk(module.get(), flow.get(), risk);
    }
    EXPECT_EQ(flow->risk, bit(50) | bit(55) | bit(57));
    EXPECT_EQ(flow->risk_note_count, 2);
}

TEST(RaiseRisk, EveryRiskAndItsTextIsOnByDefault) {
    // Bit 31 of a mask word reads as a negative value: it counts as set too.
    Module module([](quon_module *) {});
    ASSERT_TRUE(module.ready());
    for (uint32_t risk = 1; risk < quon_risk_mask_bits; risk++) {
        EXPECT_TRUE(quon_risk_enabled(module.get(), risk)) << risk;
        EXPECT_TRUE(quon_risk_info_enabled(module.get(), risk)) << risk;
    }
}

TEST(RaiseRisk, ReRaiseAppendsOnlyNewTexts) {
    Module module;
    ASSERT_TRUE(module.ready());
    Flow flow;
    struct Step {
        uint32_t risk;
        const char *text;
        const char *note_after;
    } steps[] = {
        {QUON_TCP_ISSUES, nullptr, nullptr},    // bit only
        {QUON_TCP_ISSUES, "a", "a"},            // a late text becomes the note
        {QUON_TCP_ISSUES, "b", "a;b"},
        {QUON_TCP_ISSUES, "a", "a;b"},          // contained: unchanged
        {QUON_TCP_ISSUES, "a;b", "a;b"},
        {QUON_TCP_ISSUES, nullptr, "a;b"},
        {QUON_TCP_ISSUES, "c", "a;b;c"},
        {QUON_SUSPICIOUS_ENTROPY, "Entropy: 7.500", "Entropy: 7.500"},
        {QUON_SUSPICIOUS_ENTROPY, "Entropy: 6.000", "Entropy: 7.500"}, // first figure stands
    };
    for (const Step &step : steps) {
        quon_raise_risk(module.get(), flow.get(), step.risk, step.text);
        const Risks now = risks_of(flow.flow);
        ASSERT_TRUE(now.count(step.risk)) << step.risk;
        EXPECT_EQ(now.at(step.risk), step.note_after ? step.note_after : "")
            << (step.text ? step.text : "(null)");
    }
    EXPECT_EQ(flow->risk_note_count, 2);
}

TEST(RaiseRisk, JoinedNoteStopsAt1023Characters) {
    Module module;
    ASSERT_TRUE(module.ready());
    Flow flow;
    const std::string first(700, 'a');
    const std::string second(700, 'b');
    quon_raise_risk(module.get(), flow.get(), QUON_MINOR_ISSUES, first.c_str());
    quon_raise_risk(module.get(), flow.get(), QUON_MINOR_ISSUES, second.c_str());
    const std::string note = risks_of(flow.flow).at(QUON_MINOR_ISSUES);
    ASSERT_EQ(note.size(), 1023u);
    EXPECT_EQ(note, (first + ";" + second).substr(0, 1023));
    // Appending to a full note keeps it at the cap.
    quon_raise_risk(module.get(), flow.get(), QUON_MINOR_ISSUES, "tail");
    EXPECT_EQ(risks_of(flow.flow).at(QUON_MINOR_ISSUES).size(), 1023u);
}

TEST(RaiseRisk, EightNotesAtMost) {
    Module module;
    ASSERT_TRUE(module.ready());
    Flow flow;
    for (uint32_t risk = 40; risk < 49; risk++)
        quon_raise_risk(module.get(), flow.get(), risk, quon_risk_code_name(risk));
    EXPECT_EQ(flow->risk_note_count, 8);
    EXPECT_TRUE(quon_has_risk(flow.get(), 48)); // the ninth bit is set
    EXPECT_EQ(risks_of(flow.flow).at(48), "");
    // A risk already set but without a note gets none while eight exist.
    quon_raise_risk(module.get(), flow.get(), 48, "later");
    EXPECT_EQ(risks_of(flow.flow).at(48), "");
    // Clearing one makes room again.
    quon_clear_risk(module.get(), flow.get(), 40);
    quon_raise_risk(module.get(), flow.get(), 48, "later");
    EXPECT_EQ(risks_of(flow.flow).at(48), "later");
}

TEST(ClearRisk, RemovesBitAndNoteKeepsOrder) {
    Module module([](quon_module *m) {
        ASSERT_EQ(quon_set_config(m, nullptr, "flow_risk.unsafe_protocol.info", "0"), 0);
    });
    ASSERT_TRUE(module.ready());
    Flow flow;
    quon_raise_risk(module.get(), flow.get(), 10, "ten");
    quon_raise_risk(module.get(), flow.get(), 20, "twenty");
    quon_raise_risk(module.get(), flow.get(), 30, "thirty");
    quon_clear_risk(module.get(), flow.get(), 20);
    EXPECT_EQ(risks_of(flow.flow), (Risks{{10, "ten"}, {30, "thirty"}}));
    ASSERT_EQ(flow->risk_note_count, 2);
    EXPECT_EQ(flow->risk_notes[0].risk, 10u);
    EXPECT_EQ(flow->risk_notes[1].risk, 30u);
    EXPECT_EQ(flow->risk_notes[2].text, nullptr);
    quon_clear_risk(module.get(), flow.get(), 20); // not set: nothing
    quon_clear_risk(module.get(), nullptr, 10);
    EXPECT_EQ(flow->risk_note_count, 2);

    // Without texts for the risk only the bit goes.
    quon_store_risk(module.get(), flow.get(), QUON_UNSAFE_PROTOCOL, nullptr);
    quon_clear_risk(module.get(), flow.get(), QUON_UNSAFE_PROTOCOL);
    EXPECT_FALSE(quon_has_risk(flow.get(), QUON_UNSAFE_PROTOCOL));
    EXPECT_EQ(flow->risk_note_count, 2);
}

TEST(RiskNotes, TextAndJsonSortedByDecreasingId) {
    Module module;
    ASSERT_TRUE(module.ready());
    Flow flow;
    char buffer[64];
    EXPECT_EQ(quon_risk_notes_text(flow.get(), buffer, sizeof(buffer), false), nullptr);
    quon_raise_risk(module.get(), flow.get(), 12, "low \"id\"");
    quon_raise_risk(module.get(), flow.get(), 50, "high");
    quon_raise_risk(module.get(), flow.get(), 35, "middle");
    ASSERT_NE(quon_risk_notes_text(flow.get(), buffer, sizeof(buffer), false), nullptr);
    EXPECT_STREQ(buffer, "high;middle;low \"id\"");
    ASSERT_NE(quon_risk_notes_text(flow.get(), buffer, sizeof(buffer), true), nullptr);
    EXPECT_STREQ(buffer, R"({"50":"high","35":"middle","12":"low \"id\""})");
    char small[8];
    ASSERT_NE(quon_risk_notes_text(flow.get(), small, sizeof(small), false), nullptr);
    EXPECT_STREQ(small, "high;mi");
    EXPECT_EQ(quon_risk_notes_text(flow.get(), small, 0, false), nullptr);
    EXPECT_EQ(quon_risk_notes_text(nullptr, small, sizeof(small), false), nullptr);
}

// ---- Risk JSON ----

std::string risk_json(uint64_t risks) {
    quon_serializer serializer;
    EXPECT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON), 0);
    EXPECT_EQ(quon_risk_json(&serializer, risks), 0);
    uint32_t length = 0;
    std::string text = quon_serializer_buffer(&serializer, &length);
    quon_serializer_destroy(&serializer);
    return text;
}

// Runs jq with the filter over the text; its compact output, or "" on error.
std::string jq(const std::string &text, const std::string &filter) {
    const std::string path = zolt_test::binary_dir() + "/risk_json_" + std::to_string(getpid());
    std::ofstream(path) << text;
    const std::string command = "jq -c '" + filter + "' < " + path + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char chunk[256];
    while (pipe && std::fgets(chunk, sizeof(chunk), pipe))
        out += chunk;
    const int status = pipe ? pclose(pipe) : -1;
    std::remove(path.c_str());
    return status == 0 ? out : "";
}

TEST(RiskJson, ShapeParsesWithJq) {
    const std::string text = risk_json(bit(QUON_URL_POSSIBLE_XSS) | bit(QUON_TCP_ISSUES));
    EXPECT_EQ(text, R"({"flow_risk": {"1": {"risk":"XSS Attack","severity":"Severe",)"
                    R"("risk_score": {"total":150,"client":135,"server":15}},)"
                    R"("50": {"risk":"TCP Connection Issues","severity":"Medium",)"
                    R"("risk_score": {"total":50,"client":25,"server":25}}}})");
    if (std::system("jq --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "jq missing";
    EXPECT_EQ(jq(text, ".flow_risk | keys"), "[\"1\",\"50\"]\n");
    EXPECT_EQ(jq(text, ".flow_risk[\"50\"].risk_score"), "{\"total\":50,\"client\":25,\"server\":25}\n");
    EXPECT_EQ(jq(text, "[.flow_risk[] | keys_unsorted] | unique"),
              "[[\"risk\",\"severity\",\"risk_score\"]]\n");
    // Every risk at once still parses, with 60 entries.
    EXPECT_EQ(jq(risk_json((bit(61) - 1) & ~uint64_t{1}), ".flow_risk | length"), "60\n");
}

TEST(RiskJson, NothingForNoRisk) {
    EXPECT_EQ(risk_json(0), "{}");
    quon_serializer serializer;
    ASSERT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON), 0);
    const uint32_t used = quon_serializer_used(&serializer);
    EXPECT_EQ(quon_risk_score_json(&serializer, 0), 0);
    EXPECT_EQ(quon_serializer_used(&serializer), used);
    quon_serializer_destroy(&serializer);
}

// ---- Exceptions ----

void add_host_mask(quon_module *module, const char *host, uint64_t mask) {
    quon_automaton_pattern pattern{};
    pattern.text = quon_duplicate_string(host);
    pattern.length = static_cast<uint16_t>(std::strlen(host));
    pattern.payload.value = mask;
    ASSERT_EQ(quon_automaton_add_pattern(module->host_risk_mask_automaton, &pattern), 0);
}

void add_address_mask(quon_module *module, const char *address, uint8_t bits, uint64_t mask) {
    quon_ip_address parsed{};
    ASSERT_EQ(quon_parse_ip_address(address, &parsed), 4);
    ASSERT_EQ(quon_prefix_table_insert(module->ip_risk_mask_table, &parsed, bits, mask),
              QUON_PREFIX_STORED);
}

void add_trusted_issuer(quon_module *module, const char *issuer) {
    auto *entry = static_cast<quon_trusted_issuer *>(quon_allocate_zeroed(1, sizeof(quon_trusted_issuer)));
    ASSERT_NE(entry, nullptr);
    entry->text = quon_duplicate_string(issuer);
    entry->next = module->trusted_issuer_dns;
    module->trusted_issuer_dns = entry;
}

quon_ip_address ipv4(const char *text) {
    quon_ip_address address{};
    EXPECT_EQ(quon_parse_ip_address(text, &address), 4);
    return address;
}

TEST(RiskExceptions, HostMaskThatAllowsNothing) {
    Module module([](quon_module *m) { add_host_mask(m, "quiet.example", 0); });
    ASSERT_TRUE(module.ready());
    Flow flow;
    quon_raise_risk(module.get(), flow.get(), QUON_TCP_ISSUES, "before");
    // No host name yet: the host part waits, nothing is dropped.
    quon_apply_risk_exceptions(module.get(), flow.get());
    EXPECT_EQ(flow->risk_evaluation & quon_risk_host_exceptions_done, 0);
    EXPECT_NE(flow->risk_evaluation & quon_risk_address_exceptions_done, 0);
    EXPECT_EQ(risks_of(flow.flow), (Risks{{50, "before"}}));

    flow->host_name = quon_duplicate_string("www.quiet.example");
    quon_apply_risk_exceptions(module.get(), flow.get());
    EXPECT_NE(flow->risk_evaluation & quon_risk_host_exceptions_done, 0);
    EXPECT_EQ(flow->risk, 0u);
    EXPECT_EQ(flow->risk_note_count, 0);
    quon_raise_risk(module.get(), flow.get(), QUON_SLOW_DOS, "after");
    EXPECT_EQ(flow->risk, 0u);
    EXPECT_EQ(flow->risk_note_count, 0);
}

TEST(RiskExceptions, HostAndAddressMasksCombine) {
    Module module([](quon_module *m) {
        add_host_mask(m, "partial.example", ~bit(QUON_TCP_ISSUES));
        add_address_mask(m, "10.0.0.0", 8, ~bit(QUON_SLOW_DOS));
        add_address_mask(m, "10.1.0.0", 16, ~bit(QUON_PROBING_ATTEMPT));
    });
    ASSERT_TRUE(module.ready());
    Flow flow;
    flow->client_address = ipv4("192.0.2.1");
    flow->server_address = ipv4("10.1.2.3"); // the longer prefix decides
    flow->host_name = quon_duplicate_string("partial.example");
    for (uint32_t risk : {QUON_TCP_ISSUES, QUON_SLOW_DOS, QUON_PROBING_ATTEMPT, QUON_MINOR_ISSUES})
        quon_raise_risk(module.get(), flow.get(), risk, "x");
    quon_apply_risk_exceptions(module.get(), flow.get());
    EXPECT_EQ(flow->risk, bit(QUON_SLOW_DOS) | bit(QUON_MINOR_ISSUES));
    EXPECT_EQ(flow->risk_exception_mask, ~bit(QUON_TCP_ISSUES) & ~bit(QUON_PROBING_ATTEMPT));
    // Once evaluated, a forbidden risk is not recorded again; others are.
    quon_raise_risk(module.get(), flow.get(), QUON_TCP_ISSUES, "again");
    quon_raise_risk(module.get(), flow.get(), QUON_UNSAFE_PROTOCOL, nullptr);
    EXPECT_EQ(flow->risk, bit(QUON_SLOW_DOS) | bit(QUON_MINOR_ISSUES) | bit(QUON_UNSAFE_PROTOCOL));

    // Nothing happens while no risk is set.
    Flow clean;
    clean->host_name = quon_duplicate_string("partial.example");
    quon_apply_risk_exceptions(module.get(), clean.get());
    EXPECT_EQ(clean->risk_evaluation, 0);
}

TEST(RiskExceptions, MatchByHostIssuerAndAddress) {
    Module module([](quon_module *m) {
        add_host_mask(m, "exempt.example", ~bit(QUON_TCP_ISSUES));
        add_address_mask(m, "198.51.100.0", 24, ~bit(QUON_TCP_ISSUES));
        add_address_mask(m, "203.0.113.0", 24, ~uint64_t{0});
        add_trusted_issuer(m, "CN=Trusted Root,O=Example");
    });
    ASSERT_TRUE(module.ready());
    struct Case {
        uint32_t kind;
        const char *value;
        bool match;
    } cases[] = {
        {QUON_RISK_EXCEPTION_HOST, "exempt.example", true},
        {QUON_RISK_EXCEPTION_HOST, "other.example", false},
        {QUON_RISK_EXCEPTION_ISSUER, "CN=Trusted Root,O=Example", true},
        {QUON_RISK_EXCEPTION_ISSUER, "CN=Trusted Root", false},
        {QUON_RISK_EXCEPTION_IPV4, "198.51.100.7", true},
        {QUON_RISK_EXCEPTION_IPV4, "203.0.113.7", false}, // all-ones mask exempts nothing
        {QUON_RISK_EXCEPTION_IPV4, "192.0.2.1", false},
        {QUON_RISK_EXCEPTION_IPV4, "not an address", false},
        {7, "exempt.example", false},
    };
    for (const Case &c : cases) {
        const quon_risk_exception_item item{c.kind, c.value};
        EXPECT_EQ(quon_risk_exception_match(module.get(), 1, &item), c.match) << c.value;
    }
    const quon_risk_exception_item items[] = {{QUON_RISK_EXCEPTION_HOST, "other.example"},
                                              {QUON_RISK_EXCEPTION_IPV4, "198.51.100.7"}};
    EXPECT_TRUE(quon_risk_exception_match(module.get(), 2, items));
    EXPECT_FALSE(quon_risk_exception_match(module.get(), 1, items));
    EXPECT_TRUE(quon_host_risk_mask(module.get(), nullptr, "exempt.example"));
    EXPECT_TRUE(quon_is_trusted_issuer(module.get(), "CN=Trusted Root,O=Example"));
    EXPECT_FALSE(quon_is_trusted_issuer(module.get(), nullptr));
}

// ---- Entropy ----

TEST(Entropy, TextClasses) {
    struct Case {
        float entropy;
        const char *text;
    } cases[] = {
        {7.5f, "Entropy: 7.500 (Encrypted or Random?)"},
        {7.312f, "Entropy: 7.312 (Encrypted or Random?)"},
        {7.2f, "Entropy: 7.200 (Encrypted Executable?)"},
        {6.7f, "Entropy: 6.700 (Compressed Executable?)"},
        {4.941f, "Entropy: 4.941 (Executable?)"},
        {4.9f, "Entropy: 4.900 (Unknown?)"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        EXPECT_STREQ(quon_entropy_text(buffer, sizeof(buffer), c.entropy), c.text);
    }
    char tiny[10];
    EXPECT_STREQ(quon_entropy_text(tiny, sizeof(tiny), 7.5f), "Entropy: ");
    char one[1] = {'x'};
    EXPECT_STREQ(quon_entropy_text(one, sizeof(one), 7.5f), "");
}

// The text is exported: its number must be what "%.3f" prints, ties and
// carries included, for a spread of floats over the whole range and past it
// (where printf itself does the work), and cut as snprintf cuts.
TEST(Entropy, TextNumberIsPrintfs) {
    std::vector<float> values = {0.0f,    0.0005f, 0.0009765625f, 0.0015f, 1.0005f, 2.0625f,
                                 4.9995f, 7.9995f, 9.9995f,       0.125f,  8.0f,    1023.9999f,
                                 1024.0f, 5e6f,    -1.0f,         0.0625f, 0.1875f, 1.4375f};
    for (uint32_t bits = 0x3a800000u; bits < 0x44800000u; bits += 9973) { // 2^-10 to 2^10
        float value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
    }
    for (const float value : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "Entropy: %.3f (", static_cast<double>(value));
        char got[64];
        quon_entropy_text(got, sizeof got, value);
        ASSERT_EQ(std::string(got).substr(0, std::strlen(expected)), expected) << value;
    }
    for (size_t size = 1; size < 40; size++) {
        char expected[64];
        std::snprintf(expected, size, "Entropy: %.3f (%s?)", 6.5, "Executable");
        char got[64];
        EXPECT_STREQ(quon_entropy_text(got, size, 6.5f), expected) << size;
    }
}

TEST(Entropy, RaiseOrClearByFlow) {
    Module module;
    ASSERT_TRUE(module.ready());
    constexpr uint32_t dpi = 6, by_port = 1;
    struct Case {
        const char *name;
        uint16_t app, master;
        uint32_t confidence, category;
        uint64_t risks_before;
        float entropy;
        bool raised, settled;
    } cases[] = {
        {"unclassified UDP", 0, 0, 0, 0, 0, 7.5f, true, false},
        {"below the threshold", 0, 0, 0, 0, 0, 4.9f, false, false},
        {"TLS", 126, 91, dpi, 5, 0, 7.9f, false, true},
        {"QUIC app", 188, 0, dpi, 5, 0, 7.9f, false, true},
        {"DPI media", 124, 0, dpi, 1, 0, 7.9f, false, false},
        {"DPI media, cache", 124, 0, 5, 1, 0, 7.9f, false, false},
        {"DPI media with a payload risk", 124, 0, dpi, 1, bit(QUON_POSSIBLE_EXPLOIT), 7.9f, true,
         false},
        {"media by port", QUON_PROTO_YOUTUBE, 0, by_port, 1, 0, 7.9f, true, false},
        {"DPI web", 7, 0, dpi, 5, 0, 7.9f, true, false},
        {"DPI data transfer", 11, 0, dpi, 4, 0, 7.9f, true, false},
        {"HTTP download", 7, 0, dpi, 7, 0, 7.9f, true, false},
        {"FTP download", 1, 0, dpi, 7, 0, 7.9f, false, false},
    };
    for (const Case &c : cases) {
        Flow flow;
        flow->app_protocol = c.app;
        flow->master_protocol = c.master;
        flow->confidence = c.confidence;
        flow->category = c.category;
        flow->risk = c.risks_before;
        flow->payload_entropy = c.entropy;
        quon_raise_risk(module.get(), flow.get(), QUON_SUSPICIOUS_ENTROPY, "old");
        quon_check_entropy_risk(module.get(), flow.get());
        EXPECT_EQ(quon_has_risk(flow.get(), QUON_SUSPICIOUS_ENTROPY), c.raised) << c.name;
        EXPECT_EQ(flow->entropy_settled, c.settled ? 1 : 0) << c.name;
        // A raised risk keeps its first note; a cleared one has none.
        const Risks risks = risks_of(flow.flow);
        EXPECT_EQ(risks.count(QUON_SUSPICIOUS_ENTROPY) ? risks.at(QUON_SUSPICIOUS_ENTROPY) : "-",
                  c.raised ? "old" : "-")
            << c.name;
    }
    Flow fresh;
    fresh->payload_entropy = 7.5f;
    quon_check_entropy_risk(module.get(), fresh.get());
    EXPECT_EQ(risks_of(fresh.flow), (Risks{{35, "Entropy: 7.500 (Encrypted or Random?)"}}));
}

TEST(Entropy, PlainTextIsNoExecutable) {
    Module module;
    ASSERT_TRUE(module.ready());
    // A SIP UPDATE: text whose entropy (5.5 bits a byte) is that of an
    // executable.
    const std::string text = "UPDATE sip:bob@192.0.2.4:5060;transport=udp SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 198.51.100.7:5060;branch=z9hG4bK776asdhds\r\n"
                             "Max-Forwards: 70\r\n"
                             "To: Bob <sip:bob@example.com>;tag=a6c85cf\r\n"
                             "From: Alice <sip:alice@example.org>;tag=1928301774\r\n"
                             "Call-ID: a84b4c76e66710@pc33.example.org\r\n"
                             "CSeq: 314160 UPDATE\r\n"
                             "Contact: <sip:alice@198.51.100.7:5060>\r\n"
                             "Content-Type: application/sdp\r\n"
                             "Content-Length: 0\r\n\r\n";
    // The same bytes with a NUL every eighth byte no longer read as text.
    std::string binary = text;
    for (size_t i = 0; i < binary.size(); i += 8)
        binary[i] = '\0';
    const std::string utf8 = text + "Subject: R\xC3\xA9union \xE6\x97\xA5\xE6\x9C\xAC\r\n";
    struct Case {
        const char *name;
        const std::string &bytes;
        bool raised;
    } cases[] = {
        {"ASCII text", text, false}, {"UTF-8 text", utf8, false}, {"binary", binary, true}};
    for (const Case &c : cases) {
        Flow flow;
        quon_measure_payload_entropy(flow.get(), reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                     c.bytes.size());
        ASSERT_GT(flow->payload_entropy, 4.941f) << c.name;
        quon_check_entropy_risk(module.get(), flow.get());
        EXPECT_EQ(quon_has_risk(flow.get(), QUON_SUSPICIOUS_ENTROPY), c.raised) << c.name;
    }
}

// ---- URL check ----

TEST(UrlCheck, DotDotAndCleanQueries) {
    Module module;
    ASSERT_TRUE(module.ready());
    struct Case {
        const char *url;
        uint32_t result;
    } cases[] = {
        {"/index.html", 0},
        {"/a?x=1&y=two+words&z=%41%42", 0},
        {"/a?bad=%4&ok=1", 0},      // a bad escape skips only its value
        {"/a?=&&x=&%=", 0},         // empty names and values
        {"/../etc/passwd", QUON_HTTP_SUSPICIOUS_URL},
        {"/a?path=..%2f..", QUON_HTTP_SUSPICIOUS_URL},
        {"", 0},
    };
    for (const Case &c : cases) {
        Flow flow;
        EXPECT_EQ(quon_check_url(module.get(), flow.get(), c.url), c.result) << c.url;
        EXPECT_EQ(flow->risk, 0u) << c.url; // the caller raises the dot-dot risk
    }
    EXPECT_EQ(quon_check_url(module.get(), nullptr, "/../x"), uint32_t{QUON_HTTP_SUSPICIOUS_URL});
    EXPECT_EQ(quon_check_url(module.get(), nullptr, nullptr), 0u);
}

// ---- ALPN ----

TEST(CommonAlpn, WholeValuesOnly) {
    Module module;
    ASSERT_TRUE(module.ready());
    struct Case {
        const char *text;
        bool common;
    } cases[] = {
        {"h2", true},        {"http/1.1", true}, {"libp2p", true},    {"/yamux/1.0.0", true},
        {"h3-T051", true},   {"hq-interop", true}, {"h2-17", false},  {"H2", true}, // the module's automata fold case
        {"xh2", false},      {"http/2", false},  {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(quon_is_common_alpn(module.get(), c.text, std::strlen(c.text)), c.common) << c.text;
    // The length bounds the text.
    EXPECT_TRUE(quon_is_common_alpn(module.get(), "h2c-extra", 3));
    EXPECT_FALSE(quon_is_common_alpn(nullptr, "h2", 2));
    EXPECT_EQ(quon_load_common_alpns(nullptr), -1);
}

TEST(CommonAlpn, SixtyValuesLoaded) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(quon_load_common_alpns(module), 60);
    EXPECT_EQ(quon_load_common_alpns(module), 0); // duplicates add nothing
    quon_destroy_module(module);
}

// ---- Expected-ports text ----

TEST(ExpectedPorts, BuiltInSpansOnly) {
    struct Case {
        const char *name;
        quon_port_span spans[QUON_PORT_SPANS];
        const char *text;
    } cases[] = {
        {"one port", {{443, 443, 0}}, "Expected on port 443"},
        {"two ports", {{8080, 8080, 0}, {3128, 3128, 0}}, "Expected on port 8080,3128"},
        {"range", {{6881, 6889, 0}, {51413, 51413, 0}}, "Expected on port 6881-6889,51413"},
        {"rule spans after", {{80, 80, 0}, {8000, 8010, 1}, {9000, 9000, 1}}, "Expected on port 80"},
        {"rule span first", {{8000, 8000, 1}, {80, 80, 0}}, "Expected on port ,80"},
        {"stops at an empty span", {{21, 21, 0}, {0, 0, 0}, {990, 990, 0}}, "Expected on port 21"},
        {"none", {}, "Expected on port "},
        {"cut at 63 characters",
         {{10000, 20000, 0}, {30000, 40000, 0}, {50000, 60000, 0}, {61000, 62000, 0},
          {63000, 64000, 0}},
         "Expected on port 10000-20000,30000-40000,50000-60000,61000-6200"},
    };
    for (const Case &c : cases) {
        char out[64];
        std::memset(out, 'x', sizeof(out));
        quon_expected_ports_text(c.spans, out);
        EXPECT_STREQ(out, c.text) << c.name;
    }
}

TEST(AnyDesk, OnlyForItsId) {
    Module module;
    ASSERT_TRUE(module.ready());
    Flow flow;
    quon_raise_anydesk_risk(module.get(), flow.get(), 251);
    EXPECT_EQ(flow->risk, 0u);
    quon_raise_anydesk_risk(module.get(), flow.get(), 252);
    EXPECT_EQ(risks_of(flow.flow), (Risks{{30, "Found AnyDesk"}}));
}

} // namespace
