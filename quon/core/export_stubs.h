// Operations that the flow export calls whose owners (the protocol,
// category, breed, confidence and IP-protocol names, the TLS dissector's
// record, plug-in loading) are not part of the library yet. The names
// already give their final texts so that exported records read right; the
// others answer as an empty module would (no ClientHello seen). Each owner
// replaces its stand-in and declaration here.
#ifndef QUON_CORE_EXPORT_STUBS_H
#define QUON_CORE_EXPORT_STUBS_H

#include "quon/core/flow.h"

extern "C" {

// The registry name of a protocol id as the host knows it (custom protocols
// by their user ids); the name of entry 0 for an id without a name, and
// "Unknown" without a module.
const char *quon_protocol_name(quon_module *module, uint16_t id);
// "Master.App" when both halves are set and differ, else the one name set
// (the application's when the master is 0). Cut to the buffer. Returns it.
char *quon_protocol_pair_name(quon_module *module, uint32_t pair, char *buffer, size_t size);
// "DPI", "Match by port", ...; NULL for values without a name.
const char *quon_confidence_name(uint32_t confidence);
// "Unrated" .. "Tracker_Ads"; "???" for other values.
const char *quon_breed_name(uint32_t breed);
// The category's name; 20..24 from the module's user category names, an
// empty text for the unnamed ids, "Invalid category N" past the table and
// "NULL Quon" without a module (both in a per-thread buffer).
const char *quon_category_name(quon_module *module, uint32_t category);
// "TCP", "UDP", ... or the decimal number, into the buffer. Returns it.
char *quon_ip_protocol_name(uint16_t number, char *buffer, size_t size);

} // extern "C"

// The TLS dissector's record says a ClientHello was seen.
bool quon_tls_client_hello_seen(const quon_flow *flow);

#endif
