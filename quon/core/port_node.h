// One entry of a default-port tree: the trees map a TCP or UDP port to the
// protocol that claims it by default and are ordered by port alone. The
// record is part of the public interface (the registry hands it out), so it
// is declared in quon.h with the rest of the registry.
#ifndef QUON_CORE_PORT_NODE_H
#define QUON_CORE_PORT_NODE_H

#include "quon/core/quon.h"

#endif
