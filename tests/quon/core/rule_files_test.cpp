// Protocols files, configuration files and list files: rule lines as one
// table of (lines, printed text, state afterwards), configuration streams as
// another, the list loaders, and the refusal of every loader once the
// module is finalized.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/protocol_ids.h"
#include "quon/core/quon.h"
#include "quon/core/rule_files.h"
#include "quon/lib/automaton.h"

#include "support/engine_handles.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using zolt_test::finalized_module;
using zolt_test::ModulePtr;
using zolt_test::new_module;
using zolt_test::TempFile;

void apply_rule(quon_module *module, const std::string &line) {
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    quon_apply_protocol_rule(module, text.data());
}

// What the printed messages and a stream loader give for a text.
template <typename Load> int load_text(const std::string &text, Load load) {
    std::FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!stream) // fmemopen refuses an empty buffer
        stream = std::fopen("/dev/null", "r");
    const int result = load(stream);
    std::fclose(stream);
    return result;
}

struct stored_pattern {
    uint32_t number;
    uint64_t value;
    int16_t category;
    int16_t breed;
    uint16_t level;
};

// Every pattern of an automaton (open or compiled) by its text.
std::map<std::string, stored_pattern> patterns_of(quon_automaton *automaton) {
    std::map<std::string, stored_pattern> found;
    quon_automaton_traverse(
        automaton,
        [](quon_automaton *, quon_automaton_node *node, int position, void *user) {
            if (position != 0 || !node->matches)
                return 0;
            auto &out = *static_cast<std::map<std::string, stored_pattern> *>(user);
            for (uint16_t i = 0; i < node->matches->count; i++) {
                const quon_automaton_match_entry &entry = node->matches->entries[i];
                if (!entry.inherited)
                    out[std::string(entry.text, entry.length)] = {
                        entry.payload.number, entry.payload.value, entry.category, entry.breed,
                        entry.level};
            }
            return 0;
        },
        nullptr, &found);
    return found;
}

// The value of the longest risk-mask prefix covering an address, or none.
std::optional<uint64_t> risk_mask_of(quon_module *module, const char *text) {
    const bool ipv6 = std::string(text).find(':') != std::string::npos;
    uint8_t bytes[16] = {};
    inet_pton(ipv6 ? AF_INET6 : AF_INET, text, bytes);
    quon_address_prefix prefix;
    quon_patricia_trie *trie =
        ipv6 ? module->ip_risk_mask_table->ipv6 : module->ip_risk_mask_table->ipv4;
    if (ipv6)
        quon_make_ipv6_prefix(&prefix, bytes, 128, 128);
    else
        quon_make_ipv4_prefix(&prefix, bytes, 32, 32);
    const quon_trie_node *node = quon_patricia_search_best2(trie, &prefix, true);
    if (!node)
        return std::nullopt;
    return quon_trie_node_value(node);
}

std::vector<quon_port_span> rule_spans(quon_module *module, uint16_t id, bool tcp) {
    std::vector<quon_port_span> spans;
    const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, id);
    for (const quon_port_span &span : tcp ? entry->tcp_ports : entry->udp_ports)
        if (span.flags == 1)
            spans.push_back(span);
    return spans;
}

std::string parse_error(const char *text, int64_t minimum, int64_t maximum) {
    const char *error = nullptr;
    quon_parse_bounded_int(text, minimum, maximum, &error, 10);
    return error ? error : "";
}

const std::string ja4 = "t13d1516h2_8daaf6152771_02713d6af862";
const std::string quonfp = "0123456789abcdef0123456789abcdef";

// The candidate lists a rule map holds for a fingerprint: (protocol,
// blocks) per list, and the entry's value.
struct map_entry {
    bool present = false;
    uint64_t value = 0;
    std::vector<std::pair<uint16_t, uint16_t>> lists;
};

map_entry lookup(quon_strmap *map, const std::string &key) {
    map_entry out;
    quon_strmap_node *node = nullptr;
    if (!map || quon_strmap_lookup_entry(map, key.data(), static_cast<uint32_t>(key.size()),
                                         &out.value, &node) != 0)
        return out;
    out.present = true;
    for (; node; node = node->next)
        if (node->item) {
            const auto *list = static_cast<const quon_tls_block_rule *>(node->item);
            out.lists.emplace_back(list->protocol, list->count);
        }
    return out;
}

struct rule_case {
    const char *name;
    std::vector<std::string> lines;
    // Printed text; "%N" stands for the id the first custom protocol gets.
    std::string output;
    std::function<void(quon_module *, uint16_t first_custom)> check;
    int max_blocks = 0; // tls max_num_blocks_to_analyze
};

std::string expand(std::string text, uint16_t first_custom) {
    for (size_t at; (at = text.find("%N")) != std::string::npos;)
        text.replace(at, 2, std::to_string(first_custom));
    for (size_t at; (at = text.find("%M")) != std::string::npos;)
        text.replace(at, 2, std::to_string(first_custom + 1));
    return text;
}

const std::string long_url = "example.test/" + std::string(243, 'a'); // 256 characters

std::vector<rule_case> rule_cases() {
    return {
        {"custom protocol with a port and a host",
         {"tcp:8080,host:example@MyProto"},
         "",
         [](quon_module *m, uint16_t id) {
             EXPECT_EQ(quon_protocol_id_by_name(m, "MyProto"), id);
             EXPECT_TRUE(quon_protocol_is_custom(m, id));
             EXPECT_EQ(quon_external_protocol_id(m, id), id);
             const auto spans = rule_spans(m, id, true);
             ASSERT_EQ(spans.size(), 1u);
             EXPECT_EQ(spans[0].first, 8080);
             EXPECT_EQ(spans[0].last, 8080);
             const auto host = patterns_of(m->host_automaton).at("example");
             EXPECT_EQ(host.number, id);
             EXPECT_EQ(host.category, 0);
             EXPECT_EQ(host.breed, 2);
         }},
        {"the same rules on a built-in protocol",
         {"tcp:8080,host:example@TLS"},
         "",
         [](quon_module *m, uint16_t id) {
             EXPECT_EQ(m->protocol_count, id);
             const auto spans = rule_spans(m, QUON_PROTO_TLS, true);
             ASSERT_EQ(spans.size(), 1u);
             EXPECT_EQ(spans[0].first, 8080);
             const quon_protocol_entry *tls = quon_protocol_entry_by_id(m, QUON_PROTO_TLS);
             const auto host = patterns_of(m->host_automaton).at("example");
             EXPECT_EQ(host.number, QUON_PROTO_TLS);
             EXPECT_EQ(host.category, static_cast<int16_t>(tls->category));
             EXPECT_EQ(host.breed, static_cast<int16_t>(tls->breed));
         }},
        {"a user id out of range creates nothing",
         {"tcp:8080@MyProto=70000"},
         "Invalid protocol ID '70000': " + parse_error("70000", 0, 65535) + "\n",
         [](quon_module *m, uint16_t id) {
             EXPECT_EQ(m->protocol_count, id);
             EXPECT_EQ(quon_protocol_id_by_name(m, "MyProto"), 0);
         }},
        {"a user id is kept as the external id",
         {"tcp:8081@MyProto=2000"},
         "",
         [](quon_module *m, uint16_t id) {
             EXPECT_EQ(quon_external_protocol_id(m, id), 2000);
             EXPECT_EQ(quon_internal_protocol_id(m, 2000), id);
         }},
        {"a short ja4 stops the line, earlier rules stay",
         {"tcp:9000,ja4:" + ja4.substr(1) + ",udp:9001@MyProto"},
         "Not a JA4C: [" + ja4.substr(1) + "]\n",
         [](quon_module *m, uint16_t id) {
             EXPECT_EQ(rule_spans(m, id, true).size(), 1u);
             EXPECT_TRUE(rule_spans(m, id, false).empty());
             EXPECT_EQ(m->ja4_rule_map, nullptr);
         }},
        {"a leading vexl applies nothing",
         {"vexl:anything,tcp:9100,host:vexl.test@MyProto"},
         "",
         [](quon_module *m, uint16_t id) {
             EXPECT_TRUE(rule_spans(m, id, true).empty());
             EXPECT_TRUE(patterns_of(m->host_automaton).empty());
         }},
        {"an unknown rule stops the line silently",
         {"tcp:9200,color:red,udp:9201@MyProto"},
         "",
         [](quon_module *m, uint16_t id) {
             EXPECT_EQ(rule_spans(m, id, true).size(), 1u);
             EXPECT_TRUE(rule_spans(m, id, false).empty());
         }},
        {"options, characters turned into '_', a quoted host",
         {"udp:5000-5010,host:\"Quoted.Example\"@My Proto/x;y,cat=20,breed=4,other=1",
          "tcp:9300@Second,cat=999,breed=8"},
         "Invalid category ID '999': " + parse_error("999", 1, 163) +
             "\nInvalid breed ID '8': " + parse_error("8", 0, 7) + "\n",
         [](quon_module *m, uint16_t id) {
             EXPECT_EQ(quon_protocol_id_by_name(m, "My_Proto_x_y"), id);
             const quon_protocol_entry *entry = quon_protocol_entry_by_id(m, id);
             EXPECT_EQ(entry->category, 20u);
             EXPECT_EQ(entry->breed, 4u);
             const auto spans = rule_spans(m, id, false);
             ASSERT_EQ(spans.size(), 1u);
             EXPECT_EQ(spans[0].first, 5000);
             EXPECT_EQ(spans[0].last, 5010);
             const auto host = patterns_of(m->host_automaton).at("Quoted.Example");
             EXPECT_EQ(host.category, 20);
             EXPECT_EQ(host.breed, 4);
             EXPECT_EQ(host.level, 2);
             // Refused options are ignored, the line goes on.
             const quon_protocol_entry *second =
                 quon_protocol_entry_by_id(m, quon_protocol_id_by_name(m, "Second"));
             EXPECT_EQ(second->category, 0u);
             EXPECT_EQ(second->breed, 2u);
             EXPECT_EQ(rule_spans(m, second->id, true).size(), 1u);
         }},
        {"options on a registered protocol",
         {"host:web.test@HTTP,cat=20", "host:own.test@HTTP,breed=2"},
         "",
         [](quon_module *m, uint16_t) {
             const quon_protocol_entry *http = quon_protocol_entry_by_id(m, QUON_PROTO_HTTP);
             const auto hosts = patterns_of(m->host_automaton);
             EXPECT_EQ(hosts.at("web.test").category, 20);
             EXPECT_EQ(hosts.at("web.test").breed, static_cast<int16_t>(http->breed));
             EXPECT_EQ(hosts.at("own.test").category, static_cast<int16_t>(http->category));
         }},
        {"address rules",
         {"ip:203.0.113.7,ipv6:[2001:db8::5]/128:443@AddrProto",
          "ip:203.0.113.9:99999,ip:203.0.113.10@Other"},
         "",
         [](quon_module *m, uint16_t id) {
             uint32_t v4 = 0;
             inet_pton(AF_INET, "203.0.113.7", &v4);
             EXPECT_EQ(quon_protocol_by_ipv4(m, &v4), id);
             uint8_t v6[16] = {};
             inet_pton(AF_INET6, "2001:db8::5", v6);
             EXPECT_EQ(quon_protocol_by_ipv6_port(m, v6, htons(443)), id);
             // A rule that does not parse stops its line.
             inet_pton(AF_INET, "203.0.113.10", &v4);
             EXPECT_EQ(quon_protocol_by_ipv4(m, &v4), 0);
         }},
        {"ports: bad values stop the line, a full entry ignores the rule",
         {"tcp:0,udp:1@P0", "tcp:70000,udp:1@P1", "tcp:80-,udp:1@P2", "tcp:90-80,udp:1@P3",
          "tcp:1,tcp:2,tcp:3,tcp:4,tcp:5,tcp:6,udp:7@Full"},
         "Invalid port rule 'tcp:0'\nInvalid port rule 'tcp:70000'\nInvalid port rule "
         "'tcp:80-'\nInvalid port rule 'tcp:90-80'\n",
         [](quon_module *m, uint16_t id) {
             for (uint16_t p = id; p < id + 4; p++) {
                 EXPECT_TRUE(rule_spans(m, p, true).empty());
                 EXPECT_TRUE(rule_spans(m, p, false).empty());
             }
             const uint16_t full = quon_protocol_id_by_name(m, "Full");
             const auto spans = rule_spans(m, full, true);
             ASSERT_EQ(spans.size(), 5u);
             EXPECT_EQ(spans[4].first, 5);
             EXPECT_EQ(rule_spans(m, full, false).size(), 1u);
         }},
        {"a user id already in use, given or implicit",
         {"tcp:7001@First=%M", "tcp:7002@Second=%M", "tcp:7003@Third"},
         "Invalid protocol ID '%M': already in use\nInvalid protocol ID '%M': already in use\n",
         [](quon_module *m, uint16_t id) {
             EXPECT_EQ(m->protocol_count, id + 1u);
             EXPECT_EQ(quon_protocol_id_by_name(m, "Second"), 0);
             EXPECT_EQ(quon_protocol_id_by_name(m, "Third"), 0);
         }},
        {"a name the registry would cut",
         {"tcp:7004@" + std::string(32, 'N')},
         "Invalid protocol name '" + std::string(32, 'N') + "': too long\n",
         [](quon_module *m, uint16_t id) { EXPECT_EQ(m->protocol_count, id); }},
        {"the unknown protocol, in any case",
         {"tcp:7005@Unknown", "udp:7006@unknown,cat=20"},
         "Invalid protocol name 'Unknown': no rule can name the unknown protocol\n"
         "Invalid protocol name 'unknown': no rule can name the unknown protocol\n",
         [](quon_module *m, uint16_t id) {
             EXPECT_EQ(m->protocol_count, id);
             EXPECT_TRUE(rule_spans(m, 0, true).empty());
             EXPECT_TRUE(rule_spans(m, 0, false).empty());
         }},
        {"url rules up to 255 characters",
         {"url:" + long_url.substr(1) + ",tcp:7010@UrlProto,cat=20,breed=4",
          "url:" + long_url + ",tcp:7011@UrlProto"},
         "Invalid URL rule [" + long_url + "]: more than 255 characters\n",
         [](quon_module *m, uint16_t id) {
             const map_entry entry = lookup(m->url_rule_map, long_url.substr(1));
             ASSERT_TRUE(entry.present);
             EXPECT_EQ(entry.value, id | 20ull << 16 | 4ull << 32);
             EXPECT_EQ(rule_spans(m, id, true).size(), 1u);
         }},
        {"fingerprints with block lists",
         {"ja4:" + ja4 + "_160100020300@Listed", "ja4:" + ja4 + "_1601000203@OddDigits",
          "ja4:" + ja4 + "_810005@TooFew", "quonfp:" + quonfp + "_81000502001016000a@Fp",
          "ja4:" + ja4.substr(0, 20) + "X" + ja4.substr(21) + ",tcp:7020@Plain"},
         "",
         [](quon_module *m, uint16_t id) {
             const map_entry entry = lookup(m->ja4_rule_map, ja4);
             ASSERT_TRUE(entry.present);
             // The key holds the protocol of its last rule; only the
             // valid list that is long enough is attached.
             EXPECT_EQ(entry.value, id + 2u);
             ASSERT_EQ(entry.lists.size(), 1u);
             EXPECT_EQ(entry.lists[0], std::make_pair(id, uint16_t{2}));
             const map_entry fp = lookup(m->quonfp_rule_map, quonfp);
             ASSERT_EQ(fp.lists.size(), 1u);
             EXPECT_EQ(fp.lists[0].second, 3);
             EXPECT_EQ(rule_spans(m, quon_protocol_id_by_name(m, "Plain"), true).size(), 1u);
         },
         2},
        {"block lists while the module records none",
         {"ja4:" + ja4 + "_160100,tcp:7030@Off", "quonfp:" + quonfp.substr(1) + "@Short"},
         "JA4C with TLS blocks when TLS blocks are disabled [" + ja4 + "_160100]\nNot a quonfp: [" +
             quonfp.substr(1) + "]\n",
         [](quon_module *m, uint16_t id) {
             EXPECT_FALSE(lookup(m->ja4_rule_map, ja4).present);
             EXPECT_TRUE(rule_spans(m, id, true).empty());
         }},
        {"global rules",
         {"ip_risk_mask:192.0.2.0/24=7", "ipv6_risk_mask:[2001:db8::1]=-2",
          "ip_risk_mask:[2001:db8::2]/64=9", "host_risk_mask:\"risky.example\"=5",
          "host_risk_mask:plain.example=-1", "trusted_issuer_dn:\"CN=Test CA, O=Test\""},
         "",
         [](quon_module *m, uint16_t) {
             EXPECT_EQ(risk_mask_of(m, "192.0.2.77"), 7u);
             EXPECT_EQ(risk_mask_of(m, "192.0.3.1"), std::nullopt);
             EXPECT_EQ(risk_mask_of(m, "2001:db8::1"), ~uint64_t{1});
             EXPECT_EQ(risk_mask_of(m, "2001:db8::ffff"), 9u);
             const auto hosts = patterns_of(m->host_risk_mask_automaton);
             EXPECT_EQ(hosts.at("risky.example").value, 5u);
             EXPECT_EQ(hosts.at("plain.example").value, ~uint64_t{0});
             ASSERT_NE(m->trusted_issuer_dns, nullptr);
             EXPECT_STREQ(m->trusted_issuer_dns->text, "CN=Test CA, O=Test");
         }},
        {"bad global rules",
         {":::", "colour:red", "ip_risk_mask:192.0.2.1", "ip_risk_mask:192.0.2.1=lots",
          "ipv6_risk_mask:[2001:db8::3=4", "ip_risk_mask:[]=4", "host_risk_mask:\"open.example=4",
          "host_risk_mask:\"=4"},
         "Invalid rule ':::'\nUnknown rule 'colour:red'\nUnknown rule 'ip_risk_mask:192.0.2.1'\n"
         "Unknown rule 'ip_risk_mask:192.0.2.1=lots'\n",
         [](quon_module *m, uint16_t) {
             EXPECT_EQ(risk_mask_of(m, "2001:db8::3"), std::nullopt);
             EXPECT_EQ(risk_mask_of(m, "192.0.2.1"), std::nullopt);
             EXPECT_TRUE(patterns_of(m->host_risk_mask_automaton).empty());
         }},
    };
}

TEST(RuleFiles, RuleLines) {
    for (const rule_case &row : rule_cases()) {
        SCOPED_TRACE(row.name);
        ModulePtr module = new_module();
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(quon_set_config_number(module.get(), "tls", "max_num_blocks_to_analyze",
                                         static_cast<unsigned>(row.max_blocks)),
                  0);
        const auto first_custom = static_cast<uint16_t>(module->protocol_count);
        testing::internal::CaptureStdout();
        for (const std::string &line : row.lines)
            apply_rule(module.get(), expand(line, first_custom));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expand(row.output, first_custom));
        row.check(module.get(), first_custom);
    }
}

TEST(RuleFiles, ProtocolsFileReadsLinesOfAnyLength) {
    ModulePtr module = new_module();
    const std::string long_host = std::string(3000, 'h') + ".test";
    // A comment, a CRLF line, a line far beyond the first buffer (its host
    // is refused as a pattern, so the rule after it does not apply), and a
    // last line without a newline.
    const std::string text = "# comment\r\n\ntcp:6001@Crlf\r\n" + std::string("tcp:6002,host:") +
                             long_host + ",udp:6003@Long\ntcp:6004@Last";
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_text(text,
                        [&](std::FILE *s) { return quon_read_protocol_rules_stream(module.get(), s); }),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const char *name : {"Crlf", "Long", "Last"}) {
        const uint16_t id = quon_protocol_id_by_name(module.get(), name);
        ASSERT_NE(id, 0) << name;
        EXPECT_EQ(rule_spans(module.get(), id, true).size(), 1u) << name;
    }
    EXPECT_TRUE(rule_spans(module.get(), quon_protocol_id_by_name(module.get(), "Long"), false).empty());

    TempFile file("tcp:6005@FromPath\n");
    EXPECT_EQ(quon_read_protocol_rules_file(module.get(), file.path()), 0);
    EXPECT_NE(quon_protocol_id_by_name(module.get(), "FromPath"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_read_protocol_rules_file(module.get(), "/nonexistent/protos.txt"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unable to open file /nonexistent/protos.txt [No such file or directory]\n");
    EXPECT_EQ(quon_read_protocol_rules_stream(nullptr, stdin), -1);
}

TEST(RuleFiles, AddFunctions) {
    ModulePtr module = new_module();
    quon_module *m = module.get();
    EXPECT_EQ(quon_add_ip_risk_mask(m, "", 1), -2);
    EXPECT_EQ(quon_add_ip_risk_mask(m, "192.0.2.1/33", 1), -1);
    EXPECT_EQ(quon_add_ip_risk_mask(m, "192.0.2.1/x", 1), -1);
    EXPECT_EQ(quon_add_ip_risk_mask(m, "[", 1), -1);
    EXPECT_EQ(quon_add_ip_risk_mask(m, "not.an.address", 1), -1);
    EXPECT_EQ(quon_add_ip_risk_mask(m, "198.51.100.0/24\n", 3), 0);
    // A second mask for one prefix replaces the first.
    EXPECT_EQ(quon_add_ip_risk_mask(m, "198.51.100.0/24", 4), 0);
    EXPECT_EQ(risk_mask_of(m, "198.51.100.9"), 4u);

    EXPECT_EQ(quon_add_host_risk_mask(m, "'", 1), -2);
    EXPECT_EQ(quon_add_host_risk_mask(m, "'a\"", 1), -2);
    EXPECT_EQ(quon_add_host_risk_mask(m, "'quoted.example'", 1), 0);
    EXPECT_EQ(quon_add_host_risk_mask(m, "quoted.example", 2), 0); // a duplicate
    EXPECT_EQ(patterns_of(m->host_risk_mask_automaton).at("quoted.example").value, 1u);

    EXPECT_EQ(quon_add_trusted_issuer_dn(m, nullptr), -1);
    EXPECT_EQ(quon_add_trusted_issuer_dn(m, "CN=Plain"), 0);
    EXPECT_EQ(quon_add_trusted_issuer_dn(m, ("\"" + std::string(200, 'x')).c_str()), 0);
    EXPECT_EQ(std::string(m->trusted_issuer_dns->text), std::string(127, 'x'));
    EXPECT_STREQ(m->trusted_issuer_dns->next->text, "CN=Plain");
}

// ---- configuration files ----

struct config_case {
    const char *name;
    std::string text;
    int result;
    std::string output;
    const char *packets_limit; // the global knob afterwards
};

TEST(RuleFiles, ConfigurationStreams) {
    const std::string long_line = "packets_limit_per_flow,1" + std::string(600, '0');
    const std::vector<config_case> cases = {
        {"global and scoped settings", "packets_limit_per_flow,12\ntls,max_num_blocks_to_analyze,4\n",
         0, "", "12"},
        {"three commas are reported and skipped", "a,b,c,d\npackets_limit_per_flow,13\n", 0,
         "Error parsing [a,b,c,d]\n", "13"},
        {"a missing field stops the file", ",12\npackets_limit_per_flow,13\n", -2,
         "Error parsing [,12]\n", "32"},
        {"a missing value with a protocol", "tls,,4\n", -2, "Error parsing [tls,,4]\n", "32"},
        {"the first failing setting stops the file",
         "packets_limit_per_flow,14\nno_such_knob,1\npackets_limit_per_flow,15\n", -2,
         "Error quon_set_config [NULL/no_such_knob/1]: -2\n", "14"},
        {"a refused value", "tls,max_num_blocks_to_analyze,999\n", -3,
         "Error quon_set_config [tls/max_num_blocks_to_analyze/999]: -3\n", "32"},
        {"comments, a CRLF file and no final newline",
         "# comment\r\n\r\n\npackets_limit_per_flow,16\r\npackets_limit_per_flow,17", 0, "", "17"},
        {"an over-long line is skipped whole", long_line + "\npackets_limit_per_flow,18\n", 0,
         "Error parsing [line 1 longer than 511 characters]\n", "18"},
    };
    for (const config_case &row : cases) {
        SCOPED_TRACE(row.name);
        ModulePtr module = new_module();
        testing::internal::CaptureStdout();
        EXPECT_EQ(load_text(row.text,
                            [&](std::FILE *s) { return quon_load_config_file(module.get(), s); }),
                  row.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.output);
        char value[64];
        EXPECT_STREQ(quon_read_config(module.get(), nullptr, "packets_limit_per_flow", value,
                                      sizeof value),
                     row.packets_limit);
    }
}

TEST(RuleFiles, ConfigurationFileThatIncludesItself) {
    ModulePtr module = new_module();
    // A name of this process's own: another run of the tests may share the
    // temporary folder.
    std::string path = testing::TempDir() + "rule_files_self_XXXXXX";
    {
        const int fd = mkstemp(path.data());
        ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
        std::FILE *file = fdopen(fd, "w");
        ASSERT_NE(file, nullptr) << path << ": " << std::strerror(errno);
        std::fprintf(file, "packets_limit_per_flow,21\nfilename.config,%s\n", path.c_str());
        std::fclose(file);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_set_config(module.get(), nullptr, "filename.config", path.c_str()), -3);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("[QUON] Configuration files nested more than 3 deep: refused\n"),
              std::string::npos);
    EXPECT_NE(output.find("Error quon_set_config [NULL/filename.config/" + path + "]: -3\n"),
              std::string::npos);
    char value[64];
    EXPECT_STREQ(quon_read_config(module.get(), nullptr, "packets_limit_per_flow", value,
                                  sizeof value),
                 "21");
    // The module reads files again afterwards.
    EXPECT_EQ(module->config_file_depth, 0);
    std::remove(path.c_str());
}

// ---- list files ----

TEST(RuleFiles, AddressFiles) {
    const struct {
        const char *name;
        std::string text;
        int result;
        std::string output;
    } cases[] = {
        {"rows of both families", "# list\n203.0.113.0/24\n[2001:db8::]/32:443\n", 2, ""},
        {"bad lines", "203.0.113.0/24\n\nnot an address\n" + std::string(300, '1') + "\n10.0.0.1:x\n",
         -4,
         "[QUON] Failed to read file line #2, line too short/long\n[QUON] Failed to read file line "
         "#4, line too short/long\n"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        ModulePtr module = new_module();
        TempFile file(row.text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(quon_load_protocol_address_file(module.get(), file.path(), QUON_PROTO_HTTP),
                  row.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.output);
        uint32_t address = 0;
        inet_pton(AF_INET, "203.0.113.5", &address);
        EXPECT_EQ(quon_protocol_by_ipv4(module.get(), &address), QUON_PROTO_HTTP);
    }
    ModulePtr module = new_module();
    EXPECT_EQ(quon_load_protocol_address_stream(nullptr, stdin, 1), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_load_protocol_address_file(module.get(), "/nonexistent/list", 1), -1);
    testing::internal::GetCapturedStdout();
}

TEST(RuleFiles, AddressListDirectory) {
    // A folder of this process's own: another run of the tests may share
    // the temporary folder.
    std::string pattern = testing::TempDir() + "rule_files_lists_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
    const std::string folder = pattern;
    const auto write = [&](const std::string &name, const std::string &text) {
        const std::string path = folder + "/" + name;
        std::FILE *file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr) << path << ": " << std::strerror(errno);
        EXPECT_GE(std::fputs(text.c_str(), file), 0) << path;
        EXPECT_EQ(std::fclose(file), 0) << path;
    };
    write("7_http.list", "203.0.113.0/24\n");
    write("7.list", "198.51.100.0/24\n");
    write("abc_x.list", "198.51.100.0/24\n");
    write(".91_hidden.list", "198.51.100.0/24\n");
    write("91_tls.txt", "198.51.100.0/24\n");
    write("65000_far.list", "198.51.100.0/24\n");
    ModulePtr module = new_module();
    EXPECT_EQ(quon_load_ip_list_dir(module.get(), folder.c_str()), 1);
    uint32_t address = 0;
    inet_pton(AF_INET, "203.0.113.5", &address);
    EXPECT_EQ(quon_protocol_by_ipv4(module.get(), &address), QUON_PROTO_HTTP);
    inet_pton(AF_INET, "198.51.100.5", &address);
    EXPECT_EQ(quon_protocol_by_ipv4(module.get(), &address), 0);

    // A file with a bad line fails; the others still load.
    write("91_tls.list", "198.51.100.0/24\nbad\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_load_ip_list_dir(module.get(), folder.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to load '" + folder + "/91_tls.list'\n");
    EXPECT_EQ(quon_protocol_by_ipv4(module.get(), &address), QUON_PROTO_TLS);
    EXPECT_EQ(quon_load_ip_list_dir(module.get(), "/nonexistent/folder"), -1);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    EXPECT_FALSE(error) << "removing " << folder << ": " << error.message();
}

TEST(RuleFiles, RiskyDomains) {
    ModulePtr module = new_module();
    quon_module *m = module.get();
    const auto load = [&](const std::string &text) {
        return load_text(text, [&](std::FILE *s) { return quon_load_risky_domains_stream(m, s); });
    };
    EXPECT_EQ(load("Bad.Example\n# comment\nbad.example\n\nevil.test"), 3);
    ASSERT_NE(m->risky_domain_automaton, nullptr);
    EXPECT_EQ(m->risky_domain_automaton->match_callback, &quon_domain_match_filter);
    // Names differing in case only are one pattern.
    const auto stored = patterns_of(m->risky_domain_automaton);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.at("evil.test").number, 1u);
    // Compiled at the end of the first list: a second one adds nothing.
    EXPECT_EQ(load("other.test\n"), 0);
    EXPECT_EQ(patterns_of(m->risky_domain_automaton).size(), 2u);
}

TEST(RuleFiles, Ja4cList) {
    ModulePtr module = new_module();
    quon_module *m = module.get();
    TempFile file(ja4 + ",a comment\n" + ja4 + "\n# comment\nshort,x\n" + ja4 + "x\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_load_ja4c_list(m, file.path()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Not a JA4C: [short]\nNot a JA4C: [" + ja4 + "x]\n");
    EXPECT_TRUE(lookup(m->ja4c_map, ja4).present);
}

TEST(RuleFiles, CertificateSha1List) {
    ModulePtr module = new_module();
    quon_module *m = module.get();
    const std::string hash = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";
    std::string upper = hash;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string bare = std::string(40, 'b');
    TempFile file("word," + hash + ",rest\nword," + hash.substr(1) + ",\n" + bare + "\nword," +
                  hash + "\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(quon_load_cert_sha1_list(m, file.path()), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Not a SSL certificate sha1 hash: [" + hash.substr(1) + "]\n");
    EXPECT_TRUE(lookup(m->cert_sha1_map, upper).present);
    EXPECT_FALSE(lookup(m->cert_sha1_map, hash).present);
    EXPECT_TRUE(lookup(m->cert_sha1_map, std::string(40, 'B')).present);
}

TEST(RuleFiles, EveryLoaderRefusesAFinalizedModule) {
    ModulePtr module = finalized_module();
    ASSERT_NE(module, nullptr);
    quon_module *m = module.get();
    TempFile file("tcp:6100@Late\n");
    const std::string folder = testing::TempDir();
    std::FILE *stream = std::fopen(file.path(), "r");
    const std::vector<std::pair<const char *, std::function<int()>>> loaders = {
        {"protocols file", [&] { return quon_read_protocol_rules_file(m, file.path()); }},
        {"protocols stream", [&] { return quon_read_protocol_rules_stream(m, stream); }},
        {"configuration", [&] { return quon_load_config_file(m, stream); }},
        {"address file", [&] { return quon_load_protocol_address_file(m, file.path(), 7); }},
        {"address stream", [&] { return quon_load_protocol_address_stream(m, stream, 7); }},
        {"address directory", [&] { return quon_load_ip_list_dir(m, folder.c_str()); }},
        {"risky domains", [&] { return quon_load_risky_domains(m, file.path()); }},
        {"risky domain stream", [&] { return quon_load_risky_domains_stream(m, stream); }},
        {"ja4c", [&] { return quon_load_ja4c_list(m, file.path()); }},
        {"ja4c stream", [&] { return quon_load_ja4c_list_stream(m, stream); }},
        {"sha1", [&] { return quon_load_cert_sha1_list(m, file.path()); }},
        {"sha1 stream", [&] { return quon_load_cert_sha1_list_stream(m, stream); }},
    };
    const uint32_t count = m->protocol_count;
    for (const auto &[name, load] : loaders) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(load(), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("already finalized"),
                  std::string::npos);
    }
    testing::internal::CaptureStdout();
    apply_rule(m, "tcp:6101@Late");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m->protocol_count, count);
    std::fclose(stream);
}

} // namespace
