// Stand-ins that find nothing, see forward_stubs.h.

#include "quon/core/forward_stubs.h"

int quon_add_signal_cache_entry(quon_module *, quon_flow *) {
    return 0;
}

bool quon_test_rtp_payload_type(uint8_t payload_type) {
    // The static and dynamic audio/video types; 35-95 are unassigned or
    // overlap RTCP's packet types (200-204 with the marker bit).
    return payload_type >= 96 || payload_type <= 34;
}

