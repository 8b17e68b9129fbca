// The obfuscated-traffic heuristic: a TLS handshake hidden inside another
// encrypted or framed stream (TLS inside TLS, TLS inside a WebSocket),
// recognised from the byte sums of a flow's first bursts. Started by the
// TLS entry and by HTTP after an upgrade.
#ifndef QUON_PROTOCOLS_TLS_OBFUSCATED_H
#define QUON_PROTOCOLS_TLS_OBFUSCATED_H

#include "quon/core/flow.h"

#include <cstdint>

// Four bursts of a client-server-client-server exchange. `stage` 0 is
// "not started"; stages 1-4 name the burst being filled.
struct quon_tls_heuristic_window {
    uint8_t stage;
    uint32_t bytes[4];   // payload bytes of bursts 1-4
    uint32_t packets[4]; // packets of bursts 1-4
};

// Heap, zero-filled, owned by the flow through `tls_heuristic`. Window 0
// starts with the first client packet, window 1 two bursts later, so that a
// handshake that follows other traffic is still caught.
struct quon_tls_heuristic_state {
    // Wide enough that it never wraps before the largest packet limit (255)
    // ends the heuristic.
    uint16_t packets_seen;
    quon_tls_heuristic_window windows[2];
};

// The models the bursts are compared with.
constexpr unsigned quon_tls_heuristic_models = 3;

// A zero-filled state for a flow's `tls_heuristic`; NULL when memory runs
// out.
void *quon_allocate_tls_heuristic_state();

// Examines one packet: 1 to be called with the next one, 0 when finished
// (the TLS dissector is then excluded for the flow).
int tls_obfuscated_heur_search_again(quon_module *module, quon_flow *flow);

// Starts (or restarts) the heuristic on a flow as its extra-dissection
// callback, with a budget of twice the packet limit.
void quon_start_obfuscated_tls_heuristic(quon_module *module, quon_flow *flow);

// The Mahalanobis distance of four burst sums to model `model` (0-2); NaN
// for another model number.
float quon_tls_heuristic_distance(unsigned model, const uint32_t (&bytes)[4]);

#endif
