// KCP, a reliable transport usually run over UDP (kcptun and many games).
// Its segments carry a 24-byte header: conversation id (32 bits), command
// (0x51 push, 0x52 ack, 0x53 window probe, 0x54 window answer), fragment,
// window (16 bits), time stamp, sequence and acknowledged numbers (32 bits
// each), then the little-endian length of the data that follows.
//
// kcptun puts a 16-byte nonce and the CRC-32 of the rest of the datagram
// (little-endian) before the segments, and packs several segments into
// one datagram: a datagram whose checksum holds over segments of one
// conversation that end it exactly is KCP too. With forward error
// correction on, a 6-byte shard header (a 32-bit shard id, the type F1 for
// data) and the 16-bit size of what follows, itself included, come
// before the segments; parity shards hold no segments. Encrypted
// datagrams (its default) show nothing to match.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 24;
constexpr uint8_t first_command = 0x51;
constexpr uint8_t last_command = 0x54;
constexpr size_t nonce_length = 16;
constexpr size_t checked_from = nonce_length + 4;
constexpr size_t shard_type_offset = checked_from + 4;
constexpr uint16_t data_shard = 0xF1;
constexpr size_t shard_size_offset = checked_from + 6;

bool command_known(uint8_t command) { return command >= first_command && command <= last_command; }

// kcptun's form: nonce, CRC-32 of everything after it, a data shard's
// header when error correction is on, then one or more segments of the
// same conversation that end the datagram exactly.
bool checked_segments(const quon::packet_reader &payload) {
    const size_t length = payload.size();
    uint64_t offset = checked_from;
    if (payload.le16(shard_type_offset) == data_shard &&
        shard_size_offset + uint64_t{payload.le16(shard_size_offset)} == length)
        offset = shard_size_offset + 2;
    if (length < offset + header_length)
        return false;
    const uint32_t conversation = payload.le32(offset);
    while (offset < length) {
        if (offset + header_length > length || payload.le32(offset) != conversation ||
            !command_known(payload.u8(offset + 4)))
            return false;
        offset += header_length + uint64_t{payload.le32(offset + 20)};
    }
    return offset == length &&
           quon_crc32_continue(payload.data() + checked_from, length - checked_from, 0) ==
               payload.le32(nonce_length);
}

} // namespace

extern "C" {

void quon_search_kcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint8_t command = payload.u8(4);
    const uint64_t framed = static_cast<uint64_t>(payload.le32(20)) + header_length;
    if ((payload.size() >= header_length && command_known(command) && framed == payload.size()) ||
        checked_segments(payload)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_KCP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_kcp_dissector(quon_module *module) {
    quon_add_dissector("KCP", module, quon_search_kcp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_KCP);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 24, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_KCP, &gate);
}

} // extern "C"
