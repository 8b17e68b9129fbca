// AMQP 0-9-1, the message-broker protocol of RabbitMQ and its peers.
//
// After the client's 8-byte protocol header ("AMQP" 0 0 9 1) both sides
// exchange frames: type (1 byte), channel (2), payload size (4), payload,
// frame end. A method frame's payload opens with the class and method ids;
// the connection class is 10 and the classes in use stop at 110 (confirm),
// no class has more than 120 methods. The server's Connection.Start is
// the first frame of a connection, so the header alone is waited past.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t minimum_length = 12;
constexpr uint8_t highest_frame_type = 3;
constexpr uint64_t largest_frame_size = 0x7fff;
constexpr uint16_t lowest_class = 10;
constexpr uint16_t highest_class = 110;
constexpr uint16_t highest_method = 120;
constexpr uint16_t waiting_packets = 5;

bool is_method_frame(const quon::packet_reader &payload) {
    if (payload.size() < minimum_length || payload.u8(0) > highest_frame_type)
        return false;
    const uint64_t frame_size = payload.be32(3);
    const uint16_t class_id = payload.be16(7);
    return frame_size <= largest_frame_size && frame_size + 8 >= payload.size() &&
           class_id >= lowest_class && class_id <= highest_class &&
           payload.be16(9) <= highest_method;
}

} // namespace

extern "C" {

void quon_search_amqp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_method_frame(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_AMQP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (flow->payload_packets > waiting_packets)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_amqp_dissector(quon_module *module) {
    quon_add_dissector("AMQP", module, quon_search_amqp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_AMQP);
}

} // extern "C"
