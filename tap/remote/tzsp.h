#pragma once

// The TZSP encapsulation as the remote reads it: a 4-byte header (version,
// type, encapsulated protocol as a big-endian u16) and a list of tags up to
// the END tag; the frame follows it. Tags are PADDING (type 0, one byte),
// END (type 1, one byte) and every other type as type, length, value.

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint16_t TZSP_ENCAPSULATION_ETHERNET = 1;

// Where the frame of a TZSP datagram starts, or why there is none.
struct tzsp_frame_position {
    size_t offset;      // valid when problem is nullptr
    const char *problem; // "not Ethernet", "tags past the end", "no frame"
};

// Walks the header and the tags, every read inside the datagram.
tzsp_frame_position locate_tzsp_frame(std::span<const uint8_t> datagram);
