// One entry of a default-port tree: the trees map a TCP or UDP port to the
// protocol that claims it by default and are ordered by port alone.
#ifndef QUON_CORE_PORT_NODE_H
#define QUON_CORE_PORT_NODE_H

#include <stdint.h>

typedef struct quon_port_node {
    uint16_t protocol_id;
    uint8_t flags; /* the protocol's custom flag OR'ed with the span's flags */
    uint16_t port;
} quon_port_node;

#endif
