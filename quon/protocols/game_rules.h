// What the small game dissectors share: their three outcomes, the selection
// masks they register with, and a test of fixed bytes at an offset.
#ifndef QUON_PROTOCOLS_GAME_RULES_H
#define QUON_PROTOCOLS_GAME_RULES_H

#include "quon/core/dissector.h"

#include <cstddef>
#include <cstdint>

namespace quon::game {

enum class verdict { wait, exclude, classify };

// UDP with payload over IPv4 or IPv6.
constexpr quon_selection_mask udp_mask =
    QUON_SELECT_UDP_PAYLOAD;
// TCP with payload, no retransmission, over IPv4 or IPv6.
constexpr quon_selection_mask tcp_mask = QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION;
// Either transport with payload, no retransmission, over IPv4 or IPv6.
constexpr quon_selection_mask tcp_or_udp_mask = QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION;
// UDP with payload over IPv4 only.
constexpr quon_selection_mask ipv4_udp_mask =
    QUON_SELECT_IPV4_UDP_PAYLOAD;

// The bytes of `pattern` stand at `offset` of the payload.
template <size_t N>
bool bytes_at(const packet_reader &payload, size_t offset, const uint8_t (&pattern)[N]) {
    return payload.matches(offset, pattern, N);
}

inline verdict match_or_exclude(bool match) {
    return match ? verdict::classify : verdict::exclude;
}

// Sets `protocol` (application, no master, by payload), excludes the running
// dissector, or leaves the flow to wait for its next packet.
inline void apply(quon_module *module, quon_flow *flow, verdict result, uint16_t protocol) {
    if (result == verdict::classify)
        quon_set_flow_protocol(module, flow, protocol, 0, QUON_CONFIDENCE_DPI);
    else if (result == verdict::exclude)
        quon_mark_dissector_excluded(module, flow, module->current_dissector, __FILE__, __func__,
                                     __LINE__);
}

} // namespace quon::game

#endif
