// Flow record accessors, classification results, protocol pairs and the
// protocol stack helpers.

#include "quon/core/flow.h"

#include "quon/core/module.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint16_t encrypted_ids[] = {QUON_PROTO_POPS,  QUON_PROTO_SMTPS, QUON_PROTO_DTLS,
                                      QUON_PROTO_IMAPS, QUON_PROTO_TLS,   QUON_PROTO_QUIC,
                                      QUON_PROTO_FTPS};
constexpr uint16_t tunnel_ids[] = {QUON_PROTO_HTTP, QUON_PROTO_HTTP_CONNECT, QUON_PROTO_HTTP_PROXY};

uint16_t master_of(uint32_t pair) { return static_cast<uint16_t>(pair & 0xFFFF); }
uint16_t app_of(uint32_t pair) { return static_cast<uint16_t>(pair >> 16); }

// Entries in use; a count past the capacity reads as a full stack.
uint16_t depth(const quon_protocol_stack *stack) {
    return stack->count > QUON_STACK_DEPTH ? QUON_STACK_DEPTH : stack->count;
}

template <size_t N> bool is_one_of(uint16_t id, const uint16_t (&ids)[N]) {
    for (uint16_t candidate : ids)
        if (candidate == id)
            return true;
    return false;
}

template <size_t N> bool stack_has_any(const quon_protocol_stack *stack, const uint16_t (&ids)[N]) {
    if (!stack)
        return false;
    for (uint16_t i = 0; i < depth(stack); i++)
        if (is_one_of(stack->ids[i], ids))
            return true;
    return false;
}

} // namespace

bool quon_stack_append(quon_protocol_stack *stack, uint16_t id) {
    if (!stack || stack->count >= QUON_STACK_DEPTH)
        return false;
    stack->ids[stack->count++] = id;
    return true;
}

bool quon_stack_push(quon_protocol_stack *stack, uint16_t id) {
    if (!stack)
        return false;
    const uint16_t used = depth(stack);
    if (used > 0 && stack->ids[used - 1] == id)
        return true;
    return quon_stack_append(stack, id);
}

uint16_t quon_stack_pop(quon_protocol_stack *stack) {
    if (!stack || stack->count == 0)
        return 0;
    const uint16_t top = depth(stack) - 1;
    const uint16_t id = stack->ids[top];
    stack->ids[top] = 0;
    stack->count = top;
    return id;
}

bool quon_is_tpkt_frame(const quon_packet_view *packet) {
    if (!packet || !packet->tcp_header || !packet->payload || packet->payload_length <= 4)
        return false;
    const uint8_t *payload = packet->payload;
    const uint16_t frame_length = static_cast<uint16_t>(payload[2] << 8 | payload[3]);
    return payload[0] == 3 && payload[1] == 0 && frame_length == packet->payload_length;
}

extern "C" {

size_t quon_flow_size(void) { return sizeof(quon_flow); }

void quon_clear_flow_protocol(quon_flow *flow) {
    if (!flow)
        return;
    flow->app_protocol = 0;
    flow->master_protocol = 0;
    flow->confidence = 0;
}

uint16_t quon_flow_master_protocol(const quon_flow *flow) {
    return flow ? flow->master_protocol : 0;
}

uint16_t quon_flow_app_protocol(const quon_flow *flow) { return flow ? flow->app_protocol : 0; }

uint32_t quon_flow_category(const quon_flow *flow) { return flow ? flow->category : 0; }

void quon_flow_protocols(const quon_flow *flow, quon_classification *out) {
    if (!flow || !out)
        return;
    out->master = flow->master_protocol;
    out->app = flow->app_protocol;
    out->category = flow->category;
}

quon_classification quon_build_classification(quon_module *module, const quon_flow *flow) {
    quon_classification result{};
    if (!flow)
        return result;
    auto external = [module](uint16_t id) { return quon_external_protocol_id(module, id); };
    result.master = external(flow->master_protocol);
    result.app = external(flow->app_protocol);
    const uint16_t used = depth(&flow->protocol_stack);
    for (uint16_t i = 0; i < used; i++)
        result.stack.ids[i] = external(flow->protocol_stack.ids[i]);
    result.stack.count = used;
    result.protocol_by_ip = external(flow->guessed_protocol_by_ip);
    result.category = flow->category;
    result.breed = flow->breed;
    result.fpc_master = external(flow->fpc.master);
    result.fpc_app = external(flow->fpc.app);
    result.fpc_confidence = flow->fpc_confidence;
    result.ip_category_data = flow->ip_category_data;
    result.state = flow->state;
    return result;
}

bool quon_classification_is_known(const quon_classification *classification) {
    return classification && (classification->master != 0 || classification->app != 0 ||
                              classification->category != 0);
}

bool quon_pair_contains(uint32_t pair, uint16_t id) {
    return master_of(pair) == id || app_of(pair) == id;
}

bool quon_pair_is_unknown(uint32_t pair) { return pair == 0; }

bool quon_pair_matches(uint32_t a, uint32_t b, bool strict) {
    if (strict)
        return a == b;
    if (master_of(b) != 0 && quon_pair_contains(a, master_of(b)))
        return true;
    return app_of(b) != 0 && quon_pair_contains(a, app_of(b));
}

uint16_t quon_pair_master_or_app(uint32_t pair) {
    return master_of(pair) != 0 ? master_of(pair) : app_of(pair);
}

uint16_t quon_pair_app_or_master(uint32_t pair) {
    return app_of(pair) != 0 ? app_of(pair) : master_of(pair);
}

char *quon_pair_ids_text(uint32_t pair, char *buf, size_t size) {
    if (!buf)
        return nullptr;
    const uint16_t master = master_of(pair);
    const uint16_t app = app_of(pair);
    if (master != 0 && app != 0 && master != app)
        quon_bounded_format(buf, size, "%u.%u", master, app);
    else
        quon_bounded_format(buf, size, "%u", app != 0 ? app : master);
    return buf;
}

void quon_stack_reset(quon_protocol_stack *stack) {
    if (!stack)
        return;
    std::memset(stack->ids, 0, depth(stack) * sizeof(stack->ids[0]));
    stack->count = 0;
}

bool quon_stack_contains(const quon_protocol_stack *stack, uint16_t id) {
    if (!stack)
        return false;
    for (uint16_t i = 0; i < depth(stack); i++)
        if (stack->ids[i] == id)
            return true;
    return false;
}

bool quon_stack_is_encrypted(const quon_protocol_stack *stack) {
    return stack_has_any(stack, encrypted_ids);
}

bool quon_stack_is_tunnel(const quon_protocol_stack *stack) {
    return stack_has_any(stack, tunnel_ids);
}

uint16_t quon_stack_lower(const quon_protocol_stack *stack) {
    if (!stack)
        return 0;
    const uint16_t used = depth(stack);
    if (used == 0)
        return 0;
    if (used == 1)
        return stack->ids[0];
    const uint16_t top = stack->ids[used - 1];
    const uint16_t below = stack->ids[used - 2];
    // Encryption is not what carries the flow: look at what TLS wraps, and at
    // what carries SRTP unless that is DTLS (then SRTP itself).
    if (top == QUON_PROTO_TLS)
        return below;
    if (top == QUON_PROTO_SRTP)
        return below == QUON_PROTO_DTLS ? QUON_PROTO_SRTP : below;
    return top;
}

uint16_t quon_stack_app(const quon_protocol_stack *stack) {
    if (!stack)
        return 0;
    const uint16_t used = depth(stack);
    if (used == 0)
        return 0;
    if (used == 1)
        return stack->ids[0];
    for (uint16_t i = 0; i < used; i++)
        if (is_one_of(stack->ids[i], encrypted_ids))
            return stack->ids[i];
    if (quon_stack_contains(stack, QUON_PROTO_SRTP))
        return QUON_PROTO_SRTP;
    if (quon_stack_contains(stack, QUON_PROTO_STUN))
        return QUON_PROTO_STUN;
    return stack->ids[0];
}

} // extern "C"
