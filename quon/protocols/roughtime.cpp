// Roughtime: authenticated coarse time. Requests and responses are tagged
// messages in little-endian order: the tag count, the offsets of the
// values after the first (one word each), the tags (four bytes each) and
// then the values. A message of one to 22 tags whose tags are all known,
// compared byte for byte, is Roughtime, over UDP or TCP, when the payload
// holds the offset words and tags and, beyond four bytes a tag, the last
// offset.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t min_length = 4;
constexpr uint32_t max_tags = 22;
constexpr size_t tag_size = 4;

// The tags of the protocol's messages, as their four bytes stand on the
// wire; the short names are padded with 00 (or with FF in the drafts'
// variants), and "zzzz" is the padding tag of the IETF drafts. Case counts.
constexpr char known_tags[][tag_size + 1] = {
    "PAD\x00", "SIG\x00", "VER\x00", "DUT1", "NONC", "DELE", "PATH", "DTAI",
    "RADI",    "PUBK",    "LEAP",    "MIDP", "SREP", "MINT", "ROOT", "CERT",
    "MAXT",    "INDX",    "PAD\xff", "SIG\xff", "VER\xff", "zzzz",
};
static_assert(sizeof known_tags / sizeof known_tags[0] == max_tags);

bool known_tag(const quon::packet_reader &payload, size_t offset) {
    for (const auto &tag : known_tags)
        if (payload.matches(offset, tag, tag_size))
            return true;
    return false;
}

bool is_roughtime(const quon::packet_reader &payload) {
    const uint64_t n = payload.size();
    if (n < min_length)
        return false;
    const uint64_t count = payload.le32(0);
    if (count < 1 || count > max_tags || n < 2 * tag_size * count)
        return false;
    if (count > 1 && n < tag_size * count + payload.le32(tag_size * count - tag_size))
        return false;
    for (uint64_t i = 0; i < count; i++)
        if (!known_tag(payload, tag_size * count + tag_size * i))
            return false;
    return true;
}

} // namespace

extern "C" {

void quon_search_roughtime(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (is_roughtime(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_ROUGHTIME, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_roughtime_dissector(quon_module *module) {
    quon_add_dissector("Roughtime", module, quon_search_roughtime,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_ROUGHTIME);
    // A tag count of 1 to 22, little-endian, and a tag and an offset for each.
    constexpr quon_dissector_gate gate = quon_gate_first_byte_range(
        quon_gate_min_payload({}, 2 * tag_size, QUON_GATE_EXCLUDE), 1, max_tags, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_ROUGHTIME, &gate);
}

} // extern "C"
