// PostgreSQL's frontend/backend protocol: the opening of a connection.
//
// The client's first message has no type byte: a 4-byte length (itself
// included) and a 4-byte code, which is a protocol version (3.0 is
// 0x00030000) for a startup message, or one of the magic codes of an SSL
// request (80877103) or a GSS encryption request (80877104). The server
// answers an SSL or GSS request with the single byte "S" or "G" (go
// ahead) or "N" (no), and a startup message with an authentication
// message: "R", its length and a code (0 OK, 5 MD5, 10 to 12 SASL). The
// flow's TCP state keeps what the client asked and from which direction,
// so the answer is taken only from the other one.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr size_t minimum_request = 8;
constexpr uint32_t ssl_request_code = 0x04d2162f;
constexpr uint32_t gss_request_code = 0x04d21630;
constexpr uint32_t highest_protocol_version = 0x3ffff;
constexpr size_t minimum_authentication = 9;
// The highest authentication code: SASL final (12), which the servers'
// default scram-sha-256 login sends.
constexpr uint32_t highest_authentication_code = 12;
constexpr uint8_t authentication_ok[] = {0, 0, 0, 8, 0, 0, 0, 0};

// Values of quon_tcp_state::postgres_stage; the request stages are
// followed by the one for direction 1.
enum : uint8_t {
    stage_none = 0,
    stage_ssl_request = 1,
    stage_startup = 3,
    stage_gss_request = 5,
};

bool is_authentication(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    if (n < minimum_authentication || payload.u8(0) != 'R')
        return false;
    if (payload.be32(5) <= highest_authentication_code && payload.be32(1) == n - 1)
        return true;
    return payload.matches(1, authentication_ok, sizeof(authentication_ok));
}

bool is_one_byte_answer(const quon::packet_reader &payload, char yes) {
    return payload.size() == 1 && (payload.u8(0) == yes || payload.u8(0) == 'N');
}

// The stage of a client's opening request (without its direction), or
// stage_none.
uint8_t request_stage(const quon::packet_reader &payload) {
    if (payload.size() < minimum_request || payload.be32(0) != payload.size())
        return stage_none;
    const uint32_t code = payload.be32(4);
    if (code == ssl_request_code)
        return stage_ssl_request;
    if (code == gss_request_code)
        return stage_gss_request;
    if (code <= highest_protocol_version)
        return stage_startup;
    return stage_none;
}

// The direction value a stage's request came from.
uint8_t request_direction(uint8_t stage) { return (stage - 1) & 1; }

bool is_answer(const quon::packet_reader &payload, uint8_t stage) {
    switch (stage - request_direction(stage)) {
    case stage_ssl_request:
        return is_one_byte_answer(payload, 'S');
    case stage_gss_request:
        return is_one_byte_answer(payload, 'G');
    default:
        return is_authentication(payload);
    }
}

} // namespace

extern "C" {

void quon_search_postgres(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint8_t direction = module->packet.direction;
    const uint8_t stage = flow->l4.tcp.postgres_stage;
    if (stage == stage_none) {
        const uint8_t request = request_stage(payload);
        if (request == stage_none) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        flow->l4.tcp.postgres_stage = request + direction;
        return;
    }
    if (direction == request_direction(stage) || !is_answer(payload, stage)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_POSTGRESQL, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_postgres_dissector(quon_module *module) {
    quon_add_dissector("PostgreSQL", module, quon_search_postgres,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_POSTGRESQL);
    // A request's length word starts with a zero byte; an answer is 'S', 'G',
    // 'N' or an authentication message ('R').
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes({}, {0x00, 'G', 'N', 'R', 'S'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_POSTGRESQL, &gate);
}

} // extern "C"
