// Amazon's video services: the first bytes of a message are a fixed magic,
// FE ED FA CE over TCP and DE AD BE EF over UDP, followed by at least one
// more byte.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <netinet/in.h>

namespace {

constexpr uint8_t tcp_magic[] = {0xFE, 0xED, 0xFA, 0xCE};
constexpr uint8_t udp_magic[] = {0xDE, 0xAD, 0xBE, 0xEF};
constexpr size_t min_length = 5;

} // namespace

extern "C" {

void quon_search_amazon_video(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint8_t *magic = flow->l4_protocol == IPPROTO_TCP ? tcp_magic : udp_magic;
    if (payload.size() >= min_length && payload.matches(0, magic, sizeof(tcp_magic))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_AMAZONVIDEO, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_amazon_video_dissector(quon_module *module) {
    quon_add_dissector("AMAZON_VIDEO", module, quon_search_amazon_video,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_AMAZONVIDEO);
    // The magic of either transport, or exclusion.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                              {tcp_magic[0], udp_magic[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_AMAZONVIDEO, &gate);
}

} // extern "C"
