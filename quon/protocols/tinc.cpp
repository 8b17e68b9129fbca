// tinc 1.0: a TCP meta connection, then the tunnel's UDP packets.
//
// The meta protocol is text, one request a line, with the request number
// first: each side sends its ID ("0 <name> 17\n", 17 being the protocol
// version), then its METAKEY ("1 <cipher> <digest> <MAC length>
// <compression> <key in upper-case hex>\n"). A daemon writes its ID and
// METAKEY together when it answers an ID, and everything it sends after
// its METAKEY is encrypted, so a segment may hold several requests and end
// in encrypted bytes: the requests are read line by line, and a METAKEY
// ends the clear part of its segment.
//
// After both METAKEYs the daemons exchange encrypted packets over UDP
// between the same two hosts, which carry nothing to recognise. So a
// completed meta handshake leaves {client address, server address, server
// port} in the module's tinc cache, and the first UDP packet between those
// endpoints takes the entry out and is tinc. IPv4 only.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <cstring>

namespace {

using quon::packet_reader;

constexpr uint32_t tinc_cache_size = 10;
constexpr size_t key_length = 10;
constexpr uint8_t ids_expected = 2;
constexpr uint8_t handshake_done = 4;

bool is_blank(uint8_t c) { return c == ' '; }
using quon::is_digit;
bool is_upper_hex(uint8_t c) { return is_digit(c) || (c >= 'A' && c <= 'F'); }

// "0 <name> 17\n": one line, its LF included.
bool is_id_message(const packet_reader &line) {
    const size_t size = line.size();
    if (size <= 6 || !line.starts_with("0 ") || line.u8(size - 1) != '\n')
        return false;
    size_t position = 2;
    while (position < size && !is_blank(line.u8(position)) && line.u8(position) != '\n')
        position++;
    if (position == 2)
        return false;
    return position + 4 == size && line.matches(position, " 17\n");
}

// "1 <n> <n> <n> <n> <HEX>\n": one line, its LF included.
bool is_metakey_message(const packet_reader &line) {
    const size_t size = line.size();
    if (size <= 11 || !line.starts_with("1 ") || line.u8(size - 1) != '\n')
        return false;
    size_t position = 2;
    for (int number = 0; number < 4; number++) {
        const size_t start = position;
        while (position < size && is_digit(line.u8(position)))
            position++;
        if (position == start || line.u8(position) != ' ')
            return false;
        position++;
    }
    const size_t key_start = position;
    while (position < size && is_upper_hex(line.u8(position)))
        position++;
    return position > key_start && position + 1 == size;
}

// {first address, second address, port} as they stand on the wire.
void make_key(uint8_t (&key)[key_length], const uint8_t *first, const uint8_t *second,
              const uint8_t *port) {
    std::memcpy(key, first, 4);
    std::memcpy(key + 4, second, 4);
    std::memcpy(key + 8, port, 2);
}

void check_udp(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    const packet_reader ip = quon::ip_header_of(view);
    const packet_reader udp = quon::udp_header_of(view);
    uint8_t source[4], destination[4], source_port[2], destination_port[2];
    if (module->tinc_cache && view.ipv4_header && ip.copy(12, source, 4) &&
        ip.copy(16, destination, 4) && udp.copy(0, source_port, 2) &&
        udp.copy(2, destination_port, 2)) {
        uint8_t key[key_length];
        make_key(key, source, destination, destination_port);
        bool found = quon_bytecache_remove(module->tinc_cache, key, key_length) == 0;
        if (!found) {
            make_key(key, destination, source, source_port);
            found = quon_bytecache_remove(module->tinc_cache, key, key_length) == 0;
        }
        if (found)
            quon_set_flow_protocol(module, flow, QUON_PROTO_TINC, 0, QUON_CONFIDENCE_DPI_CACHE);
    }
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_TINC);
}

// Remembers the meta connection's endpoints for its tunnel.
void remember_tunnel(quon_module *module, const quon_flow *flow) {
    if (!module->tinc_cache)
        module->tinc_cache = quon_bytecache_create(tinc_cache_size);
    if (!module->tinc_cache)
        return;
    uint8_t port[2]; // network order, as on the wire
    std::memcpy(port, &flow->server_port, sizeof(port));
    uint8_t key[key_length];
    make_key(key, flow->client_address.bytes, flow->server_address.bytes, port);
    quon_bytecache_add(module->tinc_cache, key, key_length);
}

} // namespace

extern "C" {

void quon_check_tinc(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->app_protocol == QUON_PROTO_TINC)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    if (view.udp_header) {
        check_udp(module, flow);
        return;
    }
    const packet_reader payload = quon::payload_of(view);
    size_t position = 0;
    while (position < payload.size()) {
        const size_t end = payload.find('\n', position);
        if (end == packet_reader::npos)
            break; // a line without its end is no request
        const packet_reader line = payload.sub(position, end + 1 - position);
        if (flow->tinc_handshake < ids_expected && is_id_message(line)) {
            flow->tinc_handshake++;
        } else if (flow->tinc_handshake >= ids_expected && flow->tinc_handshake < handshake_done &&
                   is_metakey_message(line)) {
            if (++flow->tinc_handshake == handshake_done) {
                remember_tunnel(module, flow);
                quon_set_flow_protocol(module, flow, QUON_PROTO_TINC, 0, QUON_CONFIDENCE_DPI);
            }
            return; // what follows a METAKEY is encrypted
        } else {
            quon_exclude_protocol_dissector(module, flow, QUON_PROTO_TINC);
            return;
        }
        position = end + 1;
    }
    if (position < payload.size() || payload.size() == 0)
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_TINC);
}

void quon_register_tinc_dissector(quon_module *module) {
    quon_add_dissector("TINC", module, quon_check_tinc,
                       QUON_SELECT_IPV4_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_TINC);
}

} // extern "C"
