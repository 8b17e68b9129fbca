// Flow release, the host-name and user-agent setters and module user data.
// The sanitizers check that every allocation is freed exactly once.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/plugin.h"
#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

quon_flow *new_flow() {
    return static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
}

char *text(const char *value) { return quon_duplicate_string(value); }

uint8_t *bytes(size_t length) { return static_cast<uint8_t *>(quon_allocate_zeroed(1, length)); }

quon_reassembly *reassembly() {
    auto *record = static_cast<quon_reassembly *>(quon_allocate_zeroed(1, sizeof(quon_reassembly)));
    record->by_direction[0].data = bytes(16);
    record->by_direction[1].data = bytes(16);
    return record;
}

quon_dcerpc_reassembly *dcerpc_reassembly() {
    auto *record = static_cast<quon_dcerpc_reassembly *>(
        quon_allocate_zeroed(1, sizeof(quon_dcerpc_reassembly)));
    record->by_direction[0].buffer = bytes(16);
    record->by_direction[1].buffer = bytes(16);
    return record;
}

// A flow that holds something in every place the release knows of.
void fill_common(quon_flow *flow) {
    flow->risk_notes[0] = {QUON_TLS_MISSING_SNI, text("no SNI")};
    flow->risk_notes[1] = {QUON_POSSIBLE_EXPLOIT, text("Shellscript found")};
    flow->risk_note_count = 2;
    flow->dcerpc_reassembly = dcerpc_reassembly();
    flow->dns_tcp_reassembly = reassembly();
    flow->payload_track = bytes(32);
    flow->payload_track_length = 32;
    flow->host_name = text("example.org");
    flow->tls_reassembly[0].data = bytes(64);
    flow->tls_reassembly[1].data = bytes(64);
    flow->tls_heuristic = bytes(48);
}

void fill_rest(quon_flow *flow) {
    flow->flow_fingerprint = text("fp");
    flow->server_fingerprint = text("sfp");
    flow->http.url = text("example.org/");
    flow->http.user_agent = text("curl/8");
    flow->http.server = text("nginx");
    flow->http.user = text("alice");
    flow->kerberos_buffer = bytes(8);
    flow->packet_scratch = bytes(24);
    flow->packet_scratch_size = 24;
}

void expect_common_released(const quon_flow *flow) {
    EXPECT_EQ(flow->risk_note_count, 0);
    EXPECT_EQ(flow->risk_notes[0].text, nullptr);
    EXPECT_EQ(flow->dcerpc_reassembly, nullptr);
    EXPECT_EQ(flow->dns_tcp_reassembly, nullptr);
    EXPECT_EQ(flow->payload_track, nullptr);
    EXPECT_EQ(flow->payload_track_length, 0);
    EXPECT_EQ(flow->host_name, nullptr);
    EXPECT_EQ(flow->tls_reassembly[0].data, nullptr);
    EXPECT_EQ(flow->tls_heuristic, nullptr);
}

TEST(FlowRelease, TcpFlowReleasesEverythingOnceAndLeavesUdpStateAlone) {
    quon_flow *flow = new_flow();
    flow->l4_protocol = 6;
    // The TCP tracker's times lie where a UDP flow keeps its QUIC buffers:
    // reading them as pointers would free garbage.
    flow->l4.tcp.syn_time_ms = 0x1234;
    flow->l4.tcp.synack_time_ms = 0x5678;
    flow->l4.tcp.tcp_fingerprint = text("2_64_65535");
    flow->l4.tcp.tcp_fingerprint_raw = text("020405b4");
    flow->l4.tcp.tls_blocks = static_cast<quon_tls_block *>(quon_allocate_zeroed(5, sizeof(quon_tls_block)));
    flow->l4.tcp.ftp_credentials = static_cast<quon_mail_credentials *>(
        quon_allocate_zeroed(1, sizeof(quon_mail_credentials)));
    fill_common(flow);
    fill_rest(flow);
    ASSERT_NE(quon_claim_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS), nullptr);
    flow->protocol_data.tls->server_names = text("example.org");
    flow->protocol_data.tls->negotiated_alpn = text("h2");
    flow->protocol_data.tls->client_hello_data = bytes(100);

    quon_release_flow_data(flow);
    expect_common_released(flow);
    EXPECT_EQ(flow->l4.tcp.tcp_fingerprint, nullptr);
    EXPECT_EQ(flow->l4.tcp.tls_blocks, nullptr);
    EXPECT_EQ(flow->l4.tcp.syn_time_ms, 0x1234u);
    EXPECT_EQ(flow->http.user_agent, nullptr);
    EXPECT_EQ(flow->packet_scratch, nullptr);
    EXPECT_EQ(flow->packet_scratch_size, 0u);
    EXPECT_EQ(flow->protocol_data.block, nullptr);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NONE);
    EXPECT_EQ(flow->l4.tcp.ftp_credentials, nullptr);

    quon_release_flow_data(flow); // nothing left: no double free
    quon_dispose_flow(flow);
}

TEST(FlowRelease, UdpFlowReleasesQuicBuffersAndLeavesTcpStateAlone) {
    quon_flow *flow = new_flow();
    flow->l4_protocol = 17;
    flow->l4.udp.quic_crypto_buffer = bytes(4096);
    flow->l4.udp.quic_crypto_received = bytes(512);
    // A UDP flow's bytes where TCP keeps its fingerprint texts.
    std::memset(reinterpret_cast<uint8_t *>(&flow->l4) + sizeof(quon_udp_state), 0xAB,
                sizeof(flow->l4) - sizeof(quon_udp_state));
    fill_common(flow);
    quon_dispose_flow(flow);
}

TEST(FlowRelease, ProtocolDataFollowsTheTag) {
    // SIP with master 0: its texts go; union bytes without a tag are not
    // taken for pointers.
    quon_flow *sip = new_flow();
    sip->app_protocol = QUON_PROTO_SIP;
    sip->protocol_data_kind = QUON_PROTOCOL_DATA_SIP;
    sip->protocol_data.sip.from = text("<sip:alice@example.org>");
    sip->protocol_data.sip.to = text("<sip:bob@example.org>");
    quon_release_flow_data(sip);
    EXPECT_EQ(sip->protocol_data.sip.from, nullptr);
    EXPECT_EQ(sip->protocol_data.sip.to, nullptr);
    quon_dispose_flow(sip);

    quon_flow *untagged = new_flow();
    untagged->app_protocol = QUON_PROTO_TLS; // but nothing stored in the union
    std::memset(&untagged->protocol_data, 0xCD, sizeof(untagged->protocol_data));
    quon_dispose_flow(untagged);
}

// A large record is claimed once: a zero block while the union is free,
// the same block for its own kind, nothing for another kind; the release
// frees it (a leak or a second free shows under ASan).
TEST(FlowRelease, LargeRecordsLiveInOneBlockClaimedByTheirKind) {
    quon_flow *flow = new_flow();
    auto *slp = quon_claim_protocol_record<quon_slp_metadata>(flow, QUON_PROTOCOL_DATA_SLP);
    ASSERT_NE(slp, nullptr);
    EXPECT_EQ(slp->url_count, 0);
    slp->url_count = 2;
    EXPECT_EQ(quon_claim_protocol_record<quon_slp_metadata>(flow, QUON_PROTOCOL_DATA_SLP), slp);
    EXPECT_EQ(quon_claim_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS), nullptr);
    EXPECT_EQ(quon_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS), nullptr);
    EXPECT_EQ(quon_protocol_record<quon_slp_metadata>(flow, QUON_PROTOCOL_DATA_SLP)->url_count, 2);
    EXPECT_EQ(quon_claim_stun_record(flow), quon_claim_stun_record(flow));
    quon_release_flow_data(flow);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NONE);
    EXPECT_EQ(flow->stun, nullptr);
    EXPECT_EQ(quon_stun_record(flow).mapped_address_count, 0);
    quon_dispose_flow(flow);
}

// A host reuses records: released, then cleared whole, a record serves the
// next flow as a fresh one would, and its blocks are new zero ones. A
// record that never held anything comes out of the release still all zero.
TEST(FlowRelease, ClearedRecordServesTheNextFlow) {
    quon_flow *flow = new_flow();
    const std::string zero(quon_flow_size(), '\0');
    quon_release_flow_data(flow);
    EXPECT_EQ(std::memcmp(flow, zero.data(), zero.size()), 0);

    for (int use = 0; use < 2; use++) {
        SCOPED_TRACE(use);
        flow->l4_protocol = 6;
        auto *slp = quon_claim_protocol_record<quon_slp_metadata>(flow, QUON_PROTOCOL_DATA_SLP);
        ASSERT_NE(slp, nullptr);
        EXPECT_EQ(slp->url_count, 0); // never the last flow's block or bytes
        slp->url_count = 3;
        quon_stun_metadata *stun = quon_claim_stun_record(flow);
        ASSERT_NE(stun, nullptr);
        EXPECT_EQ(stun->mapped_address_count, 0);
        stun->mapped_address_count = 1;
        flow->l4.tcp.ftp_credentials = static_cast<quon_mail_credentials *>(
            quon_allocate_zeroed(1, sizeof(quon_mail_credentials)));
        quon_release_flow_data(flow);
        EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NONE);
        EXPECT_EQ(flow->stun, nullptr);
        EXPECT_EQ(flow->l4.tcp.ftp_credentials, nullptr);
        std::memset(static_cast<void *>(flow), 0, quon_flow_size());
    }
    quon_dispose_flow(flow);
}

TEST(FlowRelease, FreeFlowReleasesTheCommonPart) {
    quon_flow *flow = new_flow();
    fill_common(flow);
    quon_free_flow(flow);
    quon_release_flow_common(nullptr);
    quon_release_flow_data(nullptr);
    quon_release_flow(nullptr);
    quon_dispose_flow(nullptr);
    quon_free_flow(nullptr);
}

// A plug-in's per-flow data goes back through its descriptor's hook, once.
int plugin_frees = 0;
void free_plugin_data(void *data) {
    plugin_frees++;
    quon_release_memory(data);
}

TEST(FlowRelease, PluginDataGoesToThePluginsFreeHook) {
    quon_plugin_descriptor plugin{};
    plugin.api_version = QUON_API_VERSION;
    plugin.flow_free_hook = free_plugin_data;
    plugin_frees = 0;

    quon_flow *holding = new_flow();
    holding->plugin = &plugin;
    holding->plugin_data = bytes(12);
    quon_release_flow_data(holding);
    EXPECT_EQ(plugin_frees, 1);
    EXPECT_EQ(holding->plugin_data, nullptr);
    quon_release_flow_data(holding); // released once
    EXPECT_EQ(plugin_frees, 1);
    quon_dispose_flow(holding);

    quon_flow *empty = new_flow(); // the plug-in stored nothing on this flow
    empty->plugin = &plugin;
    quon_dispose_flow(empty);
    EXPECT_EQ(plugin_frees, 1);

    // Without a hook the data stays the host's.
    quon_plugin_descriptor hookless{};
    uint8_t host_owned[4] = {};
    quon_flow *kept = new_flow();
    kept->plugin = &hookless;
    kept->plugin_data = host_owned;
    quon_release_flow_data(kept);
    EXPECT_EQ(kept->plugin_data, host_owned);
    quon_dispose_flow(kept);
}

quon_flow *hooked_flow = nullptr;
bool host_name_gone_at_hook = false;
void record_flow_free(void *pointer) {
    auto *flow = static_cast<quon_flow *>(pointer);
    hooked_flow = flow;
    host_name_gone_at_hook = flow->host_name == nullptr;
    std::free(pointer);
}
void *plain_malloc(size_t size) { return std::malloc(size); }

TEST(FlowRelease, ReleaseFlowHandsTheRecordToTheFlowHook) {
    // The flow pair stays installed for the rest of the program; it frees
    // like the default does.
    quon_install_allocators(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, plain_malloc,
                            record_flow_free);
    auto *flow = static_cast<quon_flow *>(quon_allocate_flow(quon_flow_size()));
    std::memset(flow, 0, quon_flow_size());
    flow->host_name = text("example.org");
    quon_release_flow(flow);
    EXPECT_EQ(hooked_flow, flow);
    EXPECT_TRUE(host_name_gone_at_hook);
}

// ---- host name -----------------------------------------------------------

struct HostCase {
    const char *name;
    std::string input;
    int flags;
    const char *stored;
};

class HostName : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostName, IsNormalised) {
    const HostCase &c = GetParam();
    quon_flow *flow = new_flow();
    const char *result = quon_set_flow_host_name(flow, c.input.data(), c.input.size(), c.flags);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, flow->host_name);
    EXPECT_STREQ(result, c.stored);
    quon_dispose_flow(flow);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostName,
    ::testing::Values(HostCase{"AllFlags", "WWW.Example.COM:443", 15, "www.example.com"},
                      HostCase{"BracketedV6Port", "[2001:db8::1]:8080", 8, "[2001:db8::1]"},
                      HostCase{"PlainV6StaysWhole", "2001:db8::1", 8, "2001:db8::1"},
                      HostCase{"PortOutOfRange", "example.com:99999", 8, "example.com:99999"},
                      HostCase{"BareColon", "example.com:", 8, "example.com"},
                      HostCase{"NotAPort", "example.com:http", 8, "example.com:http"},
                      HostCase{"SignedPort", "example.com:+80", 8, "example.com"},
                      HostCase{"TabAndHighByte", std::string("a\tb\xC3") + "c", 2, "a b?c"},
                      HostCase{"AsGiven", " Mixed Case ", 0, " Mixed Case "},
                      HostCase{"TrimOnly", "name   ", 4, "name"},
                      HostCase{"EndsAtNul", std::string("Name\0tail", 9), 1, "name"},
                      HostCase{"PortThenBlanks", "host:80", 12, "host"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(HostNameSetter, EmptyInputKeepsTheOldName) {
    quon_flow *flow = new_flow();
    ASSERT_NE(quon_set_flow_host_name(flow, "first", 5, 7), nullptr);
    EXPECT_EQ(quon_set_flow_host_name(flow, nullptr, 5, 7), nullptr);
    EXPECT_EQ(quon_set_flow_host_name(flow, "second", 0, 7), nullptr);
    EXPECT_STREQ(flow->host_name, "first");
    // A new name replaces the old one (the old copy is freed).
    EXPECT_STREQ(quon_set_flow_host_name(flow, "second", 6, 0), "second");
    quon_dispose_flow(flow);
}

TEST(UserAgentSetter, KeepsTheFirst) {
    quon_flow *flow = new_flow();
    EXPECT_EQ(quon_set_flow_user_agent(flow, "curl/8.5", 0), nullptr);
    const char *first = quon_set_flow_user_agent(flow, "curl/8.5.0 extra", 10);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "curl/8.5.0");
    EXPECT_EQ(quon_set_flow_user_agent(flow, "Wget/1.21", 9), nullptr);
    EXPECT_STREQ(flow->http.user_agent, "curl/8.5.0");
    quon_dispose_flow(flow);
}

TEST(UserData, SecondAttachWarnsAndReplaces) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(quon_fetch_user_data(module), nullptr);
    int first = 1, second = 2;
    testing::internal::CaptureStdout();
    quon_attach_user_data(module, &first);
    quon_attach_user_data(module, &second);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "User data is already set. Overwriting.");
    EXPECT_EQ(quon_fetch_user_data(module), &second);
    EXPECT_EQ(quon_fetch_user_data(nullptr), nullptr);
    quon_attach_user_data(nullptr, &first);
    quon_destroy_module(module);
}

} // namespace
