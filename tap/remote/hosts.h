#pragma once

// The optional hosts restriction of zolt_remote: a file of IPv4 addresses,
// one per line, loaded into a prefix table. Captured frames go out only when
// they are IPv4 from or to a listed address; TZSP datagrams only when their
// sender is listed. Without a table nothing is filtered.

#include "quon/core/quon.h"

#include <cstddef>
#include <cstdint>

// The program's hosts table: nullptr until a hosts file is loaded. Released
// by hosts_table_free() once no loop can use it any more.
extern quon_prefix_table *hosts_table;

// Builds a new hosts table from the file at path, replacing any earlier one.
// 1 when the file could be opened, 0 when not (the earlier table stays).
// Lines starting with '#' and blank lines are skipped; a line that is not a
// dotted-quad IPv4 address is skipped with a warning naming it.
int load_hosts_file(const char *path);

// Whether there is a hosts table, that is whether the loops filter at all.
bool hosts_table_loaded();

// Whether a captured frame passes: with a table, only IPv4 frames (Ethernet
// with any number of 802.1Q tags, or raw IP) whose source or destination is
// listed. Only the captured_length captured bytes are read. Everything
// passes while there is no table.
bool hosts_filter_pass(const uint8_t *frame, size_t captured_length, int datalink);

// Whether a TZSP datagram from this sender (IPv4 address in network order, as
// in sin_addr.s_addr) passes. Everything passes while there is no table.
bool hosts_sender_pass(uint32_t ipv4_network_order);

// Releases the hosts table, if any, and forgets it.
void hosts_table_free();
