// MessagePack, the binary serialisation format, sent as it is over TCP or
// UDP, or as an HTTP body (HTTP's callback hands its later packets here).
//
// MessagePack has no header or magic: the payload is walked as a sequence
// of items (at most 32), each sized by its type byte. Integers, nil,
// booleans and empty strings are "trivial" items that any byte sequence is
// full of; strings, binary and extension items "carry content". A payload
// counts when the walk meets content, or, over TCP, when trivial items are
// rare; a walk that ends in an invalid item (0xc1, the float32 type 0xca,
// a string with control bytes) or an item longer than the payload is
// judged by how far it got. Payloads that are mostly trivial items wait
// for a few packets of the flow before they are excluded.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint32_t max_items = 32;
// Payload packets a flow may carry before an undecided walk excludes.
constexpr uint16_t patient_packets = 4;

struct walk_counts {
    uint64_t items = 0;   // items walked
    uint64_t trivial = 0; // fixint, nil, false, true, empty fixstr
    uint64_t content = 0; // non-empty fixstr, str, bin and ext items
};

struct item {
    uint64_t size = 0;      // bytes, header included; 0 for an invalid item
    uint64_t text_from = 0; // a string's bytes, checked when it is not empty
    uint64_t text_length = 0;
    bool trivial = false;
    bool content = false;
};

// Bytes of a length field of `width` bytes at offset 1; UINT64_MAX when
// it is not all there, which no payload can hold.
uint64_t length_field(const quon::packet_reader &rest, size_t width) {
    if (!rest.has(1, width))
        return UINT64_MAX;
    return width == 1 ? rest.u8(1) : width == 2 ? rest.be16(1) : rest.be32(1);
}

// A str, bin or ext item with a length field of `width` bytes, `extra`
// header bytes after it (the ext type) and a limit on its length.
item sized_item(const quon::packet_reader &rest, size_t width, size_t extra, bool is_string,
                uint64_t limit = UINT64_MAX) {
    const uint64_t length = length_field(rest, width);
    item it;
    if (length == UINT64_MAX || length >= limit) {
        it.size = UINT64_MAX;
        return it;
    }
    it.size = 1 + width + extra + length;
    it.content = true;
    if (is_string) {
        it.text_from = 1 + width;
        it.text_length = length;
    }
    return it;
}

item read_item(const quon::packet_reader &rest) {
    const uint8_t type = rest.u8(0);
    item it;
    if (type <= 0x7f || type >= 0xe0 || type == 0xc0 || type == 0xc2 || type == 0xc3) {
        it.size = 1;
        it.trivial = true;
        return it;
    }
    if (type <= 0x9f) { // fixmap, fixarray
        it.size = 1;
        return it;
    }
    if (type <= 0xbf) { // fixstr
        it.text_length = type & 0x1f;
        it.text_from = 1;
        it.size = 1 + it.text_length;
        it.trivial = it.text_length == 0;
        it.content = !it.trivial;
        return it;
    }
    switch (type) {
    case 0xc4: return sized_item(rest, 1, 0, false);
    case 0xc5: return sized_item(rest, 2, 0, false);
    case 0xc6: return sized_item(rest, 4, 0, false, 0xFFFFFFFBu);
    case 0xc7: return sized_item(rest, 1, 1, false);
    case 0xc8: return sized_item(rest, 2, 1, false);
    case 0xc9: return sized_item(rest, 4, 1, false, 0xFFFFFFFAu);
    case 0xd9: return sized_item(rest, 1, 0, true);
    case 0xda: return sized_item(rest, 2, 0, true);
    case 0xdb: return sized_item(rest, 4, 0, true, 0xFFFFFFFBu);
    case 0xcc: case 0xd0: it.size = 2; return it;
    case 0xcd: case 0xd1: case 0xd4: case 0xdc: case 0xde: it.size = 3; return it;
    case 0xd5: it.size = 4; return it;
    case 0xce: case 0xd2: case 0xdd: case 0xdf: it.size = 5; return it;
    case 0xd6: it.size = 6; return it;
    case 0xcb: case 0xcf: case 0xd3: it.size = 9; return it;
    case 0xd7: it.size = 10; return it;
    case 0xd8: it.size = 18; return it;
    default: return it; // 0xc1 is never used; float32 (0xca) is not taken
    }
}

bool string_byte(uint8_t c) { return (c >= 0x20 && c <= 0x7e) || (c >= 0x09 && c <= 0x0d) || c >= 0x80; }

bool valid_text(const quon::packet_reader &rest, const item &it) {
    const quon::packet_reader text = rest.sub(it.text_from, it.text_length);
    if (text.size() != it.text_length)
        return false;
    for (size_t i = 0; i < text.size(); i++)
        if (!string_byte(text.u8(i)))
            return false;
    return true;
}

enum class verdict { classify, wait, exclude };

verdict wait_or_exclude(const quon_flow *flow) {
    return flow->payload_packets < patient_packets ? verdict::wait : verdict::exclude;
}

// Content anywhere, or few trivial items over TCP, decides for the
// protocol; otherwise the flow gets a few packets' time.
verdict decide(const quon_flow *flow, const walk_counts &counts) {
    if (counts.content > 0 || (4 * counts.trivial < counts.items && flow->l4_protocol == quon_ip_tcp))
        return verdict::classify;
    return wait_or_exclude(flow);
}

// The walk consumed the payload exactly.
verdict consumed(const quon_flow *flow, const walk_counts &counts) {
    if (2 * counts.trivial < counts.items)
        return flow->payload_packets >= 2 ? verdict::classify : decide(flow, counts);
    return wait_or_exclude(flow);
}

verdict judge(const quon_flow *flow, const quon::packet_reader &payload) {
    const uint64_t total = payload.size();
    walk_counts counts;
    uint64_t position = 0;
    while (counts.items < max_items) {
        if (position == total)
            return consumed(flow, counts);
        const uint64_t remaining = total - position;
        const quon::packet_reader rest = payload.from(position);
        const item it = read_item(rest);
        const bool invalid = it.size == 0 || (it.text_length > 0 && !valid_text(rest, it));
        if (invalid || it.size > remaining) {
            if (2 * counts.trivial >= counts.items || 4 * remaining >= total)
                return verdict::exclude;
            return decide(flow, counts);
        }
        counts.items++;
        counts.trivial += it.trivial;
        counts.content += it.content;
        position += it.size;
    }
    const uint64_t remaining = total - position;
    if (counts.trivial > 15)
        return remaining > 0 ? verdict::exclude : wait_or_exclude(flow);
    if (4 * remaining >= total)
        return verdict::exclude;
    return remaining > 0 ? decide(flow, counts) : consumed(flow, counts);
}

} // namespace

extern "C" {

void quon_search_msgpack(quon_module *module, quon_flow *flow) {
    // HTTP's callback calls this directly, also where the protocol is off.
    if (!module || !flow || !quon_protocol_enabled(module, QUON_PROTO_MESSAGEPACK))
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.empty())
        return;
    switch (judge(flow, payload)) {
    case verdict::wait:
        return;
    case verdict::exclude:
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_MESSAGEPACK);
        return;
    case verdict::classify:
        if (flow->app_protocol != 0)
            quon_set_flow_app_protocol(module, flow, QUON_PROTO_MESSAGEPACK, QUON_CONFIDENCE_DPI);
        else
            quon_set_flow_protocol(module, flow, QUON_PROTO_MESSAGEPACK, 0, QUON_CONFIDENCE_DPI);
        return;
    }
}

void quon_register_msgpack_dissector(quon_module *module) {
    quon_add_dissector("MessagePack", module, quon_search_msgpack,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MESSAGEPACK);
    // 0xc1 and 0xca as the first item end the walk at once: excluded.
    constexpr quon_dissector_gate gate = quon_gate_first_byte_range(
        quon_gate_first_byte_range(quon_gate_first_byte_range({}, 0x00, 0xC0, QUON_GATE_EXCLUDE),
                                   0xC2, 0xC9, QUON_GATE_EXCLUDE),
        0xCB, 0xFF, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MESSAGEPACK, &gate);
}

} // extern "C"
