// Configuration knobs: defaults, the listing, and set/read through the
// public interface for every value type.

#include "quon/core/config.h"
#include "quon/core/knobs.h"
#include "quon/core/module.h"
#include "quon/core/quon.h"

#include "support/alloc_failure.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// A module created for one test and destroyed with it.
struct module_holder {
    explicit module_holder(quon_global_context *context = nullptr)
        : module(quon_create_module(context)) {}
    ~module_holder() { quon_destroy_module(module); }
    module_holder(const module_holder &) = delete;
    module_holder &operator=(const module_holder &) = delete;
    quon_module *module;
};

std::string read_knob(quon_module *module, const char *protocol, const char *parameter) {
    char buffer[300];
    const char *text = quon_read_config(module, protocol, parameter, buffer, sizeof(buffer));
    return text ? std::string(text) : std::string("<none>");
}

bool bit(const quon_bitmask &mask, uint16_t index) {
    return quon_bitmask_test_bit(&mask, index) != 0;
}

std::string listing_of(quon_module *module) {
    FILE *stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(quon_print_config(module, stream), 0);
    std::rewind(stream);
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), stream)) > 0)
        text.append(chunk, got);
    std::fclose(stream);
    return text;
}

TEST(Knobs, TableHasEveryRowInOrder) {
    ASSERT_EQ(quon_knob_count(), 122u);
    const quon_knob *table = quon_knob_table();
    EXPECT_STREQ(table[0].parameter, "metadata.req.content_type");
    EXPECT_STREQ(table[69].parameter, "enable");
    EXPECT_STREQ(table[121].parameter, "lru.signal.scope");
    EXPECT_EQ(table[122].parameter, nullptr);
}

// The listing shows every knob with its default, type and range. The golden
// file was checked row by row against the knob table when it was written.
TEST(Knobs, ListingMatchesGolden) {
    module_holder holder;
    ASSERT_NE(holder.module, nullptr);
    std::ifstream golden(zolt_test::source_dir() + "/quon/core/knob_listing.txt");
    ASSERT_TRUE(golden.is_open());
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(listing_of(holder.module), expected.str());
}

TEST(Knobs, DefaultsOnABareRecord) {
    quon_config config{};
    ASSERT_EQ(quon_apply_config_defaults(&config, 40), 0);
    EXPECT_EQ(config.http_request_host, 1);
    EXPECT_EQ(config.tls_certificate_expire_days, 30);
    EXPECT_EQ(config.tls_ja4r_fingerprint, 0);
    EXPECT_EQ(config.dns_custom_port, -1);
    EXPECT_EQ(config.ookla_aggressiveness, 1);
    EXPECT_EQ(config.packets_limit_per_flow, 32);
    EXPECT_EQ(config.guess_on_giveup, 3);
    EXPECT_EQ(config.hostname_dns_check, 0);
    EXPECT_EQ(config.lru_size[QUON_LRU_BITTORRENT], 32768);
    EXPECT_EQ(config.lru_ttl[QUON_LRU_MSTEAMS], 60);
    EXPECT_EQ(config.lru_scope[QUON_LRU_SIGNAL], 0);
    EXPECT_STREQ(config.config_file_name, "");
    ASSERT_EQ(config.enable.bit_count, 40);
    ASSERT_EQ(config.risk.bit_count, 61);
    for (uint16_t id = 0; id < 40; id++) {
        EXPECT_TRUE(bit(config.enable, id)) << id;
        EXPECT_TRUE(bit(config.ip_list_load, id)) << id;
        EXPECT_FALSE(bit(config.log, id)) << id;
        EXPECT_FALSE(bit(config.monitoring, id)) << id;
    }
    for (uint16_t risk = 0; risk < 61; risk++) {
        EXPECT_TRUE(bit(config.risk, risk)) << risk;
        EXPECT_TRUE(bit(config.risk_info, risk)) << risk;
    }
    // Applying again replaces the masks instead of leaking them.
    ASSERT_EQ(quon_apply_config_defaults(&config, 20), 0);
    EXPECT_EQ(config.log.bit_count, 20);
    quon_release_config(&config);
    EXPECT_EQ(config.enable.words, nullptr);
    EXPECT_EQ(quon_apply_config_defaults(nullptr, 1), -1);
}

// Each of the six masks failing in turn gives -1, and what was allocated
// before it is released with the record (the leak checker watches).
TEST(Knobs, DefaultsReportAFailedMask) {
    for (uint64_t successes = 0; successes < 6; successes++) {
        quon_config config{};
        {
            auto failure = zolt_test::AllocationFailure::after(successes);
            EXPECT_EQ(quon_apply_config_defaults(&config, 40), -1) << successes;
        }
        quon_release_config(&config);
    }
    quon_config config{};
    {
        auto failure = zolt_test::AllocationFailure::after(6);
        EXPECT_EQ(quon_apply_config_defaults(&config, 40), 0);
    }
    quon_release_config(&config);
}

struct set_case {
    const char *protocol;
    const char *parameter;
    const char *value;
    int result;
    const char *read_back; // nullptr: not read
};

void run_cases(quon_module *module, const std::initializer_list<set_case> &cases) {
    for (const set_case &c : cases) {
        const std::string label = std::string(c.protocol ? c.protocol : "(null)") + " " +
                                  c.parameter + " = '" + c.value + "'";
        EXPECT_EQ(quon_set_config(module, c.protocol, c.parameter, c.value), c.result) << label;
        if (c.read_back) {
            const bool global = !c.protocol || std::string(c.protocol) == "NULL";
            EXPECT_EQ(read_knob(module, global ? nullptr : c.protocol, c.parameter), c.read_back)
                << label;
        }
    }
}

TEST(Knobs, BooleanTexts) {
    module_holder holder;
    ASSERT_NE(holder.module, nullptr);
    run_cases(holder.module, {
        {"http", "metadata.req.host", "0", 0, "0"},
        {"http", "metadata.req.host", "enable", 0, "1"},
        {"http", "metadata.req.host", "disable", 0, "0"},
        {"http", "metadata.req.host", "1", 0, "1"},
        // Refused texts leave the value as it was.
        {"http", "metadata.req.host", "Disable", -3, "1"},
        {"http", "metadata.req.host", "yes", -3, "1"},
        {"http", "metadata.req.host", "", -3, "1"},
        {"http", "metadata.req.host", "2", -3, "1"},
        {"http", "metadata.req.host", "01", -3, "1"},
        {nullptr, "flow.track_payload", "enable", 0, "1"},
        {"NULL", "flow.track_payload", "0", 0, "0"},
    });
}

TEST(Knobs, IntegerTextsAndRanges) {
    module_holder holder;
    ASSERT_NE(holder.module, nullptr);
    run_cases(holder.module, {
        {nullptr, "packets_limit_per_flow", "0", 0, "0"},
        {nullptr, "packets_limit_per_flow", "255", 0, "255"},
        {nullptr, "packets_limit_per_flow", "256", -3, "255"},
        {nullptr, "packets_limit_per_flow", "-1", -3, "255"},
        {nullptr, "packets_limit_per_flow", "0x20", 0, "32"},
        {nullptr, "packets_limit_per_flow", "0XfF", 0, "255"},
        {nullptr, "packets_limit_per_flow", "040", 0, "32"},
        {nullptr, "packets_limit_per_flow", "08", -3, "32"},
        {nullptr, "packets_limit_per_flow", "12abc", -3, "32"},
        {nullptr, "packets_limit_per_flow", "", -3, "32"},
        {nullptr, "packets_limit_per_flow", " 5", -3, "32"},
        {nullptr, "packets_limit_per_flow", "5 ", -3, "32"},
        {nullptr, "packets_limit_per_flow", "0x", -3, "32"},
        {nullptr, "packets_limit_per_flow", "99999999999999999999", -3, "32"},
        // A negative minimum, parsed like the value.
        {"dns", "custom_port", "-1", 0, "-1"},
        {"dns", "custom_port", "-2", -3, "-1"},
        {"dns", "custom_port", "65535", 0, "65535"},
        {"dns", "custom_port", "65536", -3, "65535"},
        // A hexadecimal maximum.
        {"tls", "dpi.heuristics", "7", 0, "7"},
        {"tls", "dpi.heuristics", "8", -3, "7"},
        {"tls", "dpi.heuristics", "0x00", 0, "0"},
        {nullptr, "dpi.address_cache_size", "16777215", 0, "16777215"},
        {nullptr, "dpi.address_cache_size", "16777216", -3, "16777215"},
        {nullptr, "log.level", "3", 0, "3"},
        {nullptr, "log.level", "4", -3, "3"},
    });
}

TEST(Knobs, LookupRules) {
    module_holder holder;
    ASSERT_NE(holder.module, nullptr);
    run_cases(holder.module, {
        {"http", "no.such.knob", "1", -2, nullptr},
        // Scoped knobs need their scope, written as in the table.
        {nullptr, "metadata.req.host", "1", -2, nullptr},
        {"HTTP", "metadata.req.host", "1", -2, nullptr},
        {"tls", "metadata.req.host", "1", -2, nullptr},
        // Global knobs are not reached through a protocol.
        {"http", "packets_limit_per_flow", "1", -2, nullptr},
        // The same parameter in two scopes reaches the right field.
        {"dns", "subclassification", "enable", 0, "1"},
        {"http", "subclassification", "disable", 0, "0"},
        {"dns", "subclassification", "1", 0, "1"},
    });
    EXPECT_EQ(holder.module->config.dns_subclassification, 1);
    EXPECT_EQ(holder.module->config.http_subclassification, 0);
    EXPECT_EQ(holder.module->config.tls_subclassification, 1);
    // Missing arguments.
    EXPECT_EQ(quon_set_config(nullptr, nullptr, "log.level", "1"), -1);
    EXPECT_EQ(quon_set_config(holder.module, nullptr, nullptr, "1"), -1);
    EXPECT_EQ(quon_set_config(holder.module, nullptr, "log.level", nullptr), -1);
    char buffer[8];
    EXPECT_EQ(quon_read_config(holder.module, nullptr, "log.level", buffer, 0), nullptr);
    EXPECT_EQ(quon_read_config(holder.module, nullptr, "no.such", buffer, sizeof(buffer)),
              nullptr);
    EXPECT_EQ(quon_read_config(nullptr, nullptr, "log.level", buffer, sizeof(buffer)), nullptr);
    // A read always ends the text within the buffer.
    ASSERT_EQ(quon_set_config(holder.module, nullptr, "dpi.address_cache_size", "123456"), 0);
    char small[4];
    ASSERT_NE(quon_read_config(holder.module, nullptr, "dpi.address_cache_size", small,
                               sizeof(small)),
              nullptr);
    EXPECT_STREQ(small, "123");
}

TEST(Knobs, ProtocolMasks) {
    module_holder holder;
    quon_module *module = holder.module;
    ASSERT_NE(module, nullptr);
    const uint16_t http = quon_protocol_id_by_name(module, "HTTP");
    const uint16_t tls = quon_protocol_id_by_name(module, "TLS");
    ASSERT_NE(http, 0);
    ASSERT_NE(tls, 0);
    const std::string http_id = std::to_string(http);
    const std::string past_last = std::to_string(module->internal_protocol_count);
    const std::string last = std::to_string(module->internal_protocol_count - 1);

    run_cases(module, {
        {"http", "enable", "0", 0, "0"},
        {"tls", "enable", "1", 0, "1"},
        {"TLS", "monitoring", "enable", 0, "1"},
        {http_id.c_str(), "log", "enable", 0, "1"},
        {last.c_str(), "log", "1", 0, "1"},
        {past_last.c_str(), "log", "1", -3, "<none>"},
        {"0", "enable", "1", -3, "<none>"},
        {"Unknown", "enable", "1", -3, "<none>"},
        {"no-such-protocol", "enable", "1", -3, "<none>"},
        {"7x", "enable", "1", -3, "<none>"},
        {"http", "enable", "2", -3, "0"},
        {"http", "ip_list.load", "disable", 0, "0"},
        // Reading "any" names no single protocol.
        {"any", "enable", "disable", 0, "<none>"},
    });
    EXPECT_FALSE(bit(module->config.monitoring, http));
    EXPECT_TRUE(bit(module->config.monitoring, tls));
    EXPECT_TRUE(bit(module->config.ip_list_load, tls));
    for (uint16_t id = 0; id < module->config.enable.bit_count; id++)
        ASSERT_FALSE(bit(module->config.enable, id)) << id;
    ASSERT_EQ(quon_set_config(module, "all", "enable", "1"), 0);
    ASSERT_EQ(quon_set_config(module, "$PROTO_NAME_OR_ID", "monitoring", "0"), 0);
    for (uint16_t id = 0; id < module->config.enable.bit_count; id++) {
        ASSERT_TRUE(bit(module->config.enable, id)) << id;
        ASSERT_FALSE(bit(module->config.monitoring, id)) << id;
    }
    EXPECT_EQ(read_knob(module, "http", "enable"), "1");
}

TEST(Knobs, RiskMasks) {
    module_holder holder;
    quon_module *module = holder.module;
    ASSERT_NE(module, nullptr);
    const quon_config &config = module->config;
    run_cases(module, {
        {nullptr, "flow_risk.url_possible_xss", "0", 0, nullptr},
        {nullptr, "flow_risk.QUON_TCP_ISSUES", "disable", 0, nullptr},
        {nullptr, "flow_risk.12.info", "0", 0, nullptr},
        {nullptr, "flow_risk.non_pqc_flow.info", "0", 0, nullptr},
        {"NULL", "flow_risk.60", "0", 0, nullptr},
        {nullptr, "flow_risk.61", "0", -3, nullptr},
        {nullptr, "flow_risk.0", "0", -3, nullptr},
        {nullptr, "flow_risk.no_risk", "0", -3, nullptr},
        {nullptr, "flow_risk.not_a_risk", "0", -3, nullptr},
        {nullptr, "flow_risk.URL_POSSIBLE_XSS", "0", -3, nullptr},
        {nullptr, "flow_risk.info", "0", -3, nullptr},
        {nullptr, "flow_risk.unsafe_protocol", "off", -3, nullptr},
        // ".load" parameters reach only their own rows.
        {nullptr, "flow_risk.tor.load", "0", -2, nullptr},
        {nullptr, "flow_risk.anonymous_subscriber.list.tor.load", "0", 0, "0"},
        {nullptr, "flow_risk_lists.load", "0", 0, "0"},
    });
    EXPECT_FALSE(bit(config.risk, 1));
    EXPECT_TRUE(bit(config.risk_info, 1));
    EXPECT_FALSE(bit(config.risk, 50));
    EXPECT_FALSE(bit(config.risk_info, 12));
    EXPECT_TRUE(bit(config.risk, 12));
    EXPECT_FALSE(bit(config.risk_info, 60));
    EXPECT_FALSE(bit(config.risk, 60));
    EXPECT_EQ(config.tor_exit_list_load, 0);
    EXPECT_EQ(config.risk_lists_load, 0);
    // A risk mask names no risk when read.
    EXPECT_EQ(read_knob(module, nullptr, "flow_risk.$FLOWRISK_NAME_OR_ID"), "<none>");
    EXPECT_EQ(read_knob(module, nullptr, "flow_risk.1"), "<none>");

    ASSERT_EQ(quon_set_config(module, nullptr, "flow_risk.all.info", "0"), 0);
    ASSERT_EQ(quon_set_config(module, nullptr, "flow_risk.any", "1"), 0);
    for (uint16_t risk = 0; risk < 61; risk++) {
        ASSERT_TRUE(bit(config.risk, risk)) << risk;
        ASSERT_FALSE(bit(config.risk_info, risk)) << risk;
    }
}

TEST(Knobs, RiskNamesAndIds) {
    struct name_case {
        const char *text;
        uint32_t id;
    };
    const name_case cases[] = {
        {"1", 1},          {"60", 60},           {"61", 0},
        {"0", 0},          {"007", 7},           {"1a", 0},
        {"", 0},           {"-1", 0},            {"url_possible_xss", 1},
        {"QUON_URL_POSSIBLE_XSS", 1},            {"Url_possible_xss", 0},
        {"tcp_issues", 50}, {"non_pqc_flow", 60}, {"non_pqc", 58},
        {"no_risk", 0},    {"QUON_NO_RISK", 0},  {"QUON_", 0},
        {"url_possible_xss_", 0},
    };
    for (const name_case &c : cases)
        EXPECT_EQ(quon_risk_id_by_name(c.text), c.id) << c.text;
    EXPECT_EQ(quon_risk_id_by_name(nullptr), 0u);
}

TEST(Knobs, RiskTableRows) {
    const quon_risk_info *xss = quon_get_risk_info(QUON_URL_POSSIBLE_XSS);
    EXPECT_EQ(xss->risk, 1u);
    EXPECT_EQ(xss->severity, uint32_t{QUON_SEVERITY_SEVERE});
    EXPECT_EQ(xss->client_share, 90u);
    const quon_risk_info *expired = quon_get_risk_info(QUON_TLS_CERTIFICATE_EXPIRED);
    EXPECT_EQ(expired->severity, uint32_t{QUON_SEVERITY_HIGH});
    EXPECT_EQ(expired->client_share, 10u);
    EXPECT_EQ(quon_get_risk_info(QUON_NON_PQC_FLOW)->severity, uint32_t{QUON_SEVERITY_MEDIUM});
    for (uint32_t past : {61u, 62u, 1000u}) {
        const quon_risk_info *end = quon_get_risk_info(past);
        EXPECT_EQ(end->risk, 61u);
        EXPECT_EQ(end->severity, uint32_t{QUON_SEVERITY_LOW});
        EXPECT_EQ(end->client_share, 50u);
    }
}

TEST(Knobs, FileNameKnob) {
    module_holder holder;
    quon_module *module = holder.module;
    ASSERT_NE(module, nullptr);
    const std::string path = zolt_test::binary_dir() + "/knobs_test.conf";
    {
        std::ofstream file(path);
        file << "packets_limit_per_flow,12\n";
    }
    EXPECT_EQ(quon_set_config(module, nullptr, "filename.config", path.c_str()), 0);
    EXPECT_EQ(read_knob(module, nullptr, "filename.config"), path);
    EXPECT_EQ(quon_set_config(module, nullptr, "filename.config",
                              (path + ".missing").c_str()),
              -3);
    EXPECT_EQ(read_knob(module, nullptr, "filename.config"), path);
    // A name that the field cannot hold whole is refused, not cut.
    const std::string long_name = "/" + std::string(300, 'x');
    EXPECT_EQ(quon_set_config(module, nullptr, "filename.config", long_name.c_str()), -3);
    EXPECT_EQ(read_knob(module, nullptr, "filename.config"), path);
    EXPECT_EQ(quon_set_config(module, nullptr, "filename.config", ""), 0);
    EXPECT_EQ(read_knob(module, nullptr, "filename.config"), "");
    std::remove(path.c_str());
}

TEST(Knobs, SharedCacheScopeNeedsGlobalContext) {
    {
        module_holder holder;
        ASSERT_NE(holder.module, nullptr);
        run_cases(holder.module, {
            {nullptr, "lru.stun.scope", "1", -5, "0"},
            {nullptr, "lru.stun.scope", "0", 0, "0"},
            {nullptr, "lru.signal.scope", "1", -5, "0"},
            {nullptr, "lru.signal.scope", "2", -3, "0"},
        });
        EXPECT_EQ(holder.module->config.lru_scope[QUON_LRU_STUN], 0);
    }
    quon_global_context *context = quon_create_global_context();
    ASSERT_NE(context, nullptr);
    {
        module_holder holder(context);
        ASSERT_NE(holder.module, nullptr);
        run_cases(holder.module, {
            {nullptr, "lru.stun.scope", "1", 0, "1"},
            {nullptr, "lru.signal.scope", "1", 0, "1"},
        });
        EXPECT_EQ(holder.module->config.lru_scope[QUON_LRU_STUN], 1);
    }
    quon_destroy_global_context(context);
}

TEST(Knobs, SetByNumber) {
    module_holder holder;
    ASSERT_NE(holder.module, nullptr);
    EXPECT_EQ(quon_set_config_number(holder.module, nullptr, "packets_limit_per_flow", 200), 0);
    EXPECT_EQ(read_knob(holder.module, nullptr, "packets_limit_per_flow"), "200");
    EXPECT_EQ(quon_set_config_number(holder.module, nullptr, "packets_limit_per_flow", 256), -3);
    EXPECT_EQ(quon_set_config_number(holder.module, nullptr, "packets_limit_per_flow",
                                     UINT64_MAX),
              -3);
    EXPECT_EQ(quon_set_config_number(holder.module, "http", "enable", 0), 0);
    EXPECT_EQ(read_knob(holder.module, "http", "enable"), "0");
}

TEST(Knobs, NothingChangesAfterFinalization) {
    module_holder holder;
    quon_module *module = holder.module;
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(quon_finalize_initialization(module), 0);
    EXPECT_EQ(quon_set_config(module, nullptr, "packets_limit_per_flow", "1"), -4);
    EXPECT_EQ(quon_set_config(module, "http", "enable", "0"), -4);
    EXPECT_EQ(quon_set_config(module, nullptr, "no.such.knob", "0"), -4);
    EXPECT_EQ(quon_set_config_number(module, nullptr, "log.level", 1), -4);
    EXPECT_EQ(read_knob(module, nullptr, "packets_limit_per_flow"), "32");
    EXPECT_EQ(read_knob(module, "http", "enable"), "1");
    EXPECT_EQ(read_knob(module, nullptr, "log.level"), "0");
}

} // namespace
