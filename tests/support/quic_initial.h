#pragma once

// The client Initial packet published with QUIC version 1 (RFC 9001,
// appendix A.2) and the steps that open it through the crypto facade: keys
// from the destination connection id, header protection off, payload
// decrypted in place, tag checked. Header-only so that the benchmark, which
// does not link the test support library, shares it with the tests.

#include "quon/lib/crypto_facade.h"
#include "tests/support/hex.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace zolt_test::quic {

// 1200 bytes: long header (packet number 2 in four bytes, protected), 1162
// payload bytes and the 16-byte tag.
inline constexpr std::string_view client_initial_hex =
    "c000000001088394c8f03e5157080000449e7b9aec34d1b1c98dd7689fb8ec11d242b123dc9bd8bab936b4"
    "7d92ec356c0bab7df5976d27cd449f63300099f3991c260ec4c60d17b31f8429157bb35a1282a643a8d2262c"
    "ad67500cadb8e7378c8eb7539ec4d4905fed1bee1fc8aafba17c750e2c7ace01e6005f80fcb7df621230c837"
    "11b39343fa028cea7f7fb5ff89eac2308249a02252155e2347b63d58c5457afd84d05dfffdb20392844ae812"
    "154682e9cf012f9021a6f0be17ddd0c2084dce25ff9b06cde535d0f920a2db1bf362c23e596d11a4f5a6cf39"
    "48838a3aec4e15daf8500a6ef69ec4e3feb6b1d98e610ac8b7ec3faf6ad760b7bad1db4ba3485e8a94dc250a"
    "e3fdb41ed15fb6a8e5eba0fc3dd60bc8e30c5c4287e53805db059ae0648db2f64264ed5e39be2e20d82df566"
    "da8dd5998ccabdae053060ae6c7b4378e846d29f37ed7b4ea9ec5d82e7961b7f25a9323851f681d582363aa5"
    "f89937f5a67258bf63ad6f1a0b1d96dbd4faddfcefc5266ba6611722395c906556be52afe3f565636ad1b17d"
    "508b73d8743eeb524be22b3dcbc2c7468d54119c7468449a13d8e3b95811a198f3491de3e7fe942b330407ab"
    "f82a4ed7c1b311663ac69890f4157015853d91e923037c227a33cdd5ec281ca3f79c44546b9d90ca00f064c9"
    "9e3dd97911d39fe9c5d0b23a229a234cb36186c4819e8b9c5927726632291d6a418211cc2962e20fe47feb3e"
    "df330f2c603a9d48c0fcb5699dbfe5896425c5bac4aee82e57a85aaf4e2513e4f05796b07ba2ee47d80506f8"
    "d2c25e50fd14de71e6c418559302f939b0e1abd576f279c4b2e0feb85c1f28ff18f58891ffef132eef2fa093"
    "46aee33c28eb130ff28f5b766953334113211996d20011a198e3fc433f9f2541010ae17c1bf202580f604747"
    "2fb36857fe843b19f5984009ddc324044e847a4f4a0ab34f719595de37252d6235365e9b84392b061085349d"
    "73203a4a13e96f5432ec0fd4a1ee65accdd5e3904df54c1da510b0ff20dcc0c77fcb2c0e0eb605cb0504db87"
    "632cf3d8b4dae6e705769d1de354270123cb11450efc60ac47683d7b8d0f811365565fd98c4c8eb936bcab8d"
    "069fc33bd801b03adea2e1fbc5aa463d08ca19896d2bf59a071b851e6c239052172f296bfb5e72404790a218"
    "1014f3b94a4e97d117b438130368cc39dbb2d198065ae3986547926cd2162f40a29f0c3c8745c0f50fba3852"
    "e566d44575c29d39a03f0cda721984b6f440591f355e12d439ff150aab7613499dbd49adabc8676eef023b15"
    "b65bfc5ca06948109f23f350db82123535eb8a7433bdabcb909271a6ecbcb58b936a88cd4e8f2e6ff5800175"
    "f113253d8fa9ca8885c2f552e657dc603f252e1a8e308f76f0be79e2fb8f5d5fbbe2e30ecadd220723c8c0ae"
    "a8078cdfcb3868263ff8f0940054da48781893a7e49ad5aff4af300cd804a6b6279ab3ff3afb64491c85194a"
    "ab760d58a606654f9f4400e8b38591356fbf6425aca26dc85244259ff2b19c41b9f96f3ca9ec1dde434da7d2"
    "d392b905ddf3d1f9af93d1af5950bd493f5aa731b4056df31bd267b6b90a079831aaf579be0a39013137aac6"
    "d404f518cfd46840647e78bfe706ca4cf5e9c5453e9f7cfd2b8b4c8d169a44e55c88d4a9a7f9474241e221af"
    "44860018ab0856972e194cd934";

// What it carries: one CRYPTO frame with the ClientHello, then PADDING (zero
// bytes) up to the 1162 payload bytes.
inline constexpr std::string_view crypto_frame_hex =
    "060040f1010000ed0303ebf8fa56f12939b9584a3896472ec40bb863cfd3e86804fe3a47f06a2b69484c0000"
    "0413011302010000c000000010000e00000b6578616d706c652e636f6dff01000100000a0008000600"
    "1d0017001800100007000504616c706e000500050100000000003300260024001d00209370b2c9caa47fba"
    "baf4559fedba753de171fa71f50f1ce15d43e994ec74d748002b0003020304000d0010000e040305030603"
    "0203080408050806002d00020101001c00024001003900320408ffffffffffffffff05048000ffff070480"
    "00ffff0801100104800075300901100f088394c8f03e51570806048000ffff";

// The header as sent before protection: packet number 2 in four bytes.
inline constexpr std::string_view unprotected_header_hex =
    "c300000001088394c8f03e5157080000449e00000002";

// Version 1's Initial salt.
inline constexpr uint8_t v1_initial_salt[20] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34,
                                                0xb3, 0x4d, 0x17, 0x9a, 0xe6, 0xa4, 0xc8,
                                                0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};

struct initial_keys {
    uint8_t key[16];
    uint8_t iv[12];
    uint8_t hp[16];
};

// The client's Initial keys for a destination connection id (version 1).
inline bool derive_client_keys(std::span<const uint8_t> connection_id, initial_keys &keys) {
    uint8_t initial_secret[32];
    uint8_t client_secret[32];
    return quon_hkdf_extract(GCRY_MD_SHA256, v1_initial_salt, sizeof v1_initial_salt,
                             connection_id.data(), connection_id.size(), initial_secret) == 0 &&
           quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, initial_secret, 32, "client in",
                                        client_secret, 32) == 1 &&
           quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, client_secret, 32, "quic key", keys.key,
                                        16) == 1 &&
           quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, client_secret, 32, "quic iv", keys.iv,
                                        12) == 1 &&
           quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, client_secret, 32, "quic hp", keys.hp,
                                        16) == 1;
}

// Closes a cipher handle on every way out.
struct cipher_handle {
    gcry_cipher_hd_t handle = nullptr;
    cipher_handle() = default;
    cipher_handle(const cipher_handle &) = delete;
    cipher_handle &operator=(const cipher_handle &) = delete;
    ~cipher_handle() { gcry_cipher_close(handle); }
};

struct opened_initial {
    int result = -1;        // 0, a facade code, or -1 for a packet that does not parse
    size_t payload_offset = 0; // where the decrypted frames start
    size_t payload_length = 0; // frame bytes, without the tag
};

inline bool read_varint(std::span<const uint8_t> packet, size_t &offset, uint64_t &value) {
    if (offset >= packet.size())
        return false;
    const size_t length = size_t{1} << (packet[offset] >> 6);
    if (packet.size() - offset < length)
        return false;
    value = packet[offset] & 0x3f;
    for (size_t i = 1; i < length; i++)
        value = value << 8 | packet[offset + i];
    offset += length;
    return true;
}

// Opens a version 1 client Initial in place: derives the keys from its
// destination connection id, removes the header protection, decrypts the
// payload and checks the tag. The result is checktag's, or the first code
// that failed before it.
inline opened_initial open_client_initial(std::span<uint8_t> packet) {
    opened_initial opened;
    if (packet.size() < 7 || !(packet[0] & 0x80))
        return opened;
    size_t offset = 5;
    const size_t dcid_length = packet[offset++];
    if (packet.size() - offset < dcid_length + 1)
        return opened;
    const std::span<const uint8_t> dcid = packet.subspan(offset, dcid_length);
    offset += dcid_length;
    const size_t scid_length = packet[offset++];
    if (packet.size() - offset < scid_length)
        return opened;
    offset += scid_length;
    uint64_t token_length = 0, length = 0;
    if (!read_varint(packet, offset, token_length) || packet.size() - offset < token_length)
        return opened;
    offset += token_length;
    // The length covers packet number, frames and tag; the header-protection
    // sample needs at least 20 bytes after the packet number's start.
    if (!read_varint(packet, offset, length) || length < 4 + 16 ||
        packet.size() - offset < length)
        return opened;
    const size_t pn_offset = offset;

    initial_keys keys;
    if (!derive_client_keys(dcid, keys))
        return opened;

    // Header protection: the mask is AES-ECB of the 16 bytes that start four
    // bytes after the packet number's first byte.
    uint8_t mask[16];
    std::memcpy(mask, packet.data() + pn_offset + 4, sizeof mask);
    {
        cipher_handle ecb;
        if ((opened.result = gcry_cipher_open(&ecb.handle, GCRY_CIPHER_AES128,
                                              GCRY_CIPHER_MODE_ECB, 0)) != 0 ||
            (opened.result = gcry_cipher_setkey(ecb.handle, keys.hp, sizeof keys.hp)) != 0 ||
            (opened.result = gcry_cipher_encrypt(ecb.handle, mask, sizeof mask, nullptr, 0)) != 0)
            return opened;
    }
    packet[0] ^= mask[0] & 0x0f;
    const size_t pn_length = (packet[0] & 0x03) + 1;
    uint8_t nonce[12];
    std::memcpy(nonce, keys.iv, sizeof nonce);
    for (size_t i = 0; i < pn_length; i++) {
        packet[pn_offset + i] ^= mask[1 + i];
        nonce[12 - pn_length + i] ^= packet[pn_offset + i];
    }

    const size_t header_length = pn_offset + pn_length;
    opened.payload_offset = header_length;
    opened.payload_length = static_cast<size_t>(length) - pn_length - 16;
    uint8_t *payload = packet.data() + header_length;
    cipher_handle gcm;
    if ((opened.result = gcry_cipher_open(&gcm.handle, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_GCM,
                                          0)) != 0 ||
        (opened.result = gcry_cipher_setkey(gcm.handle, keys.key, sizeof keys.key)) != 0 ||
        (opened.result = gcry_cipher_setiv(gcm.handle, nonce, sizeof nonce)) != 0 ||
        (opened.result = gcry_cipher_authenticate(gcm.handle, packet.data(), header_length)) !=
            0 ||
        (opened.result = gcry_cipher_decrypt(gcm.handle, payload, opened.payload_length, nullptr,
                                             0)) != 0)
        return opened;
    opened.result = gcry_cipher_checktag(gcm.handle, payload + opened.payload_length, 16);
    return opened;
}

} // namespace zolt_test::quic
