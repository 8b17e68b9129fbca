// DNS dissector internals shared with its tests.
#ifndef QUON_PROTOCOLS_DNS_H
#define QUON_PROTOCOLS_DNS_H

#include "quon/lib/packet_reader.h"

#include <cstddef>
#include <cstdint>

// Reads the uncompressed name at `offset` of `message` into `out` (cut at
// size - 1 characters, always terminated), labels joined with '.'. A label
// length of 64 or more (a compression pointer among them) or a label with
// no byte after it leaves `out` empty. Characters outside '-', '0'-'9',
// 'A'-'Z', '_', 'a'-'z' are written as '_' (printable) or '?' (others),
// unless `accept_all`; letters are lower-cased. False when a character was
// replaced; the first one replaced is stored in *first_bad.
bool quon_dns_read_name(const quon::packet_reader &message, size_t offset, char *out,
                        size_t size, bool accept_all, uint8_t *first_bad);

// Bytes the name at `offset` takes in `message`: up to and with its zero
// byte, or up to and with a compression pointer. 0 when the name runs past
// the message first.
size_t quon_dns_name_length(const quon::packet_reader &message, size_t offset);

// Whether a host name is one of the few services whose names carry long
// generated first labels (block-list query zones, cloud and delivery
// hosts), which the long-name check leaves alone.
bool quon_dns_long_label_exempt(const char *name);

#endif
