// Operations that the flow export calls whose owners (the TLS dissector's
// record) are not part of the library yet. They answer as an empty module
// would (no ClientHello seen). Each owner replaces its stand-in and
// declaration here.
#ifndef QUON_CORE_EXPORT_STUBS_H
#define QUON_CORE_EXPORT_STUBS_H

#include "quon/core/flow.h"

// The TLS dissector's record says a ClientHello was seen.
bool quon_tls_client_hello_seen(const quon_flow *flow);

#endif
