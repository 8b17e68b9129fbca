// The block list of a TLS flow: with tls.max_num_blocks_to_analyze set, the
// first records and handshake messages of a TCP flow are kept as
// (code, signed length, gap) entries. The list says how a client and a
// server open their session without looking inside the encrypted records;
// fingerprint rules of the protocols file carry such lists in a short hex
// form and are matched by distance.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/tls.h"

#include "quon/core/dissector.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t content_change_cipher_spec = 20;
constexpr uint8_t content_alert = 21;
constexpr uint8_t content_handshake = 22;
constexpr uint8_t content_application_data = 23;
constexpr uint8_t content_heartbeat = 24;

// Block codes of the handshake message types 0..20 (0: not listed).
constexpr uint8_t handshake_codes[21] = {
    3,  // HelloRequest
    4,  // ClientHello
    5,  // ServerHello
    0,
    6,  // NewSessionTicket
    0, 0, 0,
    7,  // EncryptedExtensions
    0, 0,
    8,  // Certificate
    9,  // ServerKeyExchange
    10, // CertificateRequest
    11, // ServerHelloDone
    12, // CertificateVerify
    13, // ClientKeyExchange
    0, 0, 0,
    14, // Finished
};

// The text form: three bytes a block.
constexpr uint32_t bytes_per_block = 3;
constexpr uint32_t max_encoded_blocks = 170;
constexpr uint32_t max_decoded_bytes = 767;

constexpr float far_apart = 1000000.0f;
constexpr uint16_t max_gap = 65535;

} // namespace

extern "C" {

uint8_t quon_tls_block_index(uint8_t content_type, uint8_t handshake_type) {
    switch (content_type) {
    case content_change_cipher_spec:
        return 1;
    case content_alert:
        return 2;
    case content_handshake:
        return handshake_type < std::size(handshake_codes) ? handshake_codes[handshake_type] : 0;
    case content_application_data:
        return 15;
    case content_heartbeat:
        return 16;
    default:
        return 0;
    }
}

char *quon_encode_tls_blocks(const quon_tls_block *blocks, uint32_t count) {
    if (count > max_encoded_blocks || (!blocks && count > 0))
        return nullptr;
    uint8_t bytes[max_encoded_blocks * bytes_per_block];
    for (uint32_t i = 0; i < count; i++) {
        const auto length = static_cast<uint16_t>(blocks[i].length);
        bytes[bytes_per_block * i] =
            static_cast<uint8_t>((blocks[i].flags & 1) << 7 | (blocks[i].code & 0x7F));
        bytes[bytes_per_block * i + 1] = static_cast<uint8_t>(length >> 8);
        bytes[bytes_per_block * i + 2] = static_cast<uint8_t>(length & 0xFF);
    }
    return quon_hex_lower(bytes, static_cast<size_t>(count) * bytes_per_block);
}

quon_tls_block *quon_decode_tls_blocks(const char *text, size_t length, uint32_t *count) {
    if (!count)
        return nullptr;
    *count = 0;
    if (!text || length == 0 || length > 2 * max_decoded_bytes)
        return nullptr;
    size_t decoded_length = 0;
    uint8_t *decoded = quon_parse_hex(text, length, &decoded_length);
    if (!decoded)
        return nullptr;
    quon_tls_block *blocks = nullptr;
    const quon::packet_reader bytes(decoded, decoded_length);
    if (decoded_length > 0 && decoded_length % bytes_per_block == 0) {
        const auto n = static_cast<uint32_t>(decoded_length / bytes_per_block);
        blocks = static_cast<quon_tls_block *>(quon_allocate_zeroed(n, sizeof(quon_tls_block)));
        if (blocks) {
            for (uint32_t i = 0; i < n; i++) {
                const uint8_t head = bytes.u8(bytes_per_block * i);
                blocks[i].code = head & 0x7F;
                blocks[i].flags = head >> 7;
                blocks[i].length = static_cast<int16_t>(bytes.be16(bytes_per_block * i + 1));
            }
            *count = n;
        }
    }
    quon_release_memory(decoded);
    return blocks;
}

float quon_tls_block_distance(const quon_tls_block *flow_blocks,
                              const quon_tls_block *rule_blocks, uint32_t count) {
    if (!flow_blocks || !rule_blocks)
        return far_apart;
    for (uint32_t i = 0; i < count; i++)
        if (flow_blocks[i].code != rule_blocks[i].code)
            return far_apart;
    // The first two blocks (the hellos, as a rule) must agree exactly.
    for (uint32_t i = 0; i < count && i < 2; i++)
        if (flow_blocks[i].length != rule_blocks[i].length)
            return far_apart;
    float sum = 0;
    for (uint32_t i = 0; i < count; i++) {
        const int64_t difference =
            static_cast<int64_t>(flow_blocks[i].length) - rule_blocks[i].length;
        sum += static_cast<float>(difference * difference);
    }
    return sum;
}

} // extern "C"

void quon_record_tls_block(quon_module *module, quon_flow *flow, uint8_t content_type,
                           uint8_t handshake_type, uint32_t length) {
    const int32_t wanted = module->config.tls_max_blocks_to_analyze;
    if (flow->l4_protocol != quon_ip_tcp || wanted <= 0)
        return;
    const auto capacity = static_cast<uint32_t>(wanted);
    quon_tcp_state &tcp = flow->l4.tcp;
    if (!tcp.tls_blocks) {
        tcp.tls_blocks =
            static_cast<quon_tls_block *>(quon_allocate_zeroed(capacity, sizeof(quon_tls_block)));
        if (!tcp.tls_blocks)
            return;
        flow->tls_block_count = 0;
    }
    if (flow->tls_block_count >= capacity)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    // A record is at most 2^14 + 2048 bytes; only a malformed length needs
    // the clamp to the entry's 16 signed bits.
    const auto magnitude = static_cast<int32_t>(std::min<uint32_t>(length, INT16_MAX));
    quon_tls_block &block = tcp.tls_blocks[flow->tls_block_count];
    block.code = quon_tls_block_index(content_type, handshake_type);
    block.length = static_cast<int16_t>(view.direction == 1 ? -magnitude : magnitude);
    block.flags = 1;
    if (flow->tls_block_count == 0 || view.time_ms < flow->tls_last_block_time_ms)
        block.gap = 0;
    else
        block.gap = static_cast<uint16_t>(
            std::min<uint64_t>(view.time_ms - flow->tls_last_block_time_ms, max_gap));
    flow->tls_last_block_time_ms = view.time_ms;
    flow->tls_block_count++;
}
