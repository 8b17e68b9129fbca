// FLUTE file delivery over UDP (RFC 6726 on ALC, RFC 5775, and its LCT
// header, RFC 5651). The datagrams that announce the files carry the File
// Delivery Table, an XML document: after the LCT header of h 32-bit words
// (its length in byte 2) and a 4-byte FEC payload id, the payload starts
// with the XML declaration '<?xml version="1.0" encoding="UTF-8"?>' and a
// line break, so that the table's root element "<FDT" begins 39 bytes
// later. Only version 1 headers without congestion-control extension
// (first byte 10) are looked at, and only datagrams longer than 250 bytes.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr uint8_t lct_version_1 = 0x10;
constexpr size_t min_length = 251;
constexpr size_t declaration_offset = 4; // the FEC payload id after the header
constexpr size_t table_offset = 43;      // the declaration and its line break
constexpr size_t table_end = 47;         // table_offset + "<FDT"
constexpr std::string_view declaration = "<?xml";
constexpr std::string_view table = "<FDT";

bool announces_files(const quon::packet_reader &payload) {
    if (payload.size() < min_length || payload.u8(0) != lct_version_1)
        return false;
    const size_t header = size_t{payload.u8(2)} * 4;
    return header + table_end < payload.size() &&
           payload.matches(declaration_offset + header, declaration) &&
           payload.matches(table_offset + header, table);
}

} // namespace

extern "C" {

void quon_search_flute(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (announces_files(quon::payload_of(module))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_FLUTE, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_flute_dissector(quon_module *module) {
    quon_add_dissector("FLUTE", module, quon_search_flute,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_FLUTE);
    // Anything but a long enough LCT version 1 packet excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE),
                              {lct_version_1}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_FLUTE, &gate);
}

} // extern "C"
