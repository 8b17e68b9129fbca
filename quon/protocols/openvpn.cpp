// OpenVPN over UDP and TCP.
//
// Every OpenVPN packet starts with a byte whose high 5 bits are the opcode
// and whose low 3 bits are the key id; over TCP a 2-byte length comes
// first. A control packet then carries the sender's 8-byte session id,
// an HMAC when --tls-auth is used (20 bytes for SHA1, 16 for MD5) followed
// by a packet id and a time stamp, and an ACK array: a length byte, that
// many 4-byte packet ids, and the session id of the peer whose packets are
// acknowledged.
//
// The structural check wants a hard reset first in each direction, the
// same session id on a direction's later packets, and recognises the
// server's hard reset by the client's session id in its ACK array. The
// optional heuristic (openvpn dpi.heuristics bit 0) catches obfuscated
// OpenVPN, whose bytes are scrambled but whose first bytes still take a
// few distinct values per direction, in the rhythm of the opcodes.
//
// STUN on the OpenVPN port is never OpenVPN: its magic cookie excludes.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/vpn_provider.h"

#include <cstring>

namespace {

using quon::packet_reader;

constexpr uint32_t stun_magic_cookie = 0x2112A442;
// Hard resets are the first packets of a session; a larger one is not.
constexpr size_t max_hard_reset_payload = 1199;
// Payload packets the structural check may wait for an answer to decide.
constexpr uint16_t max_undecided_payload_packets = 5;
// Heuristic bounds of one message over TCP.
constexpr uint64_t min_message_length = 14;
constexpr uint64_t max_message_length = 6000;

enum verdict : uint8_t { undecided = 0, negative = 1, positive = 2 };

constexpr uint8_t opcode_client_hard_reset_v1 = 1;
constexpr uint8_t opcode_server_hard_reset_v1 = 2;
constexpr uint8_t opcode_client_hard_reset_v2 = 7;
constexpr uint8_t opcode_server_hard_reset_v2 = 8;
constexpr uint8_t opcode_client_hard_reset_v3 = 10;

bool known_opcode(uint8_t opcode) {
    return opcode >= 1 && opcode <= 11 && opcode != 3;
}

bool is_hard_reset(uint8_t opcode) {
    return opcode == opcode_client_hard_reset_v1 || opcode == opcode_server_hard_reset_v1 ||
           opcode == opcode_client_hard_reset_v2 || opcode == opcode_server_hard_reset_v2 ||
           opcode == opcode_client_hard_reset_v3;
}

verdict structural_result(const quon_openvpn_state &s) { return verdict(s.result & 0x03); }
verdict heuristic_result(const quon_openvpn_state &s) { return verdict((s.result >> 2) & 0x03); }
uint8_t values_stored(const quon_openvpn_state &s) { return static_cast<uint8_t>(s.result >> 4); }

void set_structural(quon_openvpn_state &s, verdict v) {
    s.result = static_cast<uint8_t>((s.result & ~0x03) | v);
}
void set_heuristic(quon_openvpn_state &s, verdict v) {
    s.result = static_cast<uint8_t>((s.result & ~0x0c) | (v << 2));
}
void set_values_stored(quon_openvpn_state &s, uint8_t count) {
    s.result = static_cast<uint8_t>((s.result & 0x0f) | (count << 4));
}

struct packet_context {
    packet_reader payload;
    packet_reader message; // from the opcode byte on
    uint8_t direction;
    uint16_t own_packets;   // payload packets of this direction, this one included
    uint16_t other_packets; // of the other direction
    uint16_t all_packets;
    bool tcp;
};

bool bytes_are_one(const packet_reader &message, size_t offset) {
    return message.be32(offset) == 1 && !message.truncated();
}

// Undecided while the flow is young, negative after that.
verdict wait_or_give_up(const packet_context &p) {
    return p.all_packets <= max_undecided_payload_packets ? undecided : negative;
}

// The server's hard reset acknowledges the client's: its ACK array ends in
// the session id the other direction announced. Finds the array's length
// byte behind an HMAC of 20 or 16 bytes (packet id 1 follows it) or right
// after the session id.
verdict ack_check(const quon_openvpn_state &s, const packet_context &p, uint8_t opcode) {
    if (p.other_packets == 0 ||
        (opcode != opcode_server_hard_reset_v1 && opcode != opcode_server_hard_reset_v2))
        return wait_or_give_up(p);
    const packet_reader &m = p.message;
    const size_t length = m.size();
    size_t offset = 9;
    if (length > 32 && (bytes_are_one(m, 29) || bytes_are_one(m, 25))) {
        offset = bytes_are_one(m, 29) ? 37 : 33;
        if (length <= offset + 8)
            return wait_or_give_up(p);
    } else if (length >= 29 && length <= 32 && bytes_are_one(m, 25)) {
        return wait_or_give_up(p);
    } else {
        const uint8_t b9 = m.u8(9), b10 = m.u8(10), b11 = m.u8(11), b12 = m.u8(12);
        const bool both = b10 != 0 && b11 != 0;
        const bool one = (b10 != 0) != (b11 != 0);
        if (b9 != 0 && (both || (one && b12 != 0)))
            return wait_or_give_up(p);
    }
    const uint8_t acked = m.u8(offset);
    if (acked == 0 || m.truncated())
        return wait_or_give_up(p);
    const size_t peer_id = offset + 4 * size_t{acked} + 1;
    const uint8_t other = p.direction ^ 1;
    if (!(s.session_id_set & (1u << other)))
        return negative;
    return m.matches(peer_id, s.session_id[other], 8) ? positive : negative;
}

verdict structural_check(quon_openvpn_state &s, const packet_context &p) {
    const size_t minimum = p.tcp ? 16 : 14;
    if (p.payload.size() < minimum)
        return negative;
    const uint8_t first = p.message.u8(0);
    const uint8_t opcode = first >> 3;
    if ((first & 0x07) != 0 || !known_opcode(opcode))
        return negative;
    uint8_t session_id[8];
    if (!p.message.copy(1, session_id, sizeof(session_id)))
        return negative;
    const uint8_t own_bit = static_cast<uint8_t>(1u << p.direction);
    uint8_t(&remembered)[8] = s.session_id[p.direction];

    if (p.own_packets == 1) {
        if (!is_hard_reset(opcode) || p.payload.size() > max_hard_reset_payload)
            return negative;
        if (p.tcp && p.payload.be16(0) != p.message.size())
            return negative;
        std::memcpy(remembered, session_id, sizeof(session_id));
        s.session_id_set |= own_bit;
        return ack_check(s, p, opcode);
    }
    if (is_hard_reset(opcode) && p.payload.size() > max_hard_reset_payload)
        return negative;
    if (!(s.session_id_set & own_bit)) {
        std::memcpy(remembered, session_id, sizeof(session_id));
        s.session_id_set |= own_bit;
        return ack_check(s, p, opcode);
    }
    if (std::memcmp(remembered, session_id, sizeof(session_id)) != 0)
        return negative;
    if (p.other_packets >= 2 || (p.other_packets == 0 && p.own_packets > 3))
        return positive;
    return ack_check(s, p, opcode);
}

// One message's first byte, with its key id bits cleared, against the
// values the directions showed so far.
verdict opcode_test(quon_openvpn_state &s, const packet_context &p, uint8_t first_byte,
                    int32_t num_messages) {
    const uint8_t value = first_byte & 0xf8;
    const uint8_t own = p.direction, other = p.direction ^ 1;
    const bool other_first_known = s.first_value_set & (1u << other);
    if (s.messages < UINT16_MAX)
        s.messages++;
    uint8_t stored = values_stored(s);

    if (p.own_packets == 1) {
        if (!(s.first_value_set & (1u << own))) {
            s.first_value[own] = value;
            s.first_value_set |= static_cast<uint8_t>(1u << own);
        }
        if (p.other_packets > 0 && other_first_known && s.first_value[other] == value)
            return negative;
    } else if ((s.first_value_set & (1u << own)) && value == s.first_value[own]) {
        if (stored > 0)
            return negative;
    } else if (p.other_packets == 0 || (other_first_known && value == s.first_value[other])) {
        return negative;
    } else if (stored < 4) {
        bool known = false;
        for (uint8_t i = 0; i < stored; i++)
            known |= s.values[i] == value;
        if (!known) {
            s.values[stored] = value;
            set_values_stored(s, ++stored);
        }
    } else if (value != s.values[3]) {
        return negative;
    }
    if (num_messages >= 0 && s.messages >= static_cast<uint32_t>(num_messages))
        return p.other_packets > 0 && p.own_packets > 0 && stored >= 2 ? positive : negative;
    return undecided;
}

verdict heuristic_check(quon_module *module, quon_flow *flow, quon_openvpn_state &s,
                        const packet_context &p) {
    const int32_t num_messages = module->config.openvpn_heuristics_num_messages;
    if (quon_ip_guess_id_is_specific(flow->guessed_protocol_by_ip))
        return negative;
    if (!p.tcp) {
        if (p.payload.size() < min_message_length)
            return negative;
        return opcode_test(s, p, p.payload.u8(0), num_messages);
    }
    // Over TCP each message has a 2-byte length; a message may continue in
    // the direction's next packets, whose first bytes are then skipped.
    uint16_t &owed = s.bytes_owed[p.direction];
    const uint64_t size = p.payload.size();
    uint64_t position = owed < size ? owed : size;
    owed = static_cast<uint16_t>(owed - position);
    while (position + 2 < size) {
        const uint64_t length = p.payload.be16(position);
        if (length < min_message_length || length > max_message_length)
            return negative;
        const verdict v = opcode_test(s, p, p.payload.u8(position + 2), num_messages);
        const uint64_t end = position + 2 + length;
        if (end > size) {
            owed = static_cast<uint16_t>(end - size);
            return v;
        }
        if (v != undecided)
            return v;
        position = end;
    }
    return undecided;
}

void set_openvpn(quon_module *module, quon_flow *flow, quon_confidence confidence) {
    const uint16_t provider = module->config.openvpn_subclassification_by_ip
                                  ? quon_vpn_provider_of(module, flow)
                                  : 0;
    if (provider)
        quon_set_flow_protocol(module, flow, provider, QUON_PROTO_OPENVPN, confidence);
    else
        quon_set_flow_protocol(module, flow, QUON_PROTO_OPENVPN, 0, confidence);
}

} // namespace

extern "C" {

void quon_search_openvpn(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const bool tcp = view.tcp_header != nullptr;
    const packet_reader payload = quon::payload_of(view);
    if (payload.size() > 10 && payload.be32(tcp ? 6 : 4) == stun_magic_cookie) {
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_OPENVPN);
        return;
    }

    quon_openvpn_state &s = flow->openvpn;
    const uint8_t direction = view.direction;
    const packet_context p{payload,
                           payload.from(tcp ? 2 : 0),
                           direction,
                           flow->payload_packets_by_direction[direction],
                           flow->payload_packets_by_direction[direction ^ 1],
                           flow->payload_packets,
                           tcp};

    if (structural_result(s) == undecided)
        set_structural(s, structural_check(s, p));
    if (structural_result(s) != positive) {
        if (!(module->config.openvpn_heuristics & 0x01))
            set_heuristic(s, negative);
        else if (heuristic_result(s) == undecided)
            set_heuristic(s, heuristic_check(module, flow, s, p));
    }

    if (structural_result(s) == positive) {
        set_openvpn(module, flow, QUON_CONFIDENCE_DPI);
    } else if (heuristic_result(s) == positive) {
        set_openvpn(module, flow, QUON_CONFIDENCE_DPI_AGGRESSIVE);
        quon_raise_risk(module, flow, QUON_OBFUSCATED_TRAFFIC, "Obfuscated OpenVPN");
    } else if (structural_result(s) == negative && heuristic_result(s) == negative) {
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_OPENVPN);
    }
}

void quon_register_openvpn_dissector(quon_module *module) {
    quon_add_dissector("OpenVPN", module, quon_search_openvpn,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_OPENVPN);
}

} // extern "C"
