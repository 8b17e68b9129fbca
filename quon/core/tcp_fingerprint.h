// The SYN fingerprint that packet parsing computes once per flow.
#ifndef QUON_CORE_TCP_FINGERPRINT_H
#define QUON_CORE_TCP_FINGERPRINT_H

#include "quon/core/flow.h"
#include "quon/lib/packet_reader.h"

// tcp holds the whole TCP header (its length from the data offset, at least
// 20 bytes); ip is the packet from its IPv4 or IPv6 header on.
void quon_compute_tcp_fingerprint(quon_module *module, quon_flow *flow,
                                  const quon::packet_reader &ip, const quon::packet_reader &tcp);

#endif
