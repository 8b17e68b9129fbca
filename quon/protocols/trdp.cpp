// TRDP, the Train Real-time Data Protocol of IEC 61375-2-3. Two frame
// kinds, each with a header check sequence: the CRC-32 of the header bytes
// before it, stored little-endian.
// - Process data ('P' at 6: "Pd", "Pp", "Pr", "Pe"), over UDP only: a
//   40-byte header with the data set length at 20 counting the bytes
//   behind it, a zero reserved word at 24 and the check sequence at 36.
// - Message data ('M' at 6), over UDP or TCP: a 116-byte header with the
//   data set length at 20 and the check sequence at 112; the data behind
//   it is padded to a multiple of four bytes.
// Anything else is not TRDP.

#include "quon/core/dissector.h"
#include "quon/core/quon.h"
#include "quon/protocols/dissectors.h"

#include <array>

namespace {

constexpr size_t process_header_length = 40;
constexpr size_t process_crc_offset = 36;
constexpr size_t message_header_length = 116;
constexpr size_t message_crc_offset = 112;
constexpr size_t message_type_offset = 6;
constexpr size_t dataset_length_offset = 20;

// The stored header check sequence equals the CRC-32 of the `covered`
// bytes before it.
bool header_crc_matches(const quon::packet_reader &payload, size_t covered) {
    std::array<uint8_t, message_crc_offset> header{};
    if (covered > header.size() || !payload.copy(0, header.data(), covered))
        return false;
    return quon_crc32_continue(header.data(), covered, 0) == payload.le32(covered);
}

bool process_data_frame(const quon::packet_reader &payload) {
    return header_crc_matches(payload, process_crc_offset);
}

bool message_data_frame(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < message_header_length || payload.u8(message_type_offset) != 'M')
        return false;
    const uint64_t dataset_length = payload.be32(dataset_length_offset);
    const uint64_t padding = (4 - dataset_length % 4) % 4;
    return dataset_length + message_header_length + padding == n &&
           header_crc_matches(payload, message_crc_offset);
}

} // namespace

extern "C" {

void quon_search_trdp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t n = payload.size();
    if (n >= process_header_length) {
        if (packet.udp_header && payload.u8(message_type_offset) == 'P') {
            if (payload.be32(dataset_length_offset) + process_header_length != n ||
                payload.be32(24) != 0) {
                QUON_EXCLUDE_DISSECTOR(module, flow);
                return;
            }
            if (process_data_frame(payload)) {
                quon_set_flow_protocol(module, flow, QUON_PROTO_TRDP, 0, QUON_CONFIDENCE_DPI);
                return;
            }
        }
        if (message_data_frame(payload)) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_TRDP, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_trdp_dissector(quon_module *module) {
    quon_add_dissector("TRDP", module, quon_search_trdp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_TRDP);
    // Either frame has a header of 40 bytes or more.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, process_header_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TRDP, &gate);
}

} // extern "C"
