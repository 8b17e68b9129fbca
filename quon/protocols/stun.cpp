// STUN and TURN.
//
// A STUN message is a 20-byte header (type, length, the magic cookie
// 0x2112A442, a 96-bit transaction id) followed by attributes of type,
// length and a value padded to 4 bytes; over TCP it may carry the 2-byte
// length framing of RFC 4571, and Teams wraps it in a 12-byte header that
// starts FF 10. Older clients send the classic form without the cookie,
// which is taken only for its well-known types and when the attributes
// fill the message exactly. Calling applications betray themselves by
// private attribute types, realms and software names; what a flow is
// found to be is remembered per endpoint in the module's stun cache, so
// that the media flows between the same endpoints are named at once.
//
// After classifying, the dissector keeps watching the flow: ICE media
// paths turn into DTLS (handed to the TLS dissector with ten more packets
// of budget, and taken back when it is not DTLS after all), SRTP or RTP
// and RTCP, or TURN ChannelData, whose payload is parsed as a message
// again. Messages nested in a DATA attribute, ChannelData or a Teams
// wrapper are parsed one level deep only.

#include "quon/core/dissector.h"
#include "quon/core/guess.h"
#include "quon/protocols/client_cache.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/tls.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

constexpr uint32_t magic_cookie = 0x2112A442;
constexpr size_t header_size = 20;

// Realm fragments that name a calling application or a category. The
// brand words "facebook", "telegram" and "viber" are matched as written;
// the domains are the services' public names.
struct realm_rule {
    std::string_view fragment;
    uint16_t app;
    uint32_t category;
    bool needs_signal_client; // only for clients the Signal cache knows
};
constexpr std::array<realm_rule, 8> realm_rules = {{
    // Google's TURN relays (Meet, Duo) name their realm after the company's domain.
    {"google.com", QUON_PROTO_GOOGLECALL, 0, false},
    // Signal's own TURN relays: the service's domain and the one of its
    // former operator, Open Whisper Systems (signal.org, whispersystems.org).
    {"signal.org", QUON_PROTO_SIGNALVOIP, 0, false},
    {"whispersystems.org", QUON_PROTO_SIGNALVOIP, 0, false},
    {"facebook", QUON_PROTO_FACEBOOKVOIP, 0, false},
    // The content network of a large adult-video site (phncdn.com serves
    // its media and live cams).
    {"phncdn.com", 0, QUON_CATEGORY_ADULT_CONTENT, false},
    {"telegram", QUON_PROTO_TELEGRAMVOIP, 0, false},
    {"viber", QUON_PROTO_VIBERVOIP, 0, false},
    // Cloudflare's managed TURN service (turn.cloudflare.com, documented
    // with Cloudflare Realtime), which Signal's clients use among others.
    {"cloudflare.com", QUON_PROTO_SIGNALVOIP, 0, true},
}};

// Attribute types.
constexpr uint16_t attr_mapped_address = 0x0001;
constexpr uint16_t attr_xor_peer_address = 0x0012;
constexpr uint16_t attr_data = 0x0013;
constexpr uint16_t attr_realm = 0x0014;
constexpr uint16_t attr_xor_relayed_address = 0x0016;
constexpr uint16_t attr_xor_mapped_address = 0x0020;
constexpr uint16_t attr_software = 0x8022;
constexpr uint16_t attr_ice_controlled = 0x8029;
constexpr uint16_t attr_ice_controlling = 0x802A;
constexpr uint16_t attr_response_origin = 0x802B;
constexpr uint16_t attr_other_address = 0x802C;

// Offsets of the address attributes in the monitoring copy.
enum scratch_slot : uint8_t {
    slot_mapped = 0,
    slot_peer = 1,
    slot_relayed = 2,
    slot_response_origin = 3,
    slot_other = 4,
    slot_count = 5,
};
constexpr size_t scratch_entry_size = 20;
static_assert(sizeof(quon_address_port) <= scratch_entry_size);

// Teams' wrapper: FF 10, a 16-bit length of what follows its first 4
// bytes, and 8 more bytes before the message.
constexpr size_t teams_wrapper_size = 12;

// The deepest level of a message inside a message (DATA, ChannelData, a
// Teams wrapper) that is parsed.
constexpr int max_depth = 1;

uint8_t &stun_flags(quon_flow *flow) {
    return flow->l4_protocol == quon_ip_tcp ? flow->l4.tcp.stun_flags : flow->l4.udp.stun_flags;
}

bool monitored(const quon_flow *flow) { return flow->state == QUON_FLOW_MONITORING; }

bool stun_monitored(const quon_module *module) {
    return quon_protocol_monitored(module, QUON_PROTO_STUN);
}

uint32_t flow_seconds(const quon_flow *flow) {
    return static_cast<uint32_t>(quon_flow_time_seconds(flow));
}

// The key of an endpoint in the stun cache: an IPv4 address as stored
// (network order) << 32 | the port in network order; an IPv6 address by
// its mult31 hash << 16 | the port in host order. Every store and lookup
// goes through here.
uint64_t endpoint_key(const quon_ip_address &address, bool ipv6, uint16_t network_port) {
    if (ipv6)
        return quon_mult31_hash(address.bytes, sizeof(address.bytes)) << 16 | ntohs(network_port);
    return uint64_t{address.ipv4} << 32 | network_port;
}

quon_lru *stun_cache(const quon_module *module) {
    return module->lru_caches[QUON_MODULE_CACHE_STUN];
}

void cache_endpoints(quon_module *module, quon_flow *flow, uint16_t app) {
    quon_lru *cache = stun_cache(module);
    if (!cache)
        return;
    const bool ipv6 = flow->is_ipv6;
    quon_lru_store(cache, endpoint_key(flow->client_address, ipv6, flow->client_port), app,
                   flow_seconds(flow));
    quon_lru_store(cache, endpoint_key(flow->server_address, ipv6, flow->server_port), app,
                   flow_seconds(flow));
}

uint16_t cached_app(quon_module *module, quon_flow *flow) {
    quon_lru *cache = stun_cache(module);
    if (!cache)
        return 0;
    const bool ipv6 = flow->is_ipv6;
    uint16_t value = 0;
    if (quon_lru_lookup(cache, endpoint_key(flow->client_address, ipv6, flow->client_port),
                        &value, false, flow_seconds(flow)) &&
        value != 0)
        return value;
    value = 0;
    if (quon_lru_lookup(cache, endpoint_key(flow->server_address, ipv6, flow->server_port),
                        &value, false, flow_seconds(flow)) &&
        value != 0)
        return value;
    return 0;
}

// Google's STUN servers: 74.125.250.0/24, 142.250.82.0/24,
// 2001:4860:4864:5::/64 and 2001:4860:4864:6::/64.
bool google_stun_server(const quon_ip_address &address, bool ipv6) {
    const uint8_t *b = address.bytes;
    if (!ipv6)
        return (b[0] == 74 && b[1] == 125 && b[2] == 250) ||
               (b[0] == 142 && b[1] == 250 && b[2] == 82);
    static constexpr uint8_t prefix[6] = {0x20, 0x01, 0x48, 0x60, 0x48, 0x64};
    return std::memcmp(b, prefix, sizeof(prefix)) == 0 && b[6] == 0 &&
           (b[7] == 5 || b[7] == 6);
}

bool on_google_stun_port(uint16_t port) {
    return port == 3478 || (port >= 19302 && port <= 19309);
}

// Classic (cookie-less) types: Binding, Shared Secret, and the TURN
// drafts' Allocate, Send, Data, Set Active Destination with their
// responses and errors.
bool classic_type(uint16_t type) {
    switch (type) {
    case 0x0001: case 0x0101: case 0x0111: case 0x0002: case 0x0102: case 0x0112:
    case 0x0003: case 0x0103: case 0x0004: case 0x0104: case 0x0006: case 0x0106:
    case 0x0113: case 0x0114: case 0x0115: case 0x0116:
        return true;
    default:
        return false;
    }
}

bool whatsapp_type(uint16_t type) {
    return type == 0x0800 || type == 0x0801 || type == 0x0802 || type == 0x0804 ||
           type == 0x0805;
}

// The attributes of a classic message add up to exactly its length.
bool attributes_fill(const quon::packet_reader &message, size_t length) {
    size_t offset = header_size;
    const size_t end = header_size + length;
    while (offset + 4 <= end) {
        const size_t padded = (size_t{message.be16(offset + 2)} + 3) & ~size_t{3};
        offset += 4 + padded;
    }
    return offset == end;
}

// One address attribute's value: family 1 (IPv4, 8 bytes) or 2 (IPv6, 20
// bytes), the port, then the address; the XOR form masks them with the
// cookie and the transaction id.
bool read_address(const quon::packet_reader &value, size_t padded_length, bool xor_form,
                  const quon::packet_reader &message, quon_address_port *out) {
    const uint8_t family = value.u8(1);
    if (!((padded_length == 8 && family == 1) || (padded_length == 20 && family == 2)) ||
        !value.has(0, padded_length))
        return false;
    quon_address_port result{};
    result.port = value.be16(2);
    if (xor_form)
        result.port ^= static_cast<uint16_t>(magic_cookie >> 16);
    if (family == 1) {
        value.copy(4, result.address.bytes, 4);
        if (xor_form)
            for (int i = 0; i < 4; i++)
                result.address.bytes[i] ^= static_cast<uint8_t>(magic_cookie >> (24 - 8 * i));
    } else {
        value.copy(4, result.address.bytes, 16);
        result.flags = 1;
        if (xor_form) {
            uint8_t mask[16];
            for (int i = 0; i < 4; i++)
                mask[i] = static_cast<uint8_t>(magic_cookie >> (24 - 8 * i));
            message.copy(8, mask + 4, 12);
            for (int i = 0; i < 16; i++)
                result.address.bytes[i] ^= mask[i];
        }
    }
    *out = result;
    return true;
}

void keep_address(quon_flow *flow, quon_address_port &field, scratch_slot slot,
                  const quon_address_port &address) {
    if (field.port == 0)
        field = address;
    if (flow->packet_scratch && flow->packet_scratch_size >= slot_count * scratch_entry_size)
        std::memcpy(static_cast<uint8_t *>(flow->packet_scratch) + slot * scratch_entry_size,
                    &address, sizeof(address));
}

// The realm, lower-cased, into `text`; false when it holds a byte that is
// not printable (the host name would show it as '?').
bool realm_text(const quon::packet_reader &value, char (&text)[256], size_t &length) {
    length = std::min<size_t>(value.size(), sizeof(text) - 1);
    for (size_t i = 0; i < length; i++) {
        const uint8_t c = value.u8(i);
        if (c < 0x20 || c > 0x7e || c == '?')
            return false;
        text[i] = static_cast<char>(std::tolower(c));
    }
    text[length] = '\0';
    return true;
}

void read_realm(quon_module *module, quon_flow *flow, const quon::packet_reader &value,
                uint16_t *app, uint32_t *category) {
    if (!flow->host_name) {
        const char *stored = quon_set_flow_host_name(
            flow, reinterpret_cast<const char *>(value.data()), value.size(),
            QUON_HOST_CLEAN_TEXT);
        if (stored && std::strchr(stored, '?')) {
            quon_release_memory(flow->host_name);
            flow->host_name = nullptr;
            return;
        }
    }
    char text[256];
    size_t length = 0;
    if (!realm_text(value, text, length))
        return;
    const std::string_view realm(text, length);
    for (const realm_rule &rule : realm_rules) {
        if (realm.find(rule.fragment) == std::string_view::npos)
            continue;
        if (rule.needs_signal_client && !quon_lookup_signal_cache(module, flow))
            continue;
        if (rule.app != 0)
            *app = rule.app;
        if (rule.category != 0)
            *category = rule.category;
        return;
    }
}

struct parse_state {
    quon_module *module;
    quon_flow *flow;
    int depth;
};

int parse_message(const parse_state &state, uint16_t *app, uint32_t *category);

// The UDP callback's look at one payload (the packet's, or a message
// inside it at depth 1).
void look_at_payload(const parse_state &state);

// Runs `body` with the view's payload narrowed to `inner`, then restores
// the view.
template <typename Body>
void with_payload(quon_module *module, const quon::packet_reader &inner, Body body) {
    quon_packet_view &view = quon::packet_of(module);
    const uint8_t *saved_payload = view.payload;
    const uint16_t saved_length = view.payload_length;
    view.payload = inner.data();
    view.payload_length = static_cast<uint16_t>(inner.size());
    body();
    view.payload = saved_payload;
    view.payload_length = saved_length;
}

void look_at_nested(const parse_state &state, const quon::packet_reader &inner) {
    if (state.depth >= max_depth || inner.empty())
        return;
    const parse_state nested{state.module, state.flow, state.depth + 1};
    with_payload(state.module, inner, [&] { look_at_payload(nested); });
}

int parse_message(const parse_state &state, uint16_t *app, uint32_t *category) {
    quon_module *module = state.module;
    quon_flow *flow = state.flow;
    const quon_packet_view &view = quon::packet_of(module);
    quon::packet_reader message = quon::payload_of(view);
    size_t length = message.size();
    if (length < header_size)
        return -1;
    if (message.matches(0, "RSP/") && message.matches(7, " STUN_"))
        return 1;

    const bool tcp = view.tcp_header != nullptr;
    if (tcp) {
        if (length < 22) {
            if (message.be32(4) != magic_cookie)
                return 0;
        } else if (size_t{message.be16(0)} + 2 == length) {
            message = message.from(2);
            length -= 2;
        }
    }
    if (state.depth == 0 && length >= 32 && message.be16(0) == 0xFF10 &&
        size_t{message.be16(2)} + 4 == length) {
        message = message.from(teams_wrapper_size);
        length -= teams_wrapper_size;
        if (length < header_size)
            return -1;
    }

    const uint16_t type = message.be16(0);
    const size_t message_length = message.be16(2);
    const bool has_cookie = message.be32(4) == magic_cookie;
    if (tcp) {
        if (!has_cookie)
            return 0;
        // A segment may hold more than one message; the first one counts,
        // and it must be whole.
        if (message_length + header_size > length)
            return 0;
        length = message_length + header_size;
        message = message.first(length);
    }
    if (type == 0 || message_length + header_size != length)
        return -1;

    if ((type & 0x3EEF) > 11 && type != 0x0800 && type != 0x0801) {
        if (type == 0x0802 || type == 0x0804) {
            if (!has_cookie)
                return 0;
        } else if (type == 0x0805 && has_cookie) {
            *app = QUON_PROTO_WHATSAPPCALL;
            return 1;
        } else {
            return -1;
        }
    }
    if (!has_cookie && (!classic_type(type) || !attributes_fill(message, message_length)))
        return 0;

    if (stun_monitored(module) && !flow->packet_scratch) {
        flow->packet_scratch = quon_allocate_memory(slot_count * scratch_entry_size);
        if (flow->packet_scratch) {
            flow->packet_scratch_size = slot_count * scratch_entry_size;
            std::memset(flow->packet_scratch, 0, flow->packet_scratch_size);
        }
    }
    if (whatsapp_type(type)) {
        *app = QUON_PROTO_WHATSAPPCALL;
        return 1;
    }

    const uint16_t method = type & 0x3EEF;
    if (method >= 3 && method <= 12)
        stun_flags(flow) |= quon_stun_turn_method;

    if (flow->payload_packets >= 5 && !(stun_flags(flow) & quon_stun_turn_method) &&
        (flow->master_protocol == 0 || !quon_stun_app_is_specific(flow->app_protocol)) &&
        (ntohs(flow->client_port) == 10000 || ntohs(flow->server_port) == 10000))
        *app = QUON_PROTO_SIGNALVOIP;
    if (flow->app_protocol == QUON_PROTO_TELEGRAM)
        *app = QUON_PROTO_TELEGRAMVOIP;

    const quon_config &config = module->config;
    quon_stun_metadata scratch{};
    quon_stun_metadata *kept = quon_claim_stun_record(flow);
    quon_stun_metadata &stun = kept ? *kept : scratch;
    size_t offset = header_size;
    while (offset + 4 <= length) {
        const uint16_t attribute = message.be16(offset);
        const size_t value_length = message.be16(offset + 2);
        const size_t padded = (value_length + 3) & ~size_t{3};
        const quon::packet_reader value = message.sub(offset + 4, value_length);
        if (value.size() != value_length)
            break; // runs past the message
        quon_address_port address{};
        switch (attribute) {
        case attr_mapped_address:
            if (config.stun_mapped_address &&
                read_address(message.sub(offset + 4, padded), padded, false, message, &address))
                keep_address(flow, stun.mapped_address, slot_mapped, address);
            break;
        case attr_xor_peer_address:
            if (!read_address(message.sub(offset + 4, padded), padded, true, message, &address))
                break;
            if (config.stun_peer_address)
                keep_address(flow, stun.peer_address, slot_peer, address);
            if (stun_cache(module) && flow->master_protocol != 0 &&
                quon_stun_app_is_specific(flow->app_protocol)) {
                quon_ip_address peer = address.address;
                quon_lru_store(stun_cache(module),
                               endpoint_key(peer, address.flags & 1, htons(address.port)),
                               flow->app_protocol, flow_seconds(flow));
            }
            break;
        case attr_data:
            look_at_nested(state, value);
            break;
        case attr_realm:
            read_realm(module, flow, value, app, category);
            break;
        case attr_xor_relayed_address:
            if (read_address(message.sub(offset + 4, padded), padded, true, message, &address)) {
                if (stun.relayed_address_count < 0xFF)
                    stun.relayed_address_count++;
                if (config.stun_relayed_address)
                    keep_address(flow, stun.relayed_address, slot_relayed, address);
            }
            break;
        case attr_xor_mapped_address:
            if (read_address(message.sub(offset + 4, padded), padded, true, message, &address)) {
                if (stun.mapped_address_count < 0xFF)
                    stun.mapped_address_count++;
                if (config.stun_mapped_address)
                    keep_address(flow, stun.mapped_address, slot_mapped, address);
            }
            break;
        case 0x0101:
        case 0x0103:
            *app = QUON_PROTO_ZOOM;
            return 1;
        case 0x0800:
        case 0x3802:
        case 0x24DF:
        case 0x8006:
        case 0x8070:
        case 0x8095:
        case 0x8036:
        case 0x8054:
        case 0x8055:
            *app = QUON_PROTO_TEAMSCALL;
            break;
        case 0x4000:
        case 0x4001:
        case 0x4002:
        case 0x4003:
        case 0x4004:
        case 0x4007:
            *app = QUON_PROTO_WHATSAPPCALL;
            break;
        case 0xFF03:
            *app = QUON_PROTO_GOOGLECALL;
            break;
        case attr_software:
            if (value.find("Cisco-Spark") != quon::packet_reader::npos)
                *app = QUON_PROTO_WEBEX;
            else if (value.find("discord-sfu") != quon::packet_reader::npos)
                *app = QUON_PROTO_DISCORDCALL;
            break;
        case attr_ice_controlled:
        case attr_ice_controlling: {
            const bool initiator = quon_packet_from_initiator(module, flow);
            const bool controlling_initiator = (attribute == attr_ice_controlling) == initiator;
            if (controlling_initiator)
                stun_flags(flow) |= quon_stun_initiator_controlling;
            else
                stun_flags(flow) &= static_cast<uint8_t>(~quon_stun_initiator_controlling);
            break;
        }
        case attr_response_origin:
            if (config.stun_response_origin &&
                read_address(message.sub(offset + 4, padded), padded, false, message, &address))
                keep_address(flow, stun.response_origin, slot_response_origin, address);
            break;
        case attr_other_address:
            if (config.stun_other_address &&
                read_address(message.sub(offset + 4, padded), padded, false, message, &address))
                keep_address(flow, stun.other_address, slot_other, address);
            break;
        default:
            break;
        }
        offset += 4 + padded;
    }
    return 1;
}

// The flow's protocol after an RTP packet on its media path.
void mark_rtp(quon_module *module, quon_flow *flow) {
    if (monitored(flow))
        return;
    const uint16_t app = flow->app_protocol;
    const uint16_t master = flow->master_protocol;
    auto is_media = [](uint16_t id) {
        return id == QUON_PROTO_RTP || id == QUON_PROTO_RTCP || id == QUON_PROTO_SRTP;
    };
    // A flow already named as media keeps its pair; only bare RTCP turns
    // into RTP.
    if (is_media(app) || is_media(master)) {
        if (app == QUON_PROTO_RTCP && master == 0)
            quon_set_flow_protocol(module, flow, QUON_PROTO_RTP, 0, QUON_CONFIDENCE_DPI);
    } else if (master == 0) {
        const uint16_t carrier =
            (app == 0 || app == QUON_PROTO_TELEGRAM) ? QUON_PROTO_STUN : app;
        const uint16_t media = app == QUON_PROTO_STUN ? QUON_PROTO_RTP : QUON_PROTO_SRTP;
        quon_set_flow_protocol(module, flow, media, carrier, QUON_CONFIDENCE_DPI);
    } else if (master != QUON_PROTO_DTLS) {
        quon_set_flow_protocol(module, flow, app, QUON_PROTO_SRTP, QUON_CONFIDENCE_DPI);
    }
}

void look_at_rtp(const parse_state &state, const quon::packet_reader &payload) {
    quon_module *module = state.module;
    quon_flow *flow = state.flow;
    uint16_t sequence = 0;
    const int kind = quon_probe_rtp_header(module, payload.data(), payload.size(), &sequence);
    if (kind == 1) {
        if (quon_stun_metadata *kept = quon_claim_stun_record(flow)) {
            quon_stun_metadata &stun = *kept;
            const quon_packet_view &view = quon::packet_of(module);
            const uint64_t now = quon_flow_time_seconds(flow);
            if (stun.rtp_packets[view.direction] < UINT32_MAX)
                stun.rtp_packets[view.direction]++;
            if (stun.rtp_both_directions_time == 0 && stun.rtp_packets[0] && stun.rtp_packets[1])
                stun.rtp_both_directions_time = now;
            stun.rtp_last_time = now;
        }
        quon_classify_rtp_media(payload.u8(1) & 0x7F, &flow->multimedia_flow_types,
                                flow->app_protocol);
        mark_rtp(module, flow);
    } else if (kind == 2) {
        stun_flags(flow) |= quon_stun_rtcp_seen;
    }
}

// A DTLS record on the media path: the TLS dissector takes the flow over
// for ten more packets; when it does not find DTLS there, the flow goes
// back to what it was.
void look_at_dtls(quon_module *module, quon_flow *flow) {
    uint8_t &flags = stun_flags(flow);
    if (flags & quon_stun_dtls_inside) {
        quon_switch_stun_flow_to_tls(module, flow, 0);
        return;
    }
    const uint16_t app = flow->app_protocol;
    const uint16_t master = flow->master_protocol;
    flow->app_protocol = 0;
    flow->master_protocol = 0;
    flags |= quon_stun_dtls_inside;
    flow->extra_packet_budget = static_cast<uint16_t>(std::min(flow->extra_packet_budget + 10, 255));
    quon_switch_stun_flow_to_tls(module, flow, 1);
    if (flow->app_protocol == QUON_PROTO_DTLS && flow->master_protocol == 0 &&
        (quon_stun_app_is_specific(app) || app == QUON_PROTO_RTP))
        quon_set_flow_protocol(module, flow, app == QUON_PROTO_RTP ? QUON_PROTO_SRTP : app,
                               QUON_PROTO_DTLS, QUON_CONFIDENCE_DPI);
    if (flow->app_protocol == 0) {
        quon_set_flow_protocol(module, flow, app, master, QUON_CONFIDENCE_DPI);
        flags &= static_cast<uint8_t>(~quon_stun_dtls_inside);
        flow->extra_packet_budget =
            static_cast<uint16_t>(flow->extra_packet_budget >= 10 ? flow->extra_packet_budget - 10 : 0);
    }
}

void look_at_payload(const parse_state &state) {
    quon_module *module = state.module;
    quon_flow *flow = state.flow;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() < 2)
        return;
    const uint8_t first = payload.u8(0);
    if (first < 4 || whatsapp_type(payload.be16(0))) {
        uint16_t app = 0;
        uint32_t category = 0;
        if (parse_message(state, &app, &category) != 1)
            return;
        const uint16_t current = flow->app_protocol;
        const bool differs = app != current && ((flow->master_protocol != 0 && app != 0) ||
                                                !quon_stun_app_is_specific(current));
        if (!differs)
            return;
        uint16_t master = flow->master_protocol;
        if (master == 0)
            master = (current == 0 || current == QUON_PROTO_TELEGRAM) ? QUON_PROTO_STUN : current;
        quon_set_stun_subprotocol(module, flow, app, master, category);
    } else if (first >= 20 && first < 64) {
        uint16_t record_length = 0;
        if (module->config.stun_tls_dissection &&
            quon_probe_dtls_record(payload.data(), payload.size(), &record_length) == 1 &&
            !(flow->tls_flags & quon_tls_handshake_done) && !monitored(flow))
            look_at_dtls(module, flow);
    } else if (first >= 64 && first < 80) {
        // TURN ChannelData: channel number, length, the peer's datagram.
        const size_t data_length = payload.be16(2);
        if ((stun_flags(flow) & quon_stun_turn_method) && payload.size() >= 4 &&
            data_length + 3 < payload.size())
            look_at_nested(state, payload.sub(4, data_length));
    } else if (first >= 128 && first < 192) {
        look_at_rtp(state, payload);
    } else if (first >= 192 && flow->app_protocol == QUON_PROTO_TEAMSCALL &&
               payload.be16(0) == 0xFF10 && size_t{payload.be16(2)} + 4 == payload.size()) {
        look_at_nested(state, payload.from(teams_wrapper_size));
    }
}

bool broadcast_or_multicast_destination(const quon_packet_view &view) {
    if (!view.ipv4_header)
        return false;
    const quon::packet_reader ip = quon::ip_header_of(view);
    const uint32_t destination = ip.be32(16);
    return destination == 0xFFFFFFFF || (destination >> 28) == 0xE;
}

// Which wanted address is still missing.
bool missing(int32_t wanted, const quon_address_port &address) {
    return wanted && address.port == 0;
}

} // namespace

extern "C" {

bool quon_stun_app_is_specific(uint16_t id) {
    switch (id) {
    case 0:
    case QUON_PROTO_DTLS:
    case QUON_PROTO_STUN:
    case QUON_PROTO_RTP:
    case QUON_PROTO_RTCP:
    case QUON_PROTO_TELEGRAM:
    case QUON_PROTO_SRTP:
        return false;
    default:
        return true;
    }
}

bool quon_lookup_signal_cache(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return false;
    return quon::client_cache_lookup(module->lru_caches[QUON_MODULE_CACHE_SIGNAL], flow);
}

int quon_add_signal_cache_entry(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    return quon::client_cache_store(module->lru_caches[QUON_MODULE_CACHE_SIGNAL], flow);
}

int quon_parse_stun_message(quon_module *module, quon_flow *flow, uint16_t *app,
                            uint32_t *category) {
    if (!module || !flow)
        return -1;
    uint16_t app_found = 0;
    uint32_t category_found = 0;
    const int result = parse_message({module, flow, 0}, &app_found, &category_found);
    if (app)
        *app = app_found;
    if (category)
        *category = category_found;
    return result;
}

void quon_set_stun_subprotocol(quon_module *module, quon_flow *flow, uint16_t app,
                               uint16_t master, uint32_t category) {
    if (!module || !flow || monitored(flow))
        return;
    if (app == 0 && (on_google_stun_port(ntohs(flow->client_port)) ||
                     on_google_stun_port(ntohs(flow->server_port))) &&
        (google_stun_server(flow->client_address, flow->is_ipv6) ||
         google_stun_server(flow->server_address, flow->is_ipv6)))
        app = QUON_PROTO_GOOGLECALL;

    quon_confidence confidence = QUON_CONFIDENCE_DPI;
    if (quon_stun_app_is_specific(app)) {
        if (master == QUON_PROTO_RTP || master == QUON_PROTO_RTCP)
            master = QUON_PROTO_SRTP;
        cache_endpoints(module, flow, app);
    } else if (const uint16_t cached = cached_app(module, flow); cached != 0) {
        if (app == QUON_PROTO_RTP || master == QUON_PROTO_RTP || master == QUON_PROTO_RTCP)
            master = QUON_PROTO_SRTP;
        app = cached;
        confidence = QUON_CONFIDENCE_DPI_CACHE;
        if (quon_stun_app_is_specific(app))
            cache_endpoints(module, flow, app);
    } else if (master == QUON_PROTO_RTP || master == QUON_PROTO_RTCP) {
        if (app == 0) {
            app = QUON_PROTO_RTP;
            master = QUON_PROTO_STUN;
        } else {
            master = QUON_PROTO_SRTP;
        }
    }

    if (category != 0)
        flow->category = category;
    if (flow->app_protocol == 0 || quon_stun_app_is_specific(app) || category != 0 || app != 0) {
        quon_set_flow_protocol(module, flow, app, master, confidence);
        if (flow->extra_dissection) {
            const uint32_t pair = quon_pack_pair(flow->master_protocol, flow->app_protocol);
            if (category == 0)
                flow->category = quon_pair_category(module, pair);
            flow->breed = quon_pair_breed(module, pair);
        }
    }
    quon_start_stun_monitoring(module, flow, 1);
    quon_mark_stun_ports(flow);
}

int quon_stun_wants_more(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const quon_stun_metadata &stun = quon_stun_record(flow);
    if (view.udp_header && quon::source_port_of(view) == 3478 && payload.size() > 0 &&
        payload.u8(0) > 1 && quon_claim_stun_record(flow)) {
        for (uint16_t &length : flow->stun->lengths_from_3478)
            if (length == 0) {
                length = view.payload_length;
                break;
            }
    }
    if (flow->app_protocol == QUON_PROTO_TELEGRAMVOIP && payload.size() >= 700 &&
        !(payload.u8(0) == 22 && payload.u8(1) == 0xFE &&
          (payload.u8(2) == 0xFD || payload.u8(2) == 0xFF)))
        flow->multimedia_flow_types |= QUON_MEDIA_VIDEO;
    if (monitored(flow))
        return 1;

    const bool watched = stun_monitored(module);
    // Only a packet with payload spends the budget, so only one can be last.
    const bool last_packet = watched && view.payload_length > 0 &&
                             flow->extra_packets_done + 1 == flow->extra_packet_budget;
    if (!last_packet) {
        const quon_config &config = module->config;
        const uint16_t app = flow->app_protocol;
        const uint16_t master = flow->master_protocol;
        if (master == 0 || !quon_stun_app_is_specific(app))
            return 1;
        if (watched && master != QUON_PROTO_SRTP && master != QUON_PROTO_DTLS)
            return 1;
        if (app == QUON_PROTO_TELEGRAMVOIP) {
            if (config.stun_peer_address || missing(config.stun_mapped_address, stun.mapped_address))
                return 1;
        } else if (app == QUON_PROTO_WHATSAPPCALL && master == QUON_PROTO_SRTP) {
            if (missing(config.stun_mapped_address, stun.mapped_address) ||
                missing(config.stun_relayed_address, stun.relayed_address))
                return 1;
        } else if (app != QUON_PROTO_ZOOM) {
            if (missing(config.stun_mapped_address, stun.mapped_address) ||
                missing(config.stun_peer_address, stun.peer_address) ||
                missing(config.stun_relayed_address, stun.relayed_address) ||
                missing(config.stun_response_origin, stun.response_origin) ||
                missing(config.stun_other_address, stun.other_address))
                return 1;
        }
        if (!watched)
            return 0;
    }
    flow->state = QUON_FLOW_MONITORING;
    return 1;
}

void quon_start_stun_monitoring(quon_module *module, quon_flow *flow, int udp) {
    if (!module || !flow || flow->extra_dissection || !quon_stun_wants_more(module, flow))
        return;
    flow->extra_dissection = udp ? quon_search_stun_again : quon_search_stun_tcp_again;
    flow->extra_packet_budget = static_cast<uint16_t>(
        std::clamp(module->config.stun_max_packets_extra_dissection, 0, 255));
}

int quon_search_stun_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    look_at_payload({module, flow, 0});
    return quon_stun_wants_more(module, flow);
}

int quon_search_stun_tcp_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() > 28 && (payload.be64(16) != UINT64_MAX || payload.be16(24) != 0xFFFF)) {
        const size_t message_length = payload.be16(22);
        if (message_length + 23 < payload.size())
            with_payload(module, payload.sub(24, message_length),
                         [&] { look_at_payload({module, flow, 0}); });
    }
    return quon_stun_wants_more(module, flow);
}

void quon_search_stun(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    if (broadcast_or_multicast_destination(view)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    uint16_t app = 0;
    uint32_t category = 0;
    if (quon_parse_stun_message(module, flow, &app, &category) == 1) {
        // A message nested in this one (a DATA attribute) may have named
        // the application already.
        if (app == 0 && category == 0 && quon_stun_app_is_specific(flow->app_protocol))
            return;
        uint16_t master = flow->master_protocol;
        if (master == 0)
            master = (flow->app_protocol == 0 || flow->app_protocol == QUON_PROTO_TELEGRAM)
                         ? QUON_PROTO_STUN
                         : flow->app_protocol;
        quon_set_stun_subprotocol(module, flow, app, master, category);
        return;
    }
    if (flow->payload_packets > 5)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

int quon_stun_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    int result = quon_serializer_open_block(serializer, "stun");
    const quon_stun_metadata &stun = quon_stun_record(flow);
    const std::pair<const char *, const quon_address_port *> addresses[] = {
        {"mapped_address", &stun.mapped_address},   {"peer_address", &stun.peer_address},
        {"relayed_address", &stun.relayed_address}, {"response_origin", &stun.response_origin},
        {"other_address", &stun.other_address},
    };
    char text[64];
    for (const auto &[key, address] : addresses)
        if (address->port != 0 &&
            quon_serializer_put_str(serializer, key,
                                    quon_address_port_text(address, text, sizeof(text))) != 0)
            result = -1;
    char media[64];
    if (quon_serializer_put_str(serializer, "multimedia_flow_types",
                                quon_multimedia_types_text(media, sizeof(media),
                                                           flow->multimedia_flow_types)) != 0)
        result = -1;
    if (quon_serializer_close_block(serializer) != 0)
        result = -1;
    return result;
}

void quon_register_stun_dissector(quon_module *module) {
    quon_add_dissector("STUN", module, quon_search_stun,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_STUN);
}

} // extern "C"
