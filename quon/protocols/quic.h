// QUIC dissector internals shared by its files (packet tests, Initial
// decryption, CRYPTO gathering) and the tests: the version constants and
// the version families, and a bounds-checked variable-length integer read.
#ifndef QUON_PROTOCOLS_QUIC_H
#define QUON_PROTOCOLS_QUIC_H

#include "quon/core/flow.h"
#include "quon/lib/packet_reader.h"

#include <cstddef>
#include <cstdint>

// Versions as they stand in the header.
constexpr uint32_t quon_quic_version_1 = 0x00000001;
constexpr uint32_t quon_quic_version_2 = 0x6B3343CF;
constexpr uint32_t quon_quic_mvfst_22 = 0xFACEB001;
constexpr uint32_t quon_quic_mvfst_27 = 0xFACEB002;
constexpr uint32_t quon_quic_mvfst_experimental = 0xFACEB00E;
// gQUIC versions: 'Q' or 'T' and three digits.
constexpr uint32_t quon_gquic_q024 = 0x51303234;
constexpr uint32_t quon_gquic_q043 = 0x51303433;
constexpr uint32_t quon_gquic_q046 = 0x51303436;
constexpr uint32_t quon_gquic_q050 = 0x51303530;
constexpr uint32_t quon_gquic_t050 = 0x54303530;
constexpr uint32_t quon_gquic_t051 = 0x54303531;

// Draft n of the IETF working group: 0xFF0000nn.
constexpr bool quon_quic_version_is_draft(uint32_t version) {
    return (version & 0xFFFFFF00u) == 0xFF000000u;
}
constexpr uint8_t quon_quic_draft_number(uint32_t version) {
    return static_cast<uint8_t>(version & 0xFF);
}
// Facebook's mvfst: 0xFACEBxxx.
constexpr bool quon_quic_version_is_mvfst(uint32_t version) {
    return (version & 0xFFFFF000u) == 0xFACEB000u;
}
// The reserved versions that force Version Negotiation (RFC 9000: any
// 0x?a?a?a?a).
constexpr bool quon_quic_version_is_negotiation(uint32_t version) {
    return (version & 0x0F0F0F0Fu) == 0x0A0A0A0Au;
}
// gQUIC "T05x" and "Q05x", "Q04x", "Q03x", "Q02x".
constexpr bool quon_quic_version_is_t05x(uint32_t version) {
    return version >= 0x54303500u && version <= 0x543035FFu;
}
constexpr bool quon_quic_version_is_q0(uint32_t version, uint8_t decade) {
    return (version >> 8) == (0x513030u | decade);
}

// The bits of quon_udp_state::quic_flags.
constexpr uint8_t quon_quic_short_count_shift = 3;
constexpr uint8_t quon_quic_short_count_mask = 0x18; // short-header packets that matched
constexpr uint8_t quon_quic_long_header_seen = 0x20; // a long header with sane connection ids
constexpr uint8_t quon_quic_negotiation_seen = 0x40; // a Version Negotiation packet

// ---- Initial decryption and CRYPTO gathering -------------------------------

// The client's Initial protection keys: AEAD key, IV and header-protection key.
struct quon_quic_initial_keys {
    uint8_t key[16];
    uint8_t iv[12];
    uint8_t hp[16];
};

// The size of the CRYPTO reassembly buffer of a flow; a ClientHello that
// does not fit is never complete.
constexpr uint32_t quon_quic_crypto_buffer_size = 4096;

// Decrypts the client Initial at the packet view's payload with the keys of
// `version` and the flow's first Initial destination connection id (stored
// by the first call). The frames in a new buffer (the caller releases it
// with quon_release_memory) with their length in `frames_length`, or NULL
// when anything fails.
uint8_t *quon_decrypt_quic_initial(quon_module *module, quon_flow *flow, uint32_t version,
                                   size_t *frames_length);
// The complete ClientHello (or gQUIC CHLO) of the frames: inside them, or in
// the flow's reassembly buffer once every byte of it arrived; NULL while
// there is none. Reads the version from the flow's TLS metadata.
const uint8_t *quon_collect_quic_crypto_data(quon_flow *flow, const uint8_t *frames,
                                             size_t length, size_t *hello_length);
// 1 while CRYPTO bytes are buffered but the ClientHello is not complete.
int quon_quic_crypto_pending(const quon_flow *flow);
// The TLS ClientHello of a QUIC flow, through the TLS hello parser.
void quon_parse_quic_client_hello(quon_module *module, quon_flow *flow, const uint8_t *data,
                                  size_t length);
// gQUIC's CHLO message: its SNI tag names the flow.
void quon_parse_gquic_chlo(quon_module *module, quon_flow *flow, const uint8_t *data,
                           size_t length);

namespace quon {

// The 20-byte Initial salt of a version.
const uint8_t *quic_initial_salt(uint32_t version);
// The version derives its keys with the "quicv2 " labels.
bool quic_uses_v2_labels(uint32_t version);
// The client's Initial keys for a destination connection id; false when a
// derivation step fails.
bool derive_quic_client_keys(uint32_t version, const uint8_t *connection_id, size_t length,
                             quon_quic_initial_keys *keys);
// The header-protection mask: AES-128-ECB of the 16-byte sample with hp.
bool quic_header_protection_mask(const uint8_t (&hp)[16], const uint8_t *sample,
                                 uint8_t (&mask)[16]);

// The variable-length integer at `offset`: its length in bytes (1, 2, 4
// or 8) with the value in `value`, or 0 when its bytes are not all there.
inline size_t read_quic_varint(const packet_reader &bytes, size_t offset, uint64_t *value) {
    if (!bytes.has(offset, 1))
        return 0;
    const size_t length = size_t{1} << (bytes.u8(offset) >> 6);
    if (!bytes.has(offset, length))
        return 0;
    uint64_t result = bytes.u8(offset) & 0x3F;
    for (size_t i = 1; i < length; i++)
        result = result << 8 | bytes.u8(offset + i);
    *value = result;
    return length;
}

} // namespace quon

#endif
