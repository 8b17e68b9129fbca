// The binary push protocol of Xiaomi devices, over TCP. A 12-byte header:
// the magic C2 FE 00 05, a length at 4 that counts the bytes behind the
// header, and 00 02 00 16 at 8. Toward the service port 5222 the client's
// messages carry tagged fields from offset 16: a tag byte, then a length
// byte and that many bytes, except tag 08 (also seen as 28), which is
// followed by a single value byte. Tag 12 holds the client's user agent,
// tag 3A the server's host name, with a ":port" behind it.

#include "quon/core/dissector.h"
#include "quon/core/quon.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr size_t header_length = 12;
constexpr uint8_t magic[] = {0xC2, 0xFE, 0x00, 0x05};
constexpr uint8_t header_tail[] = {0x00, 0x02, 0x00, 0x16};
constexpr uint16_t service_port = 5222;
constexpr size_t fields_offset = 16;

constexpr uint8_t single_byte_tag = 0x08; // with bit 20 ignored
constexpr uint8_t user_agent_tag = 0x12;
constexpr uint8_t host_name_tag = 0x3A;

// Walks the tagged fields; a field that runs past the payload ends the
// walk unread, one that ends exactly at the payload's end is used.
void read_fields(quon_flow *flow, const quon::packet_reader &payload) {
    const size_t n = payload.size();
    size_t offset = fields_offset;
    while (offset < n) {
        const uint8_t tag = payload.u8(offset);
        if ((tag & ~0x20) == single_byte_tag) {
            offset += 2;
            continue;
        }
        if (!payload.has(offset + 1, 1))
            return;
        const size_t length = payload.u8(offset + 1);
        const size_t value = offset + 2;
        if (!payload.has(value, length))
            return;
        const std::string_view text = payload.text(value, length);
        if (tag == user_agent_tag) {
            quon_set_flow_user_agent(flow, text.data(), text.size());
        } else if (tag == host_name_tag) {
            const std::string_view host = text.substr(0, text.find(':'));
            quon_set_flow_host_name(flow, host.data(), host.size(), QUON_HOST_CLEAN_TEXT);
        }
        offset = value + length;
    }
}

} // namespace

extern "C" {

void quon_search_xiaomi(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const size_t n = payload.size();
    if (n >= header_length && payload.be32(4) + uint64_t{header_length} == n &&
        payload.matches(0, magic, sizeof(magic)) &&
        payload.matches(8, header_tail, sizeof(header_tail))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_XIAOMI, 0, QUON_CONFIDENCE_DPI);
        if (packet.tcp_header && quon::destination_port_of(packet) == service_port)
            read_fields(flow, payload);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_xiaomi_dissector(quon_module *module) {
    quon_add_dissector("Xiaomi", module, quon_search_xiaomi,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_XIAOMI);
    // A header is 12 bytes and opens with the magic.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE), {magic[0]}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_XIAOMI, &gate);
}

} // extern "C"
