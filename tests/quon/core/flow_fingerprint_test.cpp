// The flow fingerprint of hand-filled flows. Until the TLS dissector keeps
// its fingerprints the client and server parts read as missing.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/protocol_ids.h"
#include "quon/core/quon.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <string>

namespace {

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
struct FlowDeleter {
    void operator()(quon_flow *flow) const { quon_dispose_flow(flow); }
};
using Module = std::unique_ptr<quon_module, ModuleDeleter>;
using Flow = std::unique_ptr<quon_flow, FlowDeleter>;

Flow tcp_flow(const char *tcp_fingerprint, uint16_t protocol) {
    Flow flow(static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size())));
    flow->l4_protocol = IPPROTO_TCP;
    if (tcp_fingerprint)
        flow->l4.tcp.tcp_fingerprint = quon_duplicate_string(tcp_fingerprint);
    flow->protocol_stack.ids[0] = protocol;
    flow->protocol_stack.count = 1;
    return flow;
}

// Expected digests from Python:
//   hashlib.sha256(b"...").hexdigest()[:32]
TEST(FlowFingerprint, DigestOfTheJoinedParts) {
    Module module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    Flow flow = tcp_flow("2_64_64240_789c1d1f", QUON_PROTO_TLS);
    // "2_64_64240_789c1d1f-no_app_fp_cli-no_app_fp_srv"
    const char *fingerprint = quon_compute_flow_fingerprint(module.get(), flow.get());
    ASSERT_NE(fingerprint, nullptr);
    EXPECT_STREQ(fingerprint, "ee2e291a77d63532ea88ba6d9696774c");
    EXPECT_EQ(fingerprint, flow->flow_fingerprint);
    // Made once.
    EXPECT_EQ(quon_compute_flow_fingerprint(module.get(), flow.get()), nullptr);
    EXPECT_STREQ(flow->flow_fingerprint, "ee2e291a77d63532ea88ba6d9696774c");

    // Ignoring the TCP part: "no_l4_fp-no_app_fp_cli-no_app_fp_srv".
    ASSERT_EQ(quon_set_config(module.get(), nullptr, "metadata.quon_fingerprint_ignore_tcp_fp",
                              "enable"),
              0);
    flow = tcp_flow("2_64_64240_789c1d1f", QUON_PROTO_TLS);
    ASSERT_NE(quon_compute_flow_fingerprint(module.get(), flow.get()), nullptr);
    EXPECT_STREQ(flow->flow_fingerprint, "d9b1e7338e475c535e75d9f1f452155e");
}

TEST(FlowFingerprint, NoneWithoutEncryptionOrParts) {
    Module module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    // Neither a TCP nor a client fingerprint.
    Flow flow = tcp_flow(nullptr, QUON_PROTO_TLS);
    EXPECT_EQ(quon_compute_flow_fingerprint(module.get(), flow.get()), nullptr);
    EXPECT_EQ(flow->flow_fingerprint, nullptr);
    // Not encrypted.
    flow = tcp_flow("2_64_64240_789c1d1f", QUON_PROTO_HTTP);
    EXPECT_EQ(quon_compute_flow_fingerprint(module.get(), flow.get()), nullptr);
    // Turned off.
    ASSERT_EQ(quon_set_config(module.get(), nullptr, "metadata.quon_fingerprint", "disable"), 0);
    flow = tcp_flow("2_64_64240_789c1d1f", QUON_PROTO_TLS);
    EXPECT_EQ(quon_compute_flow_fingerprint(module.get(), flow.get()), nullptr);
    EXPECT_EQ(quon_compute_flow_fingerprint(nullptr, flow.get()), nullptr);
}

TEST(FlowFingerprint, ConfirmKeepsTheRuleProtocolWithoutBlocks) {
    Module module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    Flow flow = tcp_flow(nullptr, QUON_PROTO_TLS);
    EXPECT_EQ(quon_confirm_fingerprint_protocol(module.get(), flow.get(), nullptr, 321), 321);
}

} // namespace
