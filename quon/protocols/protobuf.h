#ifndef QUON_PROTOCOLS_PROTOBUF_H
#define QUON_PROTOCOLS_PROTOBUF_H

// The Protocol Buffers wire-format walker, shared by the Protobuf and
// Meshtastic dissectors.

#include <cstddef>
#include <cstdint>

// Reads the varint at *position: 0 with *position moved past it, -1 when it
// runs past the end (*position and *value untouched). At most nine bytes
// are read; a ninth byte that still has its top bit set moves *position ten
// bytes past the start, over the tenth byte of a full 64-bit varint without
// reading it.
int quon_read_protobuf_varint(const uint8_t *data, size_t length, uint64_t *position,
                              uint64_t *value);

// Walks up to 32 fields from the start: the bytes consumed, 0 for input that
// is not the wire format. Lengths are skipped without checking them against
// the data, so the result may lie past `length`; no byte at or past the end
// is read. `fields` and `length_delimited` (either may be NULL) receive the
// number of fields walked and of length-delimited ones among them.
uint64_t quon_walk_protobuf_fields(const uint8_t *data, size_t length, uint32_t *fields,
                                   uint32_t *length_delimited);

#endif
