// Operations that the dissectors call but whose owners (the STUN and RTP
// dissectors) are not part of the library yet. Until
// each arrives its stand-in finds nothing; the owner then replaces the
// stand-in and its declaration here.
#ifndef QUON_CORE_FORWARD_STUBS_H
#define QUON_CORE_FORWARD_STUBS_H

#include "quon/core/flow.h"

// Neighbours of the TLS hello parser.
// STUN dissector: remembers the flow's client as a Signal user.
int quon_add_signal_cache_entry(quon_module *module, quon_flow *flow);

// RTP dissector: the 7-bit payload type is one RTP uses (not an RTCP packet type).
bool quon_test_rtp_payload_type(uint8_t payload_type);

#endif
