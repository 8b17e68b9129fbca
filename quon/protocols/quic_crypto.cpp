// The handshake inside a QUIC client's Initials: IETF versions carry the
// TLS ClientHello in CRYPTO frames (type 6: offset, length, data), which a
// client with a large hello (post-quantum key shares, many extensions)
// spreads over two or more Initials, in any order. The bytes go into a
// 4,096-byte buffer of the flow with a map of the bytes received; the hello
// is complete once its 4-byte handshake header's length is covered without
// holes. Google's Q050 and T05x put the whole hello into one CRYPTO frame
// (type 8 in their numbering), older gQUIC versions into a STREAM frame of
// stream 1 holding a CHLO message, whose "SNI" tag names the server.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/quic.h"
#include "quon/protocols/tls.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using quon::packet_reader;

constexpr uint32_t buffer_size = quon_quic_crypto_buffer_size;
constexpr uint32_t map_size = buffer_size / 8;
constexpr uint8_t frame_padding = 0x00;
constexpr uint8_t frame_ping = 0x01;
constexpr uint8_t frame_crypto = 0x06;
constexpr uint8_t gquic_frame_crypto = 0x08;
constexpr uint8_t gquic_ack_short = 0x40;
constexpr uint8_t gquic_ack_long = 0x60;
constexpr uint16_t tls13_version = 0x0304;

// The 24-bit length of the handshake message's header plus the header.
uint64_t handshake_end(const packet_reader &message) {
    return uint64_t{message.be24(1)} + 4;
}

bool map_bit(const uint8_t *map, uint32_t offset) {
    return map[offset / 8] & (1u << (offset % 8));
}

bool buffered_hello_complete(const quon_udp_state &udp) {
    if (!udp.quic_crypto_buffer || !udp.quic_crypto_received || udp.quic_crypto_end < 4 ||
        udp.quic_crypto_end > buffer_size)
        return false;
    for (uint32_t i = 0; i < udp.quic_crypto_end; i++)
        if (!map_bit(udp.quic_crypto_received, i))
            return false;
    const packet_reader message(udp.quic_crypto_buffer, udp.quic_crypto_end);
    return handshake_end(message) == udp.quic_crypto_end;
}

// Stores one CRYPTO frame's bytes in the flow's buffer. G1: only data that
// lies inside the buffer, checked as offset <= size and length <= size -
// offset so that nothing wraps.
void store_crypto(quon_udp_state &udp, uint64_t offset, const packet_reader &data) {
    const uint64_t length = data.size();
    if (offset > buffer_size || length > buffer_size - offset || length == 0)
        return;
    if (!udp.quic_crypto_buffer || !udp.quic_crypto_received) {
        if (!udp.quic_crypto_buffer)
            udp.quic_crypto_buffer = static_cast<uint8_t *>(quon_allocate_memory(buffer_size));
        if (!udp.quic_crypto_received)
            udp.quic_crypto_received = static_cast<uint8_t *>(quon_allocate_zeroed(1, map_size));
        if (!udp.quic_crypto_buffer || !udp.quic_crypto_received) {
            quon_release_memory(udp.quic_crypto_buffer);
            quon_release_memory(udp.quic_crypto_received);
            udp.quic_crypto_buffer = nullptr;
            udp.quic_crypto_received = nullptr;
            udp.quic_crypto_end = 0;
            return;
        }
    }
    data.copy(0, udp.quic_crypto_buffer + offset, length);
    const uint32_t end = static_cast<uint32_t>(offset + length);
    for (uint32_t i = static_cast<uint32_t>(offset); i < end; i++)
        udp.quic_crypto_received[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    if (end > udp.quic_crypto_end)
        udp.quic_crypto_end = end;
}

// gQUIC's ACK frame in front of the handshake data (types 0x40 and 0x60 of
// the fixed forms clients send with their first packets).
size_t skip_gquic_ack(const packet_reader &frames, size_t at) {
    const uint8_t type = frames.u8(at);
    if (type == gquic_ack_short)
        return at + 6;
    if (type == gquic_ack_long)
        return at + 9;
    return at;
}

// gQUIC up to Q046: a STREAM frame of stream 1 (type 0xA0, or 0xA4 with a
// 2-byte offset after the stream id), the data length little-endian before
// Q039 and big-endian from it on.
const uint8_t *stream_one_data(const packet_reader &frames, size_t at, uint32_t number,
                               size_t *hello_length) {
    at = skip_gquic_ack(frames, at);
    const uint8_t type = frames.u8(at);
    if ((type & 0xFB) != 0xA0 || frames.u8(at + 1) != 1 || frames.truncated())
        return nullptr;
    size_t length_at = at + 2;
    if (type == 0xA4)
        length_at += 2;
    if (!frames.has(length_at, 2))
        return nullptr;
    const size_t length = number < 39 ? frames.le16(length_at) : frames.be16(length_at);
    const packet_reader data = frames.sub(length_at + 2, length);
    if (data.size() != length || length == 0)
        return nullptr;
    *hello_length = length;
    return data.data();
}

// Q050 and T05x: one CRYPTO frame with the whole message.
const uint8_t *gquic_crypto_data(const packet_reader &frames, size_t at, size_t *hello_length) {
    at = skip_gquic_ack(frames, at);
    if (frames.u8(at) != gquic_frame_crypto || frames.truncated() || !frames.has(at + 1, 17))
        return nullptr;
    uint64_t offset = 0;
    uint64_t length = 0;
    const size_t offset_length = quon::read_quic_varint(frames, at + 1, &offset);
    if (!offset_length)
        return nullptr;
    const size_t length_length = quon::read_quic_varint(frames, at + 1 + offset_length, &length);
    if (!length_length || length == 0 || length > frames.size())
        return nullptr;
    const packet_reader data = frames.sub(at + 1 + offset_length + length_length, length);
    if (data.size() != length)
        return nullptr;
    *hello_length = length;
    return data.data();
}

// IETF versions: PADDING, PING and CRYPTO frames; the hello directly when a
// frame at offset 0 holds all of it, else from the buffer once complete.
const uint8_t *ietf_crypto_data(quon_flow *flow, const packet_reader &frames, size_t at,
                                size_t *hello_length) {
    quon_udp_state &udp = flow->l4.udp;
    while (at < frames.size()) {
        const uint8_t type = frames.u8(at);
        if (type == frame_padding || type == frame_ping) {
            at++;
            continue;
        }
        if (type != frame_crypto)
            return nullptr;
        uint64_t offset = 0;
        uint64_t length = 0;
        const size_t offset_length = quon::read_quic_varint(frames, at + 1, &offset);
        if (!offset_length)
            return nullptr;
        const size_t length_length =
            quon::read_quic_varint(frames, at + 1 + offset_length, &length);
        const uint64_t data_at = uint64_t{at} + 1 + offset_length + length_length;
        if (!length_length || length > frames.size() || data_at + length > frames.size())
            return nullptr;
        const packet_reader data = frames.sub(static_cast<size_t>(data_at), length);
        if (offset == 0 && length >= 4 && handshake_end(data) == length) {
            *hello_length = length;
            return data.data();
        }
        store_crypto(udp, offset, data);
        if (buffered_hello_complete(udp)) {
            *hello_length = udp.quic_crypto_end;
            return udp.quic_crypto_buffer;
        }
        at = static_cast<size_t>(data_at + length);
    }
    return nullptr;
}

// Points the packet view at other bytes for the hello parser, and puts the
// packet's own payload back.
class payload_swap {
public:
    payload_swap(quon_packet_view &view, const uint8_t *data, uint16_t length)
        : view_(view), payload_(view.payload), length_(view.payload_length) {
        view_.payload = data;
        view_.payload_length = length;
    }
    ~payload_swap() {
        view_.payload = payload_;
        view_.payload_length = length_;
    }
    payload_swap(const payload_swap &) = delete;
    payload_swap &operator=(const payload_swap &) = delete;

private:
    quon_packet_view &view_;
    const uint8_t *payload_;
    uint16_t length_;
};

quon_tls_metadata *quic_tls_metadata(quon_flow *flow) {
    return flow->protocol_data_kind == QUON_PROTOCOL_DATA_TLS ? flow->protocol_data.tls : nullptr;
}

// The CHLO's "SNI" value names the flow.
void chlo_server_name(quon_module *module, quon_flow *flow, std::string_view raw) {
    const char *name = quon_set_flow_host_name(
        flow, raw.data(), raw.size(),
        QUON_HOST_CLEAN_TEXT);
    if (!name)
        return;
    const size_t length = std::strlen(name);
    quon_host_match match{};
    quon_match_host_name(module, flow, name, static_cast<uint16_t>(length), &match,
                         QUON_PROTO_QUIC, true);
    if (quon_tls_metadata *tls = quic_tls_metadata(flow))
        tls->hello_flags |= quon_tls_client_hello_seen;
    quon_check_host_dga(module, flow, name, true, false, false);
    if (!quon_valid_hostname(raw.data(), raw.size())) {
        if (quon_risk_info_enabled(module, QUON_INVALID_CHARACTERS)) {
            char note[300];
            std::snprintf(note, sizeof note, "Invalid host %s", flow->host_name);
            quon_raise_risk(module, flow, QUON_INVALID_CHARACTERS, note);
        } else {
            quon_raise_risk(module, flow, QUON_INVALID_CHARACTERS, nullptr);
        }
        quon_raise_risk(module, flow, QUON_POSSIBLE_EXPLOIT, "Suspicious hostname: attack ?");
    }
}

} // namespace

const uint8_t *quon_collect_quic_crypto_data(quon_flow *flow, const uint8_t *frames,
                                             size_t length, size_t *hello_length) {
    *hello_length = 0;
    if (!flow || !frames || flow->l4_protocol != quon_ip_udp)
        return nullptr;
    const quon_tls_metadata *tls = quic_tls_metadata(flow);
    const uint32_t version = tls ? tls->quic_version : 0;
    const packet_reader reader(frames, length);
    size_t at = 0;
    while (at < reader.size() && reader.u8(at) == frame_padding)
        at++;
    const uint32_t number = quon_gquic_version_number(version);
    if (number >= 1 && number <= 46)
        return stream_one_data(reader, at, number, hello_length);
    if (version == quon_gquic_t050 || version == quon_gquic_t051 || version == quon_gquic_q050)
        return gquic_crypto_data(reader, at, hello_length);
    return ietf_crypto_data(flow, reader, at, hello_length);
}

int quon_quic_crypto_pending(const quon_flow *flow) {
    if (!flow || flow->l4_protocol != quon_ip_udp || !flow->l4.udp.quic_crypto_buffer)
        return 0;
    return buffered_hello_complete(flow->l4.udp) ? 0 : 1;
}

void quon_parse_quic_client_hello(quon_module *module, quon_flow *flow, const uint8_t *data,
                                  size_t length) {
    if (!module || !flow || !data || length > UINT16_MAX)
        return;
    const quon_tls_metadata *before = quic_tls_metadata(flow);
    const uint32_t version = before ? before->quic_version : 0;
    {
        payload_swap swap(quon::packet_of(module), data, static_cast<uint16_t>(length));
        quon_parse_tls_hello(module, flow, version);
    }
    quon_tls_metadata *tls = quic_tls_metadata(flow);
    if (!tls)
        return;
    tls->hello_flags |= quon_tls_client_hello_seen;
    // QUIC runs TLS 1.3 whatever the hello's legacy version says.
    tls->version = tls13_version;
    if (tls->advertised_alpns && std::string_view(tls->advertised_alpns).starts_with("doq"))
        quon_set_flow_protocol(module, flow, QUON_PROTO_DOH_DOT, QUON_PROTO_QUIC,
                               QUON_CONFIDENCE_DPI);
}

void quon_parse_gquic_chlo(quon_module *module, quon_flow *flow, const uint8_t *data,
                           size_t length) {
    if (!module || !flow || !data)
        return;
    const packet_reader message(data, length);
    if (length <= 5 || !message.starts_with("CHLO"))
        return;
    const uint32_t entries = message.le16(4);
    if (entries > 0 && length > 16) {
        // Values start after the 8-byte header and 8 bytes per entry.
        const uint64_t values_at = 8 + uint64_t{entries} * 8;
        uint64_t previous_end = 0;
        bool sni_seen = false;
        bool icsl_seen = false;
        for (uint32_t i = 0; i < entries; i++) {
            const uint64_t entry_at = 8 + uint64_t{i} * 8;
            if (!message.has(static_cast<size_t>(entry_at), 8))
                break;
            const uint32_t tag = message.le32(static_cast<size_t>(entry_at));
            const uint64_t end = message.le32(static_cast<size_t>(entry_at) + 4);
            if (end < previous_end || values_at + end > length)
                break;
            const uint64_t value_at = values_at + previous_end;
            const size_t value_length = static_cast<size_t>(end - previous_end);
            previous_end = end;
            if (tag == 0x00494E53) { // "SNI\0"
                chlo_server_name(module, flow,
                                 message.text(static_cast<size_t>(value_at), value_length));
                sni_seen = true;
            } else if (tag == 0x4C534349 && value_length >= 4) { // "ICSL"
                icsl_seen = true;
            }
            if (sni_seen && icsl_seen)
                break;
        }
    }
    if (!flow->host_name)
        quon_raise_risk(module, flow, QUON_TLS_MISSING_SNI,
                        "SNI should be present all time: attack ?");
}
