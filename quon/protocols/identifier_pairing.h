// The identifier pairing of Hamachi over UDP and NetMotion: each direction
// of a flow keeps to one {32-bit, 16-bit} pair of identifiers of its own,
// and the two directions' pairs differ in both members. The first packet
// of each direction stores its pair; a later packet with its direction's
// pair waits until both pairs are known, then classifies; any other pair
// excludes.
#ifndef QUON_PROTOCOLS_IDENTIFIER_PAIRING_H
#define QUON_PROTOCOLS_IDENTIFIER_PAIRING_H

#include "quon/core/flow.h"

namespace quon {

enum class pairing_verdict { wait, exclude, classify };

inline pairing_verdict pair_identifiers(quon_identifier_pairing &pairing, uint8_t direction,
                                        uint32_t first, uint16_t second) {
    direction &= 1;
    const bool same_as_stored =
        pairing.first[direction] == first && pairing.second[direction] == second;
    switch (pairing.state) {
    case 0:
        pairing.first[direction] = first;
        pairing.second[direction] = second;
        pairing.state = static_cast<uint8_t>(direction + 1);
        return pairing_verdict::wait;
    case 1:
    case 2: {
        if (pairing.state == direction + 1)
            return same_as_stored ? pairing_verdict::wait : pairing_verdict::exclude;
        const uint8_t other = direction ^ 1;
        if (first == pairing.first[other] || second == pairing.second[other])
            return pairing_verdict::exclude;
        pairing.first[direction] = first;
        pairing.second[direction] = second;
        pairing.state = 3;
        return pairing_verdict::wait;
    }
    default:
        return same_as_stored ? pairing_verdict::classify : pairing_verdict::exclude;
    }
}

} // namespace quon

#endif
