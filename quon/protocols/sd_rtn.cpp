// Agora's Software-Defined Real-Time Network over UDP. A client's datagram
// of type 21 (byte 6) carries a record tagged 04 "SNI" at byte 12: a 16-bit
// big-endian length at 16, a zero byte, then that many bytes of the service
// host name, which becomes the flow's host name.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t message_type = 0x21;
constexpr size_t message_type_offset = 6;
constexpr uint8_t sni_tag[] = {0x04, 'S', 'N', 'I'};
constexpr size_t sni_tag_offset = 12;
constexpr size_t name_length_offset = 16;
constexpr size_t name_offset = 19;
constexpr size_t min_length = 20;

} // namespace

extern "C" {

void quon_search_sd_rtn(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= min_length && payload.u8(message_type_offset) == message_type &&
        payload.matches(sni_tag_offset, sni_tag, sizeof(sni_tag))) {
        const size_t name_length = payload.be16(name_length_offset);
        const quon::packet_reader name = payload.sub(name_offset, name_length);
        if (payload.u8(name_offset - 1) == 0 && name.size() == name_length) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_SD_RTN, 0, QUON_CONFIDENCE_DPI);
            quon_set_flow_host_name(flow, reinterpret_cast<const char *>(name.data()), name.size(),
                                    QUON_HOST_CLEAN_TEXT);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_sd_rtn_dissector(quon_module *module) {
    quon_add_dissector("SD-RTN", module, quon_search_sd_rtn,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_SD_RTN);
    // Shorter than the SNI message is not SD-RTN.
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, min_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SD_RTN, &gate);
}

} // extern "C"
