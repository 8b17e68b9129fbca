// SOME/IP, the automotive service protocol of AUTOSAR, over TCP or UDP. A
// 16-byte header: message id (service and method), a length at 4 that
// counts everything behind it (from the request id at 8 on), request id,
// protocol version 1 at 12, interface version at 13, message type at 14
// (request, request without return, notification, with or without the TP
// flag 20, and their responses and errors with bit 80) and a return code
// at 15 below 40.
//
// The magic cookies that resynchronise a TCP stream (message ids FFFF0000
// and FFFF8000) have every field fixed: length 8, request id DEADBEEF,
// interface version 1, return code 0; the client's cookie is a request
// without return (01, or 21), the server's a notification (02) or that
// form. A cookie that differs in any of them is not taken.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t header_length = 16;
constexpr uint64_t length_field_end = 8; // message id and length word
constexpr uint8_t protocol_version = 0x01;
constexpr uint8_t max_return_code = 0x3F;

constexpr uint32_t client_cookie_id = 0xFFFF0000;
constexpr uint32_t server_cookie_id = 0xFFFF8000;
constexpr uint32_t cookie_length = 8;
constexpr uint32_t cookie_request_id = 0xDEADBEEF;
constexpr uint8_t cookie_interface_version = 0x01;

// Requests and notifications (00..02, also with the TP flag 20), and the
// responses and errors (80, 81, also with TP).
bool valid_message_type(uint8_t type) {
    return (type & 0x9F) < 0x03 || (type & 0x9E) == 0x80;
}

bool valid_cookie(const quon::packet_reader &payload) {
    const uint8_t type = payload.u8(14);
    const bool server_notification = payload.be32(0) == server_cookie_id && type == 0x02;
    return payload.be32(4) == cookie_length && payload.be32(8) == cookie_request_id &&
           payload.u8(13) == cookie_interface_version &&
           (type == 0x01 || type == 0x21 || server_notification) && payload.u8(15) == 0x00;
}

} // namespace

extern "C" {

void quon_search_someip(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n >= header_length && payload.be32(4) + length_field_end == n &&
        payload.u8(12) == protocol_version && valid_message_type(payload.u8(14)) &&
        payload.u8(15) <= max_return_code) {
        const uint32_t message_id = payload.be32(0);
        const bool cookie = message_id == client_cookie_id || message_id == server_cookie_id;
        if (!cookie || valid_cookie(payload)) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_SOMEIP, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_someip_dissector(quon_module *module) {
    quon_add_dissector("SOME/IP", module, quon_search_someip,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SOMEIP);
    // Shorter than a header is not SOME/IP.
    constexpr quon_dissector_gate gate =
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SOMEIP, &gate);
}

} // extern "C"
