// Stand-ins of the flow export, see export_stubs.h.

#include "quon/core/export_stubs.h"

bool quon_tls_client_hello_seen(const quon_flow *) { return false; }
