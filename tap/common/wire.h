#pragma once

// The batch datagram between zolt_remote and zolt_collector:
//
//   offset 0  version (2)
//          1  magic 0x19 0x68 0x24
//          4  reserved u16, sent as 0
//          6  record count (0..255)
//          7  pad (0)
//          8  records, back to back
//
// Each record is a packet_record_header in network byte order followed by
// captured_length bytes of frame.

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t BATCH_VERSION = 2;
inline constexpr uint8_t BATCH_MAGIC[3] = {0x19, 0x68, 0x24};
// Bytes 0-7 of a fresh header, written as one little-endian u64.
inline constexpr uint64_t BATCH_HEADER_INIT = 0x24681902;
inline constexpr size_t BATCH_HEADER_SIZE = 8;
inline constexpr size_t BATCH_COUNT_OFFSET = 6;
inline constexpr size_t BATCH_RECORD_ROOM = 65536;
inline constexpr size_t BATCH_DATAGRAM_MAX = BATCH_HEADER_SIZE + BATCH_RECORD_ROOM;
// What one IPv4 UDP datagram can carry: a batch never grows past it.
inline constexpr size_t UDP_PAYLOAD_MAX = 65507;

struct batch_header {
    uint8_t version;
    uint8_t magic[3];
    uint16_t reserved;
    uint8_t record_count;
    uint8_t pad;
};
static_assert(sizeof(batch_header) == BATCH_HEADER_SIZE);

struct packet_record_header {
    uint32_t seconds;
    uint32_t microseconds;
    uint16_t captured_length;
    uint16_t original_length;
};
static_assert(sizeof(packet_record_header) == 12);
inline constexpr size_t RECORD_HEADER_SIZE = sizeof(packet_record_header);
