// Flow record, classification results, protocol pairs and stack helpers.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

namespace {

quon_protocol_stack stack_of(std::initializer_list<uint16_t> ids) {
    quon_protocol_stack stack{};
    for (uint16_t id : ids)
        stack.ids[stack.count++] = id;
    return stack;
}

TEST(Flow, PlainRecordStartsZeroed) {
    static_assert(std::is_trivial_v<quon_flow>);
    static_assert(std::is_standard_layout_v<quon_flow>);
    EXPECT_EQ(quon_flow_size(), sizeof(quon_flow));
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->state, uint32_t{QUON_FLOW_CLASSIFYING});
    EXPECT_EQ(quon_flow_app_protocol(flow), 0);
    EXPECT_EQ(quon_flow_master_protocol(flow), 0);
    EXPECT_EQ(quon_flow_category(flow), 0u);
    EXPECT_EQ(flow->protocol_stack.count, 0);
    quon_release_memory(flow);
}

TEST(Flow, AccessorsAndClear) {
    quon_flow flow{};
    flow.app_protocol = QUON_PROTO_GOOGLE;
    flow.master_protocol = QUON_PROTO_TLS;
    flow.confidence = 6;
    flow.category = 5;
    quon_classification out{};
    out.breed = 9;
    quon_flow_protocols(&flow, &out);
    EXPECT_EQ(out.master, QUON_PROTO_TLS);
    EXPECT_EQ(out.app, QUON_PROTO_GOOGLE);
    EXPECT_EQ(out.category, 5u);
    EXPECT_EQ(out.breed, 9u); // untouched
    quon_clear_flow_protocol(&flow);
    EXPECT_EQ(flow.app_protocol, 0);
    EXPECT_EQ(flow.master_protocol, 0);
    EXPECT_EQ(flow.confidence, 0u);
    EXPECT_EQ(flow.category, 5u);
    EXPECT_EQ(quon_flow_app_protocol(nullptr), 0);
}

TEST(Flow, ClassificationCopiesTheFlow) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    quon_flow flow{};
    flow.master_protocol = QUON_PROTO_TLS;
    flow.app_protocol = QUON_PROTO_GOOGLE;
    flow.protocol_stack = stack_of({QUON_PROTO_TLS, QUON_PROTO_GOOGLE});
    flow.guessed_protocol_by_ip = QUON_PROTO_GOOGLE;
    flow.category = 12;
    flow.breed = 3;
    flow.fpc = {QUON_PROTO_HTTP, 0};
    flow.fpc_confidence = 2;
    int marker = 0;
    flow.ip_category_data = &marker;
    flow.state = QUON_FLOW_CLASSIFIED;

    const quon_classification c = quon_build_classification(module, &flow);
    EXPECT_EQ(c.master, QUON_PROTO_TLS);
    EXPECT_EQ(c.app, QUON_PROTO_GOOGLE);
    EXPECT_EQ(c.stack.count, 2);
    EXPECT_EQ(c.stack.ids[0], QUON_PROTO_TLS);
    EXPECT_EQ(c.stack.ids[1], QUON_PROTO_GOOGLE);
    for (int i = 2; i < QUON_STACK_DEPTH; i++)
        EXPECT_EQ(c.stack.ids[i], 0) << i;
    EXPECT_EQ(c.protocol_by_ip, QUON_PROTO_GOOGLE);
    EXPECT_EQ(c.category, 12u);
    EXPECT_EQ(c.breed, 3u);
    EXPECT_EQ(c.fpc_master, QUON_PROTO_HTTP);
    EXPECT_EQ(c.fpc_app, 0);
    EXPECT_EQ(c.fpc_confidence, 2u);
    EXPECT_EQ(c.ip_category_data, &marker);
    EXPECT_EQ(c.state, uint32_t{QUON_FLOW_CLASSIFIED});

    // A count past the capacity never reads past the stack.
    flow.protocol_stack.count = 200;
    EXPECT_EQ(quon_build_classification(module, &flow).stack.count, QUON_STACK_DEPTH);
    quon_destroy_module(module);
}

TEST(Flow, ClassificationIsKnown) {
    quon_classification c{};
    EXPECT_FALSE(quon_classification_is_known(&c));
    c.category = 1;
    EXPECT_TRUE(quon_classification_is_known(&c));
    c = {};
    c.app = 5;
    EXPECT_TRUE(quon_classification_is_known(&c));
    c = {};
    c.master = 5;
    EXPECT_TRUE(quon_classification_is_known(&c));
    c = {};
    c.stack = stack_of({QUON_PROTO_TLS});
    EXPECT_FALSE(quon_classification_is_known(&c));
    EXPECT_FALSE(quon_classification_is_known(nullptr));
}

TEST(Flow, PairHelpers) {
    const uint32_t tls_google = quon_pack_pair(QUON_PROTO_TLS, QUON_PROTO_GOOGLE);
    EXPECT_EQ(tls_google, uint32_t{QUON_PROTO_GOOGLE} << 16 | QUON_PROTO_TLS);
    EXPECT_TRUE(quon_pair_contains(tls_google, QUON_PROTO_TLS));
    EXPECT_TRUE(quon_pair_contains(tls_google, QUON_PROTO_GOOGLE));
    EXPECT_FALSE(quon_pair_contains(tls_google, QUON_PROTO_HTTP));
    EXPECT_TRUE(quon_pair_is_unknown(0));
    EXPECT_FALSE(quon_pair_is_unknown(quon_pack_pair(0, 1)));

    struct match_case {
        uint32_t a, b;
        bool strict, expected;
    };
    const match_case matches[] = {
        {tls_google, tls_google, true, true},
        {tls_google, quon_pack_pair(QUON_PROTO_GOOGLE, QUON_PROTO_TLS), true, false},
        {tls_google, quon_pack_pair(QUON_PROTO_GOOGLE, QUON_PROTO_TLS), false, true},
        {tls_google, quon_pack_pair(0, QUON_PROTO_GOOGLE), false, true},
        {tls_google, quon_pack_pair(QUON_PROTO_TLS, 0), false, true},
        {tls_google, quon_pack_pair(QUON_PROTO_HTTP, 0), false, false},
        // Zero halves of b never match, even against zero halves of a.
        {quon_pack_pair(0, QUON_PROTO_GOOGLE), quon_pack_pair(0, 0), false, false},
        {quon_pack_pair(0, QUON_PROTO_GOOGLE), quon_pack_pair(QUON_PROTO_HTTP, 0), false, false},
    };
    for (const match_case &m : matches)
        EXPECT_EQ(quon_pair_matches(m.a, m.b, m.strict), m.expected)
            << std::hex << m.a << " " << m.b << " " << m.strict;

    EXPECT_EQ(quon_pair_master_or_app(tls_google), QUON_PROTO_TLS);
    EXPECT_EQ(quon_pair_master_or_app(quon_pack_pair(0, QUON_PROTO_GOOGLE)), QUON_PROTO_GOOGLE);
    EXPECT_EQ(quon_pair_app_or_master(tls_google), QUON_PROTO_GOOGLE);
    EXPECT_EQ(quon_pair_app_or_master(quon_pack_pair(QUON_PROTO_TLS, 0)), QUON_PROTO_TLS);

    struct text_case {
        uint32_t pair;
        const char *text;
    };
    const text_case texts[] = {
        {quon_pack_pair(7, 7), "7"},      {quon_pack_pair(0, 5), "5"},
        {quon_pack_pair(5, 0), "5"},      {quon_pack_pair(91, 126), "91.126"},
        {quon_pack_pair(0, 0), "0"},
    };
    char buffer[16];
    for (const text_case &t : texts)
        EXPECT_STREQ(quon_pair_ids_text(t.pair, buffer, sizeof(buffer)), t.text);
    char tiny[4];
    EXPECT_STREQ(quon_pair_ids_text(quon_pack_pair(91, 126), tiny, sizeof(tiny)), "91.");
}

TEST(Flow, StackHelpersOnWorkedCases) {
    struct stack_case {
        std::vector<uint16_t> ids;
        uint16_t lower, app;
        bool encrypted, tunnel;
    };
    const stack_case cases[] = {
        {{}, 0, 0, false, false},
        {{QUON_PROTO_TLS}, QUON_PROTO_TLS, QUON_PROTO_TLS, true, false},
        {{QUON_PROTO_HTTP}, QUON_PROTO_HTTP, QUON_PROTO_HTTP, false, true},
        {{QUON_PROTO_HTTP, QUON_PROTO_TLS}, QUON_PROTO_HTTP, QUON_PROTO_TLS, true, true},
        {{QUON_PROTO_DTLS, QUON_PROTO_SRTP}, QUON_PROTO_SRTP, QUON_PROTO_DTLS, true, false},
        {{QUON_PROTO_STUN, QUON_PROTO_SRTP}, QUON_PROTO_STUN, QUON_PROTO_SRTP, false, false},
        {{QUON_PROTO_HTTP, QUON_PROTO_TLS, QUON_PROTO_GOOGLE},
         QUON_PROTO_GOOGLE,
         QUON_PROTO_TLS,
         true,
         true},
        {{QUON_PROTO_TLS, QUON_PROTO_GOOGLE}, QUON_PROTO_GOOGLE, QUON_PROTO_TLS, true, false},
        {{QUON_PROTO_STUN, QUON_PROTO_RTP}, QUON_PROTO_RTP, QUON_PROTO_STUN, false, false},
        {{QUON_PROTO_RTP, QUON_PROTO_GOOGLE}, QUON_PROTO_GOOGLE, QUON_PROTO_RTP, false, false},
        {{QUON_PROTO_HTTP_PROXY, QUON_PROTO_QUIC, QUON_PROTO_GOOGLE},
         QUON_PROTO_GOOGLE,
         QUON_PROTO_QUIC,
         true,
         true},
        {{QUON_PROTO_GOOGLE, QUON_PROTO_STUN, QUON_PROTO_SRTP},
         QUON_PROTO_STUN,
         QUON_PROTO_SRTP,
         false,
         false},
    };
    for (const stack_case &c : cases) {
        quon_protocol_stack stack{};
        for (uint16_t id : c.ids)
            stack.ids[stack.count++] = id;
        std::string label;
        for (uint16_t id : c.ids)
            label += std::to_string(id) + " ";
        EXPECT_EQ(quon_stack_lower(&stack), c.lower) << label;
        EXPECT_EQ(quon_stack_app(&stack), c.app) << label;
        EXPECT_EQ(quon_stack_is_encrypted(&stack), c.encrypted) << label;
        EXPECT_EQ(quon_stack_is_tunnel(&stack), c.tunnel) << label;
    }
    EXPECT_EQ(quon_stack_lower(nullptr), 0);
    EXPECT_EQ(quon_stack_app(nullptr), 0);
    EXPECT_FALSE(quon_stack_contains(nullptr, 0));
    EXPECT_FALSE(quon_stack_is_encrypted(nullptr));
}

TEST(Flow, StackNeverGrowsPastItsCapacity) {
    quon_protocol_stack stack{};
    EXPECT_EQ(quon_stack_pop(&stack), 0);
    EXPECT_TRUE(quon_stack_push(&stack, QUON_PROTO_HTTP));
    EXPECT_TRUE(quon_stack_push(&stack, QUON_PROTO_HTTP)); // top already HTTP
    EXPECT_EQ(stack.count, 1);
    for (uint16_t id = 1; id < QUON_STACK_DEPTH; id++)
        EXPECT_TRUE(quon_stack_append(&stack, id));
    EXPECT_EQ(stack.count, QUON_STACK_DEPTH);
    EXPECT_FALSE(quon_stack_append(&stack, 99));
    EXPECT_FALSE(quon_stack_push(&stack, 99));
    EXPECT_EQ(stack.count, QUON_STACK_DEPTH);
    EXPECT_TRUE(quon_stack_contains(&stack, 7));
    EXPECT_FALSE(quon_stack_contains(&stack, 99));
    EXPECT_EQ(quon_stack_pop(&stack), QUON_STACK_DEPTH - 1);
    EXPECT_EQ(stack.count, QUON_STACK_DEPTH - 1);

    // A damaged count is treated as a full stack, never read past.
    stack.count = 60000;
    EXPECT_FALSE(quon_stack_append(&stack, 1));
    EXPECT_FALSE(quon_stack_contains(&stack, 99));
    quon_stack_reset(&stack);
    EXPECT_EQ(stack.count, 0);
    for (uint16_t id : stack.ids)
        EXPECT_EQ(id, 0);
    quon_stack_reset(nullptr);
}

TEST(Flow, TpktFrames) {
    struct tpkt_case {
        std::vector<uint8_t> payload;
        bool tcp;
        bool expected;
    };
    const tpkt_case cases[] = {
        {{3, 0, 0, 7, 2, 0xF0, 0x80}, true, true},
        {{3, 0, 0, 7, 2, 0xF0, 0x80}, false, false},      // not TCP
        {{3, 0, 0, 8, 2, 0xF0, 0x80}, true, false},       // length disagrees
        {{2, 0, 0, 7, 2, 0xF0, 0x80}, true, false},       // version
        {{3, 1, 0, 7, 2, 0xF0, 0x80}, true, false},       // reserved byte
        {{3, 0, 0, 4}, true, false},                      // header only
        {{3, 0, 0, 5, 0}, true, true},
    };
    const uint8_t tcp_header[20] = {};
    for (const tpkt_case &c : cases) {
        quon_packet_view view{};
        view.tcp_header = c.tcp ? tcp_header : nullptr;
        view.payload = c.payload.data();
        view.payload_length = static_cast<uint16_t>(c.payload.size());
        EXPECT_EQ(quon_is_tpkt_frame(&view), c.expected) << c.payload.size();
    }
    // A long frame: the length is big-endian.
    std::vector<uint8_t> big(0x0123, 0);
    big[0] = 3;
    big[2] = 0x01;
    big[3] = 0x23;
    quon_packet_view view{};
    view.tcp_header = tcp_header;
    view.payload = big.data();
    view.payload_length = static_cast<uint16_t>(big.size());
    EXPECT_TRUE(quon_is_tpkt_frame(&view));
    EXPECT_FALSE(quon_is_tpkt_frame(nullptr));
}

} // namespace
