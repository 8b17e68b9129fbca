// BitTorrent peers, trackers and the DHT, over TCP and UDP.
//
// Over TCP a peer connection opens with the handshake: the byte 19,
// "BitTorrent protocol", 8 reserved bytes, the 20-byte info hash of the
// torrent and the 20-byte peer id. Trackers and web seeds are HTTP: an
// announce carries "info_hash=" in its query, web-seed requests name
// "/webseed?info_hash=" or "/data?fid=", and a few clients give themselves
// away by their User-Agent or by the exact order of their request headers
// (one of them spells "Accpet"). Over UDP the peers speak uTP (a 20-byte
// header, version 1 in its low nibble, version 0 with a time stamp in
// seconds), the DHT (bencoded dictionaries: "d1:ad2:id20:" queries,
// "d1:rd2:id20:" replies) and local peer discovery ("BT-SEARCH * HTTP/1.1"
// multicast to 239.192.152.143:6771).
//
// A BitTorrent client opens many connections to the same peers, most of
// which carry nothing recognisable in their first packets, so every flow
// named here leaves its endpoints in the module's bittorrent cache: later
// flows between the same two addresses, or to the same peer port (or the
// two ports after it, which clients use for uTP and the DHT) are named from
// the cache.

#include "quon/core/dissector.h"
#include "quon/core/guess.h"
#include "quon/core/protocol_ids.h"
#include "quon/lib/hex_digit.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

using quon::packet_reader;

constexpr std::string_view handshake_text = "BitTorrent protocol";
// The info hash follows the protocol string and the 8 reserved bytes.
constexpr size_t hash_offset = 27;
constexpr size_t hash_size = 20;
// Flows with more payload packets than this are given up (or named from
// the cache).
constexpr uint16_t payload_packets_before_skip = 5;
constexpr uint8_t late_signature_attempts = 4;
constexpr uint16_t extra_packets = 3;
constexpr int64_t one_day = 86400;

// Web seeds behind this host name (as "name:port" in the Host header) are
// BitTorrent. The value is ours: seedr.cc, the public cloud torrent service
// (https://www.seedr.cc), which serves torrent contents over HTTP.
constexpr std::string_view web_seed_host = "seedr.cc";
static_assert(web_seed_host.size() == 8);

// uTP packet types, the high nibble of the first byte.
enum utp_type : uint8_t { utp_data = 0, utp_fin = 1, utp_state = 2, utp_reset = 3, utp_syn = 4 };

// The union member may be written only when no other protocol holds it.
quon_bittorrent_metadata *bittorrent_record(quon_flow *flow) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE &&
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_BITTORRENT)
        return nullptr;
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_BITTORRENT;
    return &flow->protocol_data.bittorrent;
}

bool hash_known(const quon_flow *flow) {
    return flow->protocol_data_kind == QUON_PROTOCOL_DATA_BITTORRENT &&
           flow->protocol_data.bittorrent.hash[0] != 0;
}

bool hash_wanted(const quon_module *module) { return module->config.bittorrent_hash != 0; }

// Where `needle` first occurs in the payload from `start` on, as
// quon_find_bounded finds it: the search stops at the first NUL byte.
size_t find_bounded(const packet_reader &payload, size_t start, const char *needle) {
    const packet_reader rest = payload.from(start);
    if (rest.empty())
        return packet_reader::npos;
    const char *text = reinterpret_cast<const char *>(rest.data());
    const char *found = quon_find_bounded(text, needle, rest.size());
    return found ? start + static_cast<size_t>(found - text) : packet_reader::npos;
}

// Copies the info hash behind the protocol string at `at`. `trailing` is
// the number of bytes that must follow the hash: 0 for the TCP handshake,
// 1 for the UDP forms.
void copy_hash(quon_flow *flow, const packet_reader &payload, size_t at, size_t trailing) {
    const size_t start = at + hash_offset;
    if (!payload.has(start, hash_size + trailing))
        return;
    if (quon_bittorrent_metadata *record = bittorrent_record(flow))
        payload.copy(start, record->hash, hash_size);
}

void capture_hash(quon_flow *flow, const packet_reader &payload, int offset) {
    const size_t at = offset >= 0 ? static_cast<size_t>(offset)
                                  : find_bounded(payload, 0, handshake_text.data());
    if (at != packet_reader::npos)
        copy_hash(flow, payload, at, 0);
}

// The UDP forms copy the hash of a handshake found inside the datagram
// only when at least one byte follows it.
void capture_udp_hash(quon_module *module, quon_flow *flow, const packet_reader &payload,
                      size_t at) {
    if (hash_wanted(module))
        copy_hash(flow, payload, at, 1);
}

void name_flow(quon_module *module, quon_flow *flow) {
    quon_set_bittorrent_flow(module, flow, -1, false, QUON_CONFIDENCE_DPI);
}

void epilogue(quon_module *module, quon_flow *flow) {
    if (flow->payload_packets > payload_packets_before_skip)
        quon_skip_bittorrent(module, flow);
}

// ---- TCP ----

bool starts(const quon_text_slice &line, std::string_view text, size_t minimum = 0) {
    return line.ptr && line.len >= text.size() && line.len >= minimum &&
           std::memcmp(line.ptr, text.data(), text.size()) == 0;
}

// Line `index` of the request exists and starts with `text`.
bool line_starts(const quon_packet_view &view, uint16_t index, std::string_view text,
                 size_t minimum = 0) {
    return index < view.line_count && index < quon_max_payload_lines &&
           starts(view.lines[index], text, minimum);
}

bool has_host(const quon_packet_view &view) {
    return view.host_line.ptr && view.host_line.len >= 7;
}

// The request forms of two old Windows clients, told apart by their line
// count.
bool mozilla_form(const quon_packet_view &view) {
    const quon_text_slice &agent = view.user_agent_line;
    const uint16_t lines = view.line_count;
    const bool ten_lines =
        lines == 10 || (lines == 11 && view.lines[10].ptr && view.lines[10].len == 0);
    if (ten_lines)
        return starts(agent, "Mozilla/4.0 ", 13) && has_host(view) &&
               line_starts(view, 2, "Keep-Alive: 300") &&
               line_starts(view, 3, "Connection: Keep-alive") &&
               (line_starts(view, 4, "Accpet: */*") || line_starts(view, 4, "Accept: */*")) &&
               line_starts(view, 5, "Range: bytes=") && line_starts(view, 7, "Pragma: no-cache") &&
               line_starts(view, 8, "Cache-Control: no-cache");
    if (lines != 7 && lines != 8)
        return false;
    const bool common = starts(agent, "Mozilla/4.0 (compatible; MSIE 6.0;", 35) &&
                        has_host(view) && view.lines[2].ptr && view.lines[2].len == 11 &&
                        line_starts(view, 2, "Accept: */*") && line_starts(view, 3, "Referer: ");
    if (!common)
        return false;
    if (lines == 8)
        return line_starts(view, 5, "Range: bytes=", 14) &&
               line_starts(view, 6, "Connection: Keep-Alive");
    return line_starts(view, 5, "Connection: Keep-Alive");
}

bool client_signature(const quon_packet_view &view) {
    const quon_text_slice &agent = view.user_agent_line;
    if (agent.ptr && agent.len > 8) {
        if (starts(agent, "Azureus ") || (agent.len != 9 && starts(agent, "BitTorrent")) ||
            (agent.len != 9 && agent.len != 10 && starts(agent, "BTWebClient")))
            return true;
        if (starts(agent, "Shareaza ") && view.line_count > 8 &&
            line_starts(view, 8, "X-Queue: "))
            return true;
    }
    return mozilla_form(view);
}

using quon::is_hex_digit;

// An "info_hash=" parameter whose value starts with 20 characters, each a
// %-escape or a printable byte, anywhere in the request line.
bool info_hash_parameter(const packet_reader &payload) {
    constexpr std::string_view key = "info_hash=";
    const size_t n = payload.size();
    for (size_t i = 4; n - i > 49 && payload.u8(i) != '\r'; i++) {
        if (!payload.matches(i, key))
            continue;
        size_t at = i + key.size();
        for (int characters = 0; characters < 20; characters++) {
            if (n - at < 3)
                return false;
            const uint8_t c = payload.u8(at);
            if (c == '%') {
                if (!is_hex_digit(payload.u8(at + 1)) || !is_hex_digit(payload.u8(at + 2)))
                    return false;
                at += 3;
            } else if (c >= 0x20 && c <= 0x7e) {
                at++;
            } else {
                return false;
            }
        }
        return true;
    }
    return false;
}

// The info hash an announce (or a web seed request) names: the value of
// its first "info_hash=" parameter on the request line, 20 bytes each
// written as itself or as a %-escape. Kept when the hash is wanted and
// still unknown; a value that is not 20 such bytes keeps nothing.
void copy_announced_hash(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    if (!hash_wanted(module) || hash_known(flow))
        return;
    const size_t line_end = payload.find('\r');
    const size_t found = payload.find("info_hash=");
    if (found == packet_reader::npos || (line_end != packet_reader::npos && found > line_end))
        return;
    uint8_t hash[hash_size];
    size_t at = found + std::string_view("info_hash=").size();
    for (uint8_t &byte : hash) {
        if (!payload.has(at, 1))
            return;
        const uint8_t c = payload.u8(at);
        if (c == '%' && payload.has(at, 3) && is_hex_digit(payload.u8(at + 1)) &&
            is_hex_digit(payload.u8(at + 2))) {
            byte = static_cast<uint8_t>(quon::hex_digit_value(payload.u8(at + 1)) << 4 |
                                        quon::hex_digit_value(payload.u8(at + 2)));
            at += 3;
        } else if (c > 0x20 && c <= 0x7e && c != '%' && c != '&') {
            byte = c;
            at++;
        } else {
            return;
        }
    }
    if (quon_bittorrent_metadata *record = bittorrent_record(flow))
        std::memcpy(record->hash, hash, hash_size);
}

bool web_seed_host_request(quon_module *module, quon_flow *flow) {
    quon_parse_packet_lines(module, flow);
    const quon_text_slice &host = module->packet.host_line;
    return host.ptr && host.len >= 9 && starts(host, web_seed_host) &&
           host.ptr[web_seed_host.size()] == ':';
}

// A Windows client's 80-byte UDP-tracker-like greeting over TCP.
bool eighty_byte_pattern(const packet_reader &payload) {
    static constexpr uint8_t head[] = {0x4C, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x57, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00};
    static constexpr uint8_t tail[] = {0x28, 0x23, 0x00, 0x00, 0x01, 0x00,
                                       0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
    return payload.matches(0, head, sizeof(head)) && payload.matches(52, tail, sizeof(tail));
}

// The HTTP-borne forms, for payloads of 24 bytes and more: true when the
// flow is BitTorrent.
bool http_forms(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    const size_t n = payload.size();
    if (payload.starts_with("GET /webseed?info_hash="))
        return true;
    if (n <= 50)
        return false;
    if (n > 60 && payload.starts_with("GET /data?fid=") && payload.matches(54, "&size="))
        return true;
    if (n > 60 && n <= 90) {
        if (n == 80)
            return eighty_byte_pattern(payload);
    } else if (n > 90 && (payload.starts_with("GET ") || payload.starts_with("POST "))) {
        quon_parse_packet_lines(module, flow);
        if (client_signature(module->packet) || info_hash_parameter(payload))
            return true;
    }
    return payload.starts_with("GET") && web_seed_host_request(module, flow);
}

void search_tcp(quon_module *module, quon_flow *flow, const packet_reader &payload) {
    const size_t n = payload.size();
    if (n <= 1)
        return epilogue(module, flow);
    if (flow->payload_packets == 2) {
        if (n <= 20)
            return;
        if (payload.starts_with(handshake_text)) {
            quon_set_bittorrent_flow(module, flow, 0, true, QUON_CONFIDENCE_DPI);
            return epilogue(module, flow);
        }
        if (payload.u8(0) != 19 && n < 24)
            return;
    }
    if (n <= 20)
        return epilogue(module, flow);
    if (payload.u8(0) == 19 && payload.matches(1, handshake_text)) {
        quon_set_bittorrent_flow(module, flow, 1, true, QUON_CONFIDENCE_DPI);
        return epilogue(module, flow);
    }
    if (n <= 23)
        return epilogue(module, flow);
    if (http_forms(module, flow, payload)) {
        copy_announced_hash(module, flow, payload);
        quon_set_bittorrent_flow(module, flow, -1, true, QUON_CONFIDENCE_DPI);
    }
    epilogue(module, flow);
}

// ---- UDP ----

// The length of the uTP header with its extension records, or 0 when the
// extensions do not end inside the datagram.
size_t utp_header_length(const packet_reader &p) {
    size_t length = 20;
    if (p.u8(1) == 0)
        return length;
    if (p.size() < 22)
        return 0;
    for (int extension = 0; extension < 4; extension++) {
        const uint8_t next_type = p.u8(length);
        if (next_type > 2 || !p.has(length, 2))
            return 0;
        length += static_cast<size_t>(p.u8(length + 1)) + 2;
        if (next_type == 0)
            return length;
        if (length >= p.size() - 1)
            return 0;
    }
    return 0;
}

enum class next_step { classified, wait, version0_form, version0 };

// Names the flow when the handshake string (and its hash) sits behind a
// uTP header.
void utp_handshake(quon_module *module, quon_flow *flow, const packet_reader &p) {
    const size_t at = find_bounded(p, 20, handshake_text.data());
    if (at != packet_reader::npos)
        capture_udp_hash(module, flow, p, at);
    name_flow(module, flow);
}

next_step utp_version1(quon_module *module, quon_flow *flow, const packet_reader &p,
                       size_t header) {
    const size_t n = p.size();
    if (p.u8(0) > 0x4F || p.u8(1) > 2)
        return next_step::version0_form;
    const uint8_t type = p.u8(0) >> 4;
    const bool ids = p.be16(2) != 0 && p.be32(4) != 0;
    const bool window_ok = p.be32(12) != 0 || n == header;
    switch (type) {
    case utp_syn:
        if (p.be32(8) != 0 || n != header || !ids)
            return next_step::version0;
        break;
    case utp_state:
        if (n != header || !ids)
            return next_step::version0;
        break;
    case utp_fin:
    case utp_reset:
        if (!ids || !window_ok)
            return next_step::version0_form;
        break;
    default: // utp_data
        if (n == header || !ids)
            return next_step::version0;
        break;
    }
    const size_t at = find_bounded(p, 20, handshake_text.data());
    if (at != packet_reader::npos) {
        capture_udp_hash(module, flow, p, at);
        flow->extra_dissection = nullptr;
    } else if (type == utp_data && flow->payload_packets <= 2) {
        return next_step::wait;
    }
    name_flow(module, flow);
    return next_step::classified;
}

// The DHT and tracker words that give a datagram away anywhere inside it.
constexpr const char *late_signatures[] = {":target20:", ":find_node1:",  "d1:ad2:id20:",
                                           ":info_hash20:", ":filter64", "d1:rd2:id20:"};

// Returns true when the epilogue follows.
bool late_signature(quon_module *module, quon_flow *flow, const packet_reader &p) {
    if (flow->bittorrent_packets < UINT8_MAX)
        flow->bittorrent_packets++;
    if (flow->bittorrent_packets > late_signature_attempts) {
        quon_skip_bittorrent(module, flow);
        return true;
    }
    if (p.size() <= 19)
        return false;
    for (const char *signature : late_signatures)
        if (find_bounded(p, 0, signature) != packet_reader::npos) {
            name_flow(module, flow);
            return true;
        }
    const size_t at = find_bounded(p, 0, handshake_text.data());
    if (at == packet_reader::npos)
        return false;
    capture_udp_hash(module, flow, p, at);
    name_flow(module, flow);
    return true;
}

// An AYIYA tunnel packet (IPv6 in UDP): a 4-byte header giving the
// identity's size (2 to the power of its high nibble) and the signature's
// (four times the next high nibble), a time stamp in seconds, the identity,
// the signature, then an IPv6 packet whose payload length fills the
// datagram (next header 41) or nothing (59, a heartbeat).
bool ayiya_packet(const packet_reader &p) {
    constexpr uint8_t ipv6_inside = 41;
    constexpr uint8_t nothing_inside = 59;
    constexpr size_t ipv6_header = 40;
    const size_t inner = 8 + (size_t{1} << (p.u8(0) >> 4)) + static_cast<size_t>(p.u8(1) >> 4) * 4;
    if (p.u8(3) == nothing_inside)
        return inner == p.size();
    return p.u8(3) == ipv6_inside && p.has(inner, ipv6_header) && p.u8(inner) >> 4 == 6 &&
           inner + ipv6_header + p.be16(inner + 4) == p.size();
}

void search_udp(quon_module *module, quon_flow *flow, const packet_reader &p) {
    if (ntohs(flow->client_port) < 1024 || ntohs(flow->server_port) < 1024) {
        quon_skip_bittorrent(module, flow);
        return;
    }
    const size_t n = p.size();
    if (n > 12) {
        if ((n >= 23 && p.starts_with("BT-SEARCH * HTTP/1.1\r\n")) ||
            p.starts_with("d1:ad2:id20:")) {
            quon_set_bittorrent_flow(module, flow, -1, true, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    if (n > 19) {
        next_step step = next_step::version0;
        if (const size_t header = utp_header_length(p); header != 0)
            step = (p.u8(0) & 0x0F) == 1 ? utp_version1(module, flow, p, header)
                                         : next_step::version0_form;
        else
            step = next_step::version0;
        if (step == next_step::classified)
            return epilogue(module, flow);
        if (step == next_step::wait)
            return;
        if (step == next_step::version0_form && p.u8(0) == 0x60 && p.be32(1) == 0) {
            utp_handshake(module, flow, p);
            return epilogue(module, flow);
        }
        // Version 0: a time stamp in seconds, which must be close to ours.
        // An AYIYA tunnel header has one at the same place.
        if (p.u8(18) <= 5 && p.u8(17) <= 2 && !ayiya_packet(p)) {
            const int64_t stamp = p.be32(4);
            const int64_t now = static_cast<int64_t>(module->packet.time_ms / 1000);
            if (stamp - now < one_day && now - stamp < one_day) {
                utp_handshake(module, flow, p);
                return epilogue(module, flow);
            }
        } else if (find_bounded(p, 20, handshake_text.data()) != packet_reader::npos) {
            name_flow(module, flow);
            return;
        }
    }
    if (late_signature(module, flow, p))
        epilogue(module, flow);
}

void store_keys(quon_module *module, quon_flow *flow) {
    quon_lru *cache = module->lru_caches[QUON_MODULE_CACHE_BITTORRENT];
    if (!cache)
        return;
    const auto now = static_cast<uint32_t>(quon_flow_time_seconds(flow));
    const uint64_t keys[] = {
        quon_build_bittorrent_endpoint_key(flow, true, 0),
        quon_build_bittorrent_endpoint_key(flow, false, 0),
        quon_build_bittorrent_pair_key(flow),
        quon_build_bittorrent_endpoint_key(flow, true, 1),
        quon_build_bittorrent_endpoint_key(flow, true, 2),
    };
    for (const uint64_t key : keys)
        quon_lru_store(cache, key, QUON_PROTO_BITTORRENT, now);
}

uint64_t address_hash(const quon_ip_address &address) {
    return quon_mult31_hash(address.bytes, sizeof(address.bytes));
}

constexpr uint32_t broadcast = 0xFFFFFFFFu;

} // namespace

extern "C" {

uint64_t quon_build_bittorrent_endpoint_key(const quon_flow *flow, bool client_side,
                                            uint16_t delta) {
    if (!flow)
        return 0;
    const uint16_t port =
        client_side ? htons(static_cast<uint16_t>(ntohs(flow->client_port) + delta))
                    : flow->server_port;
    const quon_ip_address &address = client_side ? flow->client_address : flow->server_address;
    if (flow->is_ipv6)
        return (address_hash(address) << 16) | port;
    return (static_cast<uint64_t>(address.ipv4) << 32) | port;
}

uint64_t quon_build_bittorrent_pair_key(const quon_flow *flow) {
    if (!flow)
        return 0;
    if (flow->is_ipv6)
        return (address_hash(flow->client_address) << 32) |
               (address_hash(flow->server_address) & 0xFFFFFFFFu);
    return (static_cast<uint64_t>(flow->client_address.ipv4) << 32) | flow->server_address.ipv4;
}

void quon_set_bittorrent_flow(quon_module *module, quon_flow *flow, int offset, bool capture,
                              quon_confidence confidence) {
    if (!module || !flow)
        return;
    const bool wanted = hash_wanted(module);
    if (wanted && capture)
        capture_hash(flow, quon::payload_of(module), offset);
    quon_set_flow_app_protocol(module, flow, QUON_PROTO_BITTORRENT, confidence);
    if (wanted && !hash_known(flow)) {
        flow->extra_packet_budget = extra_packets;
        flow->extra_dissection = quon_search_bittorrent_again;
    }
    store_keys(module, flow);
}

void quon_skip_bittorrent(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->app_protocol == QUON_PROTO_BITTORRENT)
        return;
    if (quon_bittorrent_cache_hit(module, flow))
        quon_set_bittorrent_flow(module, flow, -1, false, QUON_CONFIDENCE_DPI_CACHE);
    else
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_BITTORRENT);
}

int quon_search_bittorrent_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    capture_hash(flow, quon::payload_of(module), -1);
    return flow->extra_dissection != nullptr ? 1 : 0;
}

void quon_search_bittorrent(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = module->packet;
    if (view.ipv4_header) {
        const packet_reader ip = quon::ip_header_of(view);
        if (ip.be32(12) == broadcast || ip.be32(16) == broadcast) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        if (view.udp_header) {
            const packet_reader udp = quon::udp_header_of(view);
            for (const uint16_t port : {udp.be16(0), udp.be16(2)})
                if (port == 3544 || port == 5246 || port == 5247) {
                    QUON_EXCLUDE_DISSECTOR(module, flow);
                    return;
                }
        }
    }
    if (flow->app_protocol == QUON_PROTO_BITTORRENT)
        return epilogue(module, flow);
    const packet_reader payload = quon::payload_of(module);
    if (view.tcp_header)
        search_tcp(module, flow, payload);
    else if (view.udp_header)
        search_udp(module, flow, payload);
}

int quon_bittorrent_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return 0;
    char text[hash_size * 2 + 1] = "";
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_BITTORRENT) {
        const uint8_t *hash = flow->protocol_data.bittorrent.hash;
        bool zero = true;
        for (size_t i = 0; i < hash_size; i++)
            zero &= hash[i] == 0;
        for (size_t i = 0; !zero && i < hash_size; i++)
            quon_bounded_format(text + 2 * i, 3, "%02x", hash[i]);
    }
    int failed = quon_serializer_open_block(serializer, "bittorrent");
    failed |= quon_serializer_put_str(serializer, "hash", text);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_bittorrent_dissector(quon_module *module) {
    quon_add_dissector("BitTorrent", module, quon_search_bittorrent,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_BITTORRENT);
}

} // extern "C"
