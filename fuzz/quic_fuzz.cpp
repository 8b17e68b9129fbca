// The QUIC dissector through packet processing, by the shared flow driver:
// UDP on port 443 (the short-header test and the server's REJ) and on other
// ports, with openings that put long headers of the versions it knows, a
// gQUIC public header, a short header and a Version Negotiation in front of
// the fuzzed bytes. Initials need 1,200 bytes, more than one driver packet
// holds, so the openings come with their padding.
//
// With bit 7 of the set-up byte, every client packet's fuzzed bytes are the
// plaintext of a valid version 1 client Initial instead (fixed destination
// id, keys derived once, sealed with mbed TLS and header-protected), so
// that the frame walk, the CRYPTO gathering and the hello parser see them.

#include "flow_driver.h"
#include "quon/protocols/quic.h"

#include <mbedtls/aes.h>
#include <mbedtls/gcm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 443},
    {17, 4433},
    {17, 40001, 443},
};

using namespace std::string_view_literals;

// A long header of `version` with an 8-byte destination id and no source
// id, padded to `length` bytes.
std::string long_header(uint8_t first, const char (&version)[5], size_t length) {
    std::string bytes(1, static_cast<char>(first));
    bytes.append(version, 4);
    bytes += "\x08\x01\x02\x03\x04\x05\x06\x07\x08\x00"sv;
    bytes.resize(length, '\0');
    return bytes;
}

const std::string openings[] = {
    "",
    long_header(0xc0, "\x00\x00\x00\x01", 1200),            // version 1 Initial
    long_header(0xd0, "\x6b\x33\x43\xcf", 1200),            // version 2 Initial
    long_header(0xc0, "\x1a\x2a\x3a\x4a", 1200),            // reserved version
    long_header(0xc3, "Q046", 1200),                        // Q046 Initial
    std::string("\x09\x01\x02\x03\x04\x05\x06\x07\x08Q043\x01", 14) + std::string(1186, '\0'),
    long_header(0xd0, "\x00\x00\x00\x01", 30),              // version 1 0-RTT
    std::string("\x80\x00\x00\x00\x00\x00\x08\x01\x02\x03\x04\x05\x06\x07\x08", 15), // VN
};

// Seals client Initials of version 1 for one fixed destination id.
class initial_sealer {
public:
    initial_sealer() {
        if (!quon::derive_quic_client_keys(quon_quic_version_1, dcid, sizeof dcid, &keys_))
            std::abort();
        mbedtls_gcm_init(&gcm_);
        mbedtls_aes_init(&hp_);
        if (mbedtls_gcm_setkey(&gcm_, MBEDTLS_CIPHER_ID_AES, keys_.key, 128) != 0 ||
            mbedtls_aes_setkey_enc(&hp_, keys_.hp, 128) != 0)
            std::abort();
    }

    // The Initial of packet number `number` whose payload is `plain`,
    // padded with PADDING frames to a 1,200-byte packet.
    std::vector<uint8_t> seal(const uint8_t *plain, size_t length, uint32_t number) {
        std::vector<uint8_t> packet = {0xc3, 0, 0, 0, 1, sizeof dcid};
        packet.insert(packet.end(), dcid, dcid + sizeof dcid);
        packet.push_back(0); // no source id
        packet.push_back(0); // no token
        const size_t header = packet.size() + 2 + 4;
        const size_t payload = std::max<size_t>(length, 1200 - header - 16);
        const size_t field = 4 + payload + 16;
        packet.push_back(static_cast<uint8_t>(0x40 | field >> 8));
        packet.push_back(static_cast<uint8_t>(field));
        const size_t pn_at = packet.size();
        for (int shift = 24; shift >= 0; shift -= 8)
            packet.push_back(static_cast<uint8_t>(number >> shift));
        std::vector<uint8_t> plaintext(payload, 0);
        if (length)
            std::memcpy(plaintext.data(), plain, length);
        uint8_t nonce[12];
        std::memcpy(nonce, keys_.iv, sizeof nonce);
        for (int i = 0; i < 4; i++)
            nonce[11 - i] ^= static_cast<uint8_t>(number >> (8 * i));
        packet.resize(header + payload + 16);
        if (mbedtls_gcm_crypt_and_tag(&gcm_, MBEDTLS_GCM_ENCRYPT, payload, nonce, sizeof nonce,
                                      packet.data(), header, plaintext.data(),
                                      packet.data() + header, 16,
                                      packet.data() + header + payload) != 0)
            std::abort();
        uint8_t mask[16];
        mbedtls_aes_crypt_ecb(&hp_, MBEDTLS_AES_ENCRYPT, packet.data() + pn_at + 4, mask);
        packet[0] ^= mask[0] & 0x0f;
        for (int i = 0; i < 4; i++)
            packet[pn_at + i] ^= mask[1 + i];
        return packet;
    }

private:
    static constexpr uint8_t dcid[8] = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
    quon_quic_initial_keys keys_{};
    mbedtls_gcm_context gcm_;
    mbedtls_aes_context hp_;
};

// Client packets of a wrapped input: the fuzzed bytes, without the opening,
// sealed into an Initial whose packet number is the control byte's top bits.
void wrap_client_packets(std::vector<uint8_t> &payload, size_t opening_length, uint8_t setup,
                         uint8_t control) {
    static initial_sealer sealer;
    if (!(setup & 0x80) || (control & 1))
        return;
    payload = sealer.seal(payload.data() + opening_length, payload.size() - opening_length,
                          control >> 4u);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<std::string_view> views(std::begin(openings), std::end(openings));
    zolt_fuzz::run_flow(data, size, endpoints, views, wrap_client_packets);
    return 0;
}
