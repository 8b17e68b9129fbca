// S7Comm PDU statistics, shared by the dissector and its tests.
#ifndef QUON_PROTOCOLS_S7COMM_H
#define QUON_PROTOCOLS_S7COMM_H

#include "quon/core/dissector.h"

// Counts one S7 PDU (starting at its header, protocol id 32) in `stats`.
void quon_count_s7comm_pdu(quon_s7comm_stats *stats, const quon::packet_reader &pdu);

#endif
