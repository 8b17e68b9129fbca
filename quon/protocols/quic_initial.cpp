// QUIC client Initials: their protection keys follow from the destination
// connection id and a salt that each version publishes, so anyone on the
// path can open them. HKDF-Extract(salt, id) gives the initial secret,
// Expand-Label "client in" the client's secret, and from that the AEAD key,
// IV and header-protection key ("quic key", "quic iv", "quic hp"; version 2
// renamed them "quicv2 ..."). Header protection hides the low bits of the
// first byte and the packet number under an AES-ECB mask of a sample of
// the ciphertext; the payload is AES-128-GCM with the header as additional
// data and the IV XORed with the packet number as nonce. Google's Q050 and
// T05x use the same scheme with salts of their own.
//
// All crypto goes through the library's libgcrypt-style facade.

#include "quon/core/dissector.h"
#include "quon/lib/crypto_facade.h"
#include "quon/protocols/quic.h"

#include <cstring>

namespace {

using quon::packet_reader;

constexpr size_t salt_length = 20;
constexpr size_t tag_length = 16;
constexpr size_t sample_length = 16;
// The sample starts this far after the packet number's first byte, as if the
// packet number had its longest form.
constexpr size_t sample_offset = 4;

// The published Initial salts, one row per salt.
struct salt_row {
    uint8_t salt[salt_length];
};

enum salt_index { salt_v1, salt_v2, salt_draft29, salt_draft23, salt_draft22, salt_q050,
                  salt_t050, salt_t051 };

constexpr salt_row salts[] = {
    // Version 1 and drafts 33-34: RFC 9001, section 5.2.
    {{0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17, 0x9a, 0xe6, 0xa4, 0xc8, 0x0c,
      0xad, 0xcc, 0xbb, 0x7f, 0x0a}},
    // Version 2, drafts from 35 and any other version: RFC 9369, section 3.3.1.
    {{0x0d, 0xed, 0xe3, 0xde, 0xf7, 0x00, 0xa6, 0xdb, 0x81, 0x93, 0x81, 0xbe, 0x6e, 0x26, 0x9d,
      0xcb, 0xf9, 0xbd, 0x2e, 0xd9}},
    // Drafts 29-32: draft-ietf-quic-tls-29, section 5.2.
    {{0xaf, 0xbf, 0xec, 0x28, 0x99, 0x93, 0xd2, 0x4c, 0x9e, 0x97, 0x86, 0xf1, 0x9c, 0x61, 0x11,
      0xe0, 0x43, 0x90, 0xa8, 0x99}},
    // Drafts 23-28 and mvfst 0xFACEB002/0xFACEB00E: draft-ietf-quic-tls-23, section 5.2.
    {{0xc3, 0xee, 0xf7, 0x12, 0xc7, 0x2e, 0xbb, 0x5a, 0x11, 0xa7, 0xd2, 0x43, 0x2b, 0xb4, 0x63,
      0x65, 0xbe, 0xf9, 0xf5, 0x02}},
    // Drafts up to 22 and mvfst 0xFACEB001: draft-ietf-quic-tls-22, section 5.2.
    {{0x7f, 0xbc, 0xdb, 0x0e, 0x7c, 0x66, 0xbb, 0xe9, 0x19, 0x3a, 0x96, 0xcd, 0x21, 0x51, 0x9e,
      0xbd, 0x7a, 0x02, 0x64, 0x4a}},
    // Q050: Chromium's QUIC library (quic/core/quic_crypto_stream salts, kQ050Salt).
    {{0x50, 0x45, 0x74, 0xef, 0xd0, 0x66, 0xfe, 0x2f, 0x9d, 0x94, 0x5c, 0xfc, 0xdb, 0xd3, 0xa7,
      0xf0, 0xd3, 0xb5, 0x6b, 0x45}},
    // T050: the same source, kT050Salt.
    {{0x7f, 0xf5, 0x79, 0xe5, 0xac, 0xd0, 0x72, 0x91, 0x55, 0x80, 0x30, 0x4c, 0x43, 0xa2, 0x36,
      0x7c, 0x60, 0x48, 0x83, 0x10}},
    // T051: the same source, kT051Salt.
    {{0x7a, 0x4e, 0xde, 0xf4, 0xe7, 0xcc, 0xee, 0x5f, 0xa4, 0x50, 0x6c, 0x19, 0x12, 0x4f, 0xc8,
      0xcc, 0xda, 0x6e, 0x03, 0x3d}},
};

salt_index salt_of(uint32_t version) {
    if (version == quon_gquic_q050)
        return salt_q050;
    if (version == quon_gquic_t050)
        return salt_t050;
    if (version == quon_gquic_t051)
        return salt_t051;
    if (version == quon_quic_version_1)
        return salt_v1;
    if (version == quon_quic_mvfst_22)
        return salt_draft22;
    if (version == quon_quic_mvfst_27 || version == quon_quic_mvfst_experimental)
        return salt_draft23;
    if (quon_quic_version_is_draft(version)) {
        const uint8_t draft = quon_quic_draft_number(version);
        if (draft <= 22)
            return salt_draft22;
        if (draft <= 28)
            return salt_draft23;
        if (draft <= 32)
            return salt_draft29;
        if (draft <= 34)
            return salt_v1;
    }
    return salt_v2;
}

// Closes the facade's cipher handle on every way out.
class cipher {
public:
    cipher() = default;
    ~cipher() { gcry_cipher_close(handle_); }
    cipher(const cipher &) = delete;
    cipher &operator=(const cipher &) = delete;

    bool open(int mode, const uint8_t (&key)[16]) {
        return gcry_cipher_open(&handle_, GCRY_CIPHER_AES128, mode, 0) == 0 &&
               gcry_cipher_setkey(handle_, key, sizeof key) == 0;
    }
    gcry_cipher_hd_t get() const { return handle_; }

private:
    gcry_cipher_hd_t handle_ = nullptr;
};

// Owns the plaintext buffer until it is handed out.
class heap_bytes {
public:
    explicit heap_bytes(size_t size) : data_(static_cast<uint8_t *>(quon_allocate_memory(size))) {}
    ~heap_bytes() { quon_release_memory(data_); }
    heap_bytes(const heap_bytes &) = delete;
    heap_bytes &operator=(const heap_bytes &) = delete;

    uint8_t *get() const { return data_; }
    uint8_t *release() {
        uint8_t *out = data_;
        data_ = nullptr;
        return out;
    }

private:
    uint8_t *data_;
};

// Where the parts of a long-header Initial lie.
struct initial_layout {
    size_t packet_number; // offset of the packet-number field
    uint64_t length;      // the Length field: packet number, payload and tag
};

// The header walk: connection ids, token, Length. Every sum is checked
// against the packet in 64 bits.
bool walk_header(const packet_reader &packet, size_t dcid_length, initial_layout *layout) {
    const uint64_t size = packet.size();
    const uint64_t scid_at = 6 + uint64_t{dcid_length};
    if (scid_at >= size)
        return false;
    const uint64_t token_length_at = scid_at + 1 + packet.u8(scid_at);
    uint64_t token_length = 0;
    const size_t token_varint = quon::read_quic_varint(packet, token_length_at, &token_length);
    if (!token_varint || token_length > size)
        return false;
    const uint64_t token_end = token_length_at + token_varint + token_length;
    if (token_end + 28 >= size)
        return false;
    uint64_t length = 0;
    const size_t length_varint = quon::read_quic_varint(packet, token_end, &length);
    if (!length_varint)
        return false;
    const uint64_t packet_number = token_end + length_varint;
    if (length > size || packet_number + length > size ||
        packet_number + sample_offset + sample_length > size)
        return false;
    layout->packet_number = packet_number;
    layout->length = length;
    return true;
}

} // namespace

namespace quon {

const uint8_t *quic_initial_salt(uint32_t version) {
    return salts[salt_of(version)].salt;
}

bool quic_uses_v2_labels(uint32_t version) {
    if (version == quon_quic_version_1 || quon_quic_version_is_mvfst(version) ||
        quon_quic_version_is_t05x(version) || quon_quic_version_is_q0(version, 5))
        return false;
    if (quon_quic_version_is_draft(version))
        return quon_quic_draft_number(version) >= 35;
    return true;
}

bool derive_quic_client_keys(uint32_t version, const uint8_t *connection_id, size_t length,
                             quon_quic_initial_keys *keys) {
    const bool v2 = quic_uses_v2_labels(version);
    uint8_t initial_secret[QUON_GCRY_SHA256_LENGTH];
    uint8_t client_secret[QUON_GCRY_SHA256_LENGTH];
    const bool derived =
        quon_hkdf_extract(GCRY_MD_SHA256, quic_initial_salt(version), salt_length, connection_id,
                          length, initial_secret) == 0 &&
        quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, initial_secret, sizeof initial_secret,
                                     "client in", client_secret, sizeof client_secret) == 1 &&
        quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, client_secret, sizeof client_secret,
                                     v2 ? "quicv2 key" : "quic key", keys->key,
                                     sizeof keys->key) == 1 &&
        quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, client_secret, sizeof client_secret,
                                     v2 ? "quicv2 iv" : "quic iv", keys->iv,
                                     sizeof keys->iv) == 1 &&
        quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, client_secret, sizeof client_secret,
                                     v2 ? "quicv2 hp" : "quic hp", keys->hp,
                                     sizeof keys->hp) == 1;
    // The secrets are not needed beyond this call.
    std::memset(initial_secret, 0, sizeof initial_secret);
    std::memset(client_secret, 0, sizeof client_secret);
    return derived;
}

bool quic_header_protection_mask(const uint8_t (&hp)[16], const uint8_t *sample,
                                 uint8_t (&mask)[16]) {
    cipher ecb;
    return ecb.open(GCRY_CIPHER_MODE_ECB, hp) &&
           gcry_cipher_encrypt(ecb.get(), mask, sizeof mask, sample, sample_length) == 0;
}

} // namespace quon

uint8_t *quon_decrypt_quic_initial(quon_module *module, quon_flow *flow, uint32_t version,
                                   size_t *frames_length) {
    *frames_length = 0;
    if (!module || !flow)
        return nullptr;
    const packet_reader packet = quon::payload_of(module);
    quon_udp_state &udp = flow->l4.udp;

    // 1. The destination connection id; the flow keeps its first one.
    const size_t dcid_length = packet.u8(5);
    if (packet.truncated() || dcid_length == 0 || dcid_length > sizeof udp.quic_initial_dcid ||
        !packet.has(6, dcid_length))
        return nullptr;
    if (udp.quic_initial_dcid_length == 0) {
        packet.copy(6, udp.quic_initial_dcid, dcid_length);
        udp.quic_initial_dcid_length = static_cast<uint8_t>(dcid_length);
    }

    // 2-3. Keys and the two cipher handles.
    quon_quic_initial_keys keys;
    if (!quon::derive_quic_client_keys(version, udp.quic_initial_dcid,
                                       udp.quic_initial_dcid_length, &keys))
        return nullptr;

    // 4. Header walk.
    initial_layout layout;
    if (!walk_header(packet, dcid_length, &layout))
        return nullptr;
    const size_t pn = layout.packet_number;

    // 5. Header protection (long headers only; an Initial has one).
    uint8_t sample[sample_length];
    packet.copy(pn + sample_offset, sample, sizeof sample);
    uint8_t mask[16];
    if (!quon::quic_header_protection_mask(keys.hp, sample, mask))
        return nullptr;
    uint8_t first = packet.u8(0);
    if (first & 0x80)
        first ^= mask[0] & 0x0F;
    const size_t pn_length = (first & 0x03) + 1u;
    uint64_t packet_number = 0;
    uint8_t pn_bytes[4];
    for (size_t i = 0; i < pn_length; i++) {
        pn_bytes[i] = packet.u8(pn + i) ^ mask[1 + i];
        packet_number = packet_number << 8 | pn_bytes[i];
    }

    // 6. The header as it was authenticated; something must follow it.
    if (layout.length <= pn_length + tag_length)
        return nullptr;
    const size_t header_length = pn + pn_length;
    if (header_length > QUON_GCRY_MAX_AAD)
        return nullptr;
    uint8_t header[QUON_GCRY_MAX_AAD];
    packet.copy(0, header, header_length);
    header[0] = first;
    std::memcpy(header + pn, pn_bytes, pn_length);

    // 7. AES-128-GCM.
    const size_t ciphertext_length = static_cast<size_t>(layout.length) - pn_length - tag_length;
    uint8_t nonce[QUON_GCRY_GCM_IV_LENGTH];
    std::memcpy(nonce, keys.iv, sizeof nonce);
    for (size_t i = 0; i < 8; i++)
        nonce[sizeof nonce - 1 - i] ^= static_cast<uint8_t>(packet_number >> (8 * i));
    heap_bytes plaintext(ciphertext_length);
    if (!plaintext.get())
        return nullptr;
    const packet_reader ciphertext = packet.sub(header_length, ciphertext_length);
    const packet_reader tag = packet.sub(header_length + ciphertext_length, tag_length);
    cipher gcm;
    if (ciphertext.size() != ciphertext_length || tag.size() != tag_length ||
        !gcm.open(GCRY_CIPHER_MODE_GCM, keys.key) ||
        gcry_cipher_setiv(gcm.get(), nonce, sizeof nonce) != 0 ||
        gcry_cipher_authenticate(gcm.get(), header, header_length) != 0 ||
        gcry_cipher_decrypt(gcm.get(), plaintext.get(), ciphertext_length, ciphertext.data(),
                            ciphertext_length) != 0 ||
        gcry_cipher_checktag(gcm.get(), tag.data(), tag_length) != 0)
        return nullptr;

    // 8. The handles close on the way out; the frames go to the caller.
    *frames_length = ciphertext_length;
    return plaintext.release();
}
