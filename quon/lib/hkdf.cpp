// HKDF (RFC 5869) and TLS 1.3's HKDF-Expand-Label (RFC 8446) with an empty
// context, computed through the crypto facade's HMAC handles. QUIC derives
// its Initial secrets, keys, IVs and header-protection keys with them.

#include "quon/lib/foundations.h"
#include "quon/lib/crypto_facade.h"
#include "quon/lib/digest_bytes.h"

#include <cstring>

namespace {

// The largest hash the expansion's block buffer holds (SHA-384 would fit;
// the facade only has SHA-256).
constexpr size_t max_hash_length = 48;

// RFC 5869 caps the output at 255 blocks: the block counter is one byte.
constexpr size_t max_blocks = 255;

constexpr size_t hkdf_label_block = 1024;
constexpr char tls13_label_prefix[] = "tls13 ";
constexpr size_t tls13_label_prefix_length = sizeof tls13_label_prefix - 1;

// Closes the digest handle on every way out of a derivation step.
class md_handle {
public:
    md_handle() = default;
    md_handle(const md_handle &) = delete;
    md_handle &operator=(const md_handle &) = delete;
    ~md_handle() { gcry_md_close(handle_); }
    gcry_md_hd_t *slot() { return &handle_; }
    gcry_md_hd_t get() const { return handle_; }

private:
    gcry_md_hd_t handle_ = nullptr;
};

} // namespace

extern "C" {

int quon_hkdf_extract(int algorithm, const uint8_t *salt, size_t salt_length,
                      const uint8_t *input_key, size_t input_key_length, uint8_t *output) {
    md_handle hmac;
    gcry_error_t result = gcry_md_open(hmac.slot(), algorithm, GCRY_MD_FLAG_HMAC);
    if (result != 0)
        return result;
    result = gcry_md_setkey(hmac.get(), salt, salt_length);
    if (result == 0)
        result = gcry_md_write(hmac.get(), input_key, input_key_length);
    if (result != 0)
        return result;
    const unsigned char *prk = gcry_md_read(hmac.get(), algorithm);
    if (output)
        std::memcpy(output, prk, gcry_md_get_algo_dlen(algorithm));
    return 0;
}

int quon_hkdf_expand(int algorithm, const uint8_t *prk, size_t prk_length, const uint8_t *info,
                     size_t info_length, uint8_t *output, size_t output_length) {
    const size_t hash_length = gcry_md_get_algo_dlen(algorithm);
    if (output_length == 0 || !output || hash_length == 0 || hash_length > max_hash_length ||
        output_length > max_blocks * hash_length)
        return -3;

    md_handle hmac;
    gcry_error_t result = gcry_md_open(hmac.slot(), algorithm, GCRY_MD_FLAG_HMAC);
    if (result != 0)
        return result;

    // T(i) = HMAC(PRK, T(i-1) | info | i), T(0) empty.
    uint8_t block[max_hash_length];
    size_t produced = 0;
    for (uint8_t counter = 1; produced < output_length; counter++) {
        gcry_md_reset(hmac.get());
        result = gcry_md_setkey(hmac.get(), prk, prk_length);
        if (result == 0 && counter > 1)
            result = gcry_md_write(hmac.get(), block, hash_length);
        if (result == 0)
            result = gcry_md_write(hmac.get(), info, info_length);
        if (result == 0)
            result = gcry_md_write(hmac.get(), &counter, 1);
        if (result != 0)
            break;
        std::memcpy(block, gcry_md_read(hmac.get(), algorithm), hash_length);
        const size_t take =
            output_length - produced < hash_length ? output_length - produced : hash_length;
        std::memcpy(output + produced, block, take);
        produced += take;
    }
    quon::digest::wipe(block, sizeof block);
    return result;
}

// HkdfLabel: output length (big-endian u16), label length, "tls13 " and the
// label, context length 0.
int quon_hkdf_expand_tls13_label(int algorithm, const uint8_t *secret, size_t secret_length,
                                 const char *label, uint8_t *output, size_t output_length) {
    if (!label)
        return 0;
    const size_t label_length = std::strlen(label);
    if (label_length == 0 || label_length + tls13_label_prefix_length > 255)
        return 0;
    auto *hkdf_label = static_cast<uint8_t *>(quon_allocate_memory(hkdf_label_block));
    if (!hkdf_label)
        return 0;
    size_t used = 0;
    hkdf_label[used++] = static_cast<uint8_t>(output_length >> 8);
    hkdf_label[used++] = static_cast<uint8_t>(output_length);
    hkdf_label[used++] = static_cast<uint8_t>(label_length + tls13_label_prefix_length);
    std::memcpy(hkdf_label + used, tls13_label_prefix, tls13_label_prefix_length);
    used += tls13_label_prefix_length;
    std::memcpy(hkdf_label + used, label, label_length);
    used += label_length;
    hkdf_label[used++] = 0;
    const int result =
        quon_hkdf_expand(algorithm, secret, secret_length, hkdf_label, used, output, output_length);
    quon_release_memory(hkdf_label);
    return result == 0 ? 1 : 0;
}

} // extern "C"
