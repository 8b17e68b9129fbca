// MongoDB's wire protocol.
//
// Every message opens with a 16-byte little-endian header: message length,
// request id, the id it responds to, and the operation code. OP_REPLY (1)
// is the old server reply, 2001 to 2007 the old client operations, 2012 a
// compressed message and 2013 OP_MSG, which current drivers and servers
// use for everything. A reply is believed only with its 20-byte body
// header (flags, cursor, start, count) and response flags that are defined.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t highest_packet_count = 6;
constexpr size_t minimum_length = 17;
constexpr uint32_t shortest_message = 4;
constexpr uint32_t longest_message = 1000000;
constexpr uint32_t op_reply = 1;
constexpr uint32_t first_client_op = 2001;
constexpr uint32_t first_unknown_op = 2008;
constexpr uint32_t op_msg = 2013;
constexpr size_t shortest_reply = 37;
constexpr uint32_t highest_response_flags = 15;

enum class verdict { pass, wait, fail };

verdict check_message(const quon::packet_reader &payload) {
    if (payload.size() < minimum_length)
        return verdict::fail;
    const uint32_t length = payload.le32(0);
    if (length < shortest_message || length > longest_message)
        return verdict::fail;
    const uint32_t operation = payload.le32(12);
    if (operation >= first_unknown_op)
        return operation == op_msg ? verdict::pass : verdict::fail;
    if (operation >= first_client_op)
        return verdict::pass;
    if (operation != op_reply)
        return verdict::fail;
    if (payload.size() < shortest_reply || payload.le32(16) > highest_response_flags)
        return verdict::wait;
    return verdict::pass;
}

} // namespace

extern "C" {

void quon_search_mongodb(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->payload_packets > highest_packet_count) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    switch (check_message(quon::payload_of(module))) {
    case verdict::fail:
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    case verdict::wait:
        return;
    case verdict::pass:
        if (flow->app_protocol == 0)
            quon_set_flow_protocol(module, flow, QUON_PROTO_MONGODB, 0, QUON_CONFIDENCE_DPI);
        return;
    }
}

void quon_register_mongodb_dissector(quon_module *module) {
    quon_add_dissector("MongoDB", module, quon_search_mongodb,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MONGODB);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 17, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MONGODB, &gate);
}

} // extern "C"
