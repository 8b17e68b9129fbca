// DCE/RPC (Microsoft RPC and the Open Group's DCE).
//
// Two wire forms:
// - connectionless (version 4) over UDP: an 80-byte header with the
//   packet type at 1, the data representation at 4 and the body length
//   at 74, then the body;
// - connection-oriented (version 5) over TCP: a 16-byte common header with
//   the packet type at 2, the flags at 3, the data representation at 4..7
//   and the fragment length at 8, which counts the whole PDU.
//
// The first byte of the data representation says how integers are sent
// (bit 0x10 set: little-endian). A UDP datagram is one whole PDU. Over TCP
// a PDU is recognised in one segment when the segment is exactly one PDU;
// a PDU larger than its first segment is gathered per direction from the
// segments that follow it in sequence, and recognised once the fragment
// length is there.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <cstring>

namespace {

constexpr size_t complete_pdu_minimum = 64;
constexpr size_t fragment_header_length = 10;
constexpr uint16_t smallest_fragment = 16; // the common header alone
constexpr size_t gathered_bytes_cap = 65535;

constexpr size_t connectionless_header = 80;
constexpr uint8_t little_endian_integers = 0x10;
constexpr uint8_t ebcdic_characters = 0x01;

bool little_endian(uint8_t representation) {
    return (representation & little_endian_integers) != 0;
}

// The 16-bit value at `offset` in the byte order of the representation byte.
uint16_t ordered16(const quon::packet_reader &bytes, size_t offset, uint8_t representation) {
    return little_endian(representation) ? bytes.le16(offset) : bytes.be16(offset);
}

uint16_t fragment_length(const quon::packet_reader &bytes) {
    if (bytes.size() < fragment_header_length || bytes.u8(0) != 5 || bytes.u8(2) > 15 ||
        bytes.u8(3) > 15)
        return 0;
    const uint16_t length = ordered16(bytes, 8, bytes.u8(4));
    return length >= smallest_fragment ? length : 0;
}

// One segment that is exactly one connection-oriented PDU.
bool complete_pdu(const quon::packet_reader &bytes) {
    return bytes.size() >= complete_pdu_minimum && bytes.u8(0) == 5 && bytes.u8(2) <= 15 &&
           ordered16(bytes, 8, bytes.u8(4)) == bytes.size();
}

// The start of a version-5 PDU that needs more segments: the version, the
// type and flags as far as the segment reaches and, once the fragment
// length is in, a PDU longer than the segment.
bool starts_fragmented_pdu(const quon::packet_reader &bytes) {
    if (bytes.empty() || bytes.u8(0) != 5)
        return false;
    if (bytes.has(2, 1) && bytes.u8(2) > 15)
        return false;
    if (bytes.has(3, 1) && bytes.u8(3) > 15)
        return false;
    if (bytes.size() >= fragment_header_length) {
        const uint16_t length = fragment_length(bytes);
        return length != 0 && length > bytes.size();
    }
    return true;
}

// A connectionless header whose body length accounts for the datagram.
bool connectionless_pdu(const quon::packet_reader &bytes) {
    if (bytes.size() < connectionless_header)
        return false;
    const uint8_t representation = bytes.u8(4);
    if (bytes.u8(0) != 4 || bytes.u8(1) > 10 || bytes.u8(3) > 3 ||
        (representation & ~(little_endian_integers | ebcdic_characters)) != 0 ||
        bytes.u8(5) > 3)
        return false;
    const uint64_t body = ordered16(bytes, 74, representation);
    return body + connectionless_header == bytes.size();
}

void set_dcerpc(quon_module *module, quon_flow *flow) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_DCERPC, 0, QUON_CONFIDENCE_DPI);
}

void reset_slot(quon_dcerpc_slot &slot) {
    quon_release_memory(slot.buffer);
    slot = {};
}

// Appends the segment to the slot's bytes; false (the slot reset) when the
// total would pass the cap or memory runs out.
bool append(quon_dcerpc_slot &slot, const quon::packet_reader &segment) {
    const size_t total = static_cast<size_t>(slot.length) + segment.size();
    if (total > gathered_bytes_cap) {
        reset_slot(slot);
        return false;
    }
    if (segment.empty())
        return true;
    auto *grown = static_cast<uint8_t *>(quon_resize_memory(slot.buffer, total));
    if (!grown) {
        reset_slot(slot);
        return false;
    }
    std::memcpy(grown + slot.length, segment.data(), segment.size());
    slot.buffer = grown;
    slot.length = static_cast<uint16_t>(total);
    return true;
}

// Excludes, except that a payload of one byte waits for more.
void exclude_unless_tiny(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    if (payload.size() >= 2)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void search_tcp(quon_module *module, quon_flow *flow) {
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (complete_pdu(payload)) {
        set_dcerpc(module, flow);
        return;
    }
    const uint32_t sequence = quon::tcp_header_of(packet).be32(4);

    if (!flow->dcerpc_reassembly) {
        if (payload.empty())
            return;
        if (!starts_fragmented_pdu(payload)) {
            exclude_unless_tiny(module, flow, payload);
            return;
        }
        flow->dcerpc_reassembly = static_cast<quon_dcerpc_reassembly *>(
            quon_allocate_zeroed(1, sizeof(quon_dcerpc_reassembly)));
        if (!flow->dcerpc_reassembly) {
            exclude_unless_tiny(module, flow, payload);
            return;
        }
    }
    quon_dcerpc_slot &slot = flow->dcerpc_reassembly->by_direction[packet.direction];

    if (slot.length > 0) {
        if (sequence != slot.next_sequence)
            return; // out of sequence: wait for the segment that continues the PDU
    } else if (payload.empty()) {
        slot.next_sequence = sequence;
        return;
    } else if (!starts_fragmented_pdu(payload)) {
        reset_slot(slot);
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (!append(slot, payload)) {
        exclude_unless_tiny(module, flow, payload);
        return;
    }
    slot.next_sequence = sequence + static_cast<uint32_t>(payload.size());

    if (slot.length < fragment_header_length)
        return;
    const quon::packet_reader gathered(slot.buffer, slot.length);
    slot.fragment_length = fragment_length(gathered);
    if (slot.fragment_length == 0) {
        reset_slot(slot);
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (slot.length < slot.fragment_length)
        return;
    const bool whole = complete_pdu(gathered.first(slot.fragment_length));
    reset_slot(slot);
    if (whole)
        set_dcerpc(module, flow);
}

} // namespace

extern "C" {

uint16_t quon_dcerpc_fragment_length(const uint8_t *data, size_t length) {
    if (!data)
        return 0;
    return fragment_length(quon::packet_reader(data, length));
}

void quon_search_dcerpc(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (packet.tcp_header) {
        search_tcp(module, flow);
        return;
    }
    const quon::packet_reader payload = quon::payload_of(packet);
    if (connectionless_pdu(payload))
        set_dcerpc(module, flow);
    else
        exclude_unless_tiny(module, flow, payload);
}

void quon_register_dcerpc_dissector(quon_module *module) {
    quon_add_dissector("DCERPC", module, quon_search_dcerpc,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_DCERPC);
}

} // extern "C"
