// The crypto facade: HMAC-SHA256 handles over the library's SHA-256, AES-128
// handles over mbed TLS (one ECB block, GCM decryption with the tag computed
// and compared separately), the control and version calls and the error
// texts. Handles are single-use where the QUIC code uses them once; every
// refusal leaves the handle as it was, and key material is wiped before a
// handle goes back to the allocator.

#include "quon/lib/crypto_facade.h"

#include "quon/lib/foundations.h"
#include "quon/lib/digest_bytes.h"

#include <mbedtls/aes.h>
#include <mbedtls/gcm.h>

#include <cstdarg>
#include <cstring>
#include <string_view>

struct quon_gcry_md {
    uint8_t key[64];
    uint8_t digest[QUON_GCRY_SHA256_LENGTH]; // the last computed HMAC
    uint8_t data[QUON_GCRY_MD_MAX_DATA];     // the message written so far
    uint32_t key_length;                     // 0: no key set
    uint32_t data_length;
};

struct quon_gcry_cipher {
    uint32_t magic; // cipher_magic in every live handle
    uint32_t mode;
    uint64_t key_length;
    uint64_t aad_length;
    uint64_t tag_length;
    uint64_t iv_length;
    uint8_t state; // cipher_state bits
    uint8_t aad[QUON_GCRY_MAX_AAD];
    uint8_t tag[QUON_GCRY_GCM_TAG_LENGTH]; // computed by the decryption
    uint8_t iv[QUON_GCRY_GCM_IV_LENGTH];
    union {
        mbedtls_aes_context aes; // ECB
        mbedtls_gcm_context gcm; // GCM
    } mbedtls;
    void *context; // &mbedtls.aes or &mbedtls.gcm, after the mode
};

namespace {

using quon::digest::wipe;

constexpr uint32_t cipher_magic = 7;
constexpr size_t sha256_block = 64;

enum cipher_state : uint8_t {
    key_set = 0x01,
    aad_set = 0x02,
    iv_set = 0x04,
    operation_done = 0x08,
};

bool live(const quon_gcry_cipher *handle) {
    return handle && handle->magic == cipher_magic &&
           (handle->mode == GCRY_CIPHER_MODE_ECB || handle->mode == GCRY_CIPHER_MODE_GCM);
}

// HMAC-SHA256 (RFC 2104) of the handle's data under its key, into its digest
// field. The key is at most one block long (longer keys were hashed when
// set), so padding it with zeros gives the block both pads are XORed into.
void compute_hmac(quon_gcry_md *handle) {
    uint8_t pad[sha256_block];
    uint8_t inner[QUON_GCRY_SHA256_LENGTH];
    quon_sha256_context sha;

    std::memset(pad, 0, sizeof pad);
    std::memcpy(pad, handle->key, handle->key_length);
    for (uint8_t &byte : pad)
        byte ^= 0x36;
    quon_sha256_init(&sha);
    quon_sha256_update(&sha, pad, sizeof pad);
    quon_sha256_update(&sha, handle->data, handle->data_length);
    quon_sha256_final(&sha, inner);

    for (uint8_t &byte : pad)
        byte ^= 0x36 ^ 0x5c;
    quon_sha256_init(&sha);
    quon_sha256_update(&sha, pad, sizeof pad);
    quon_sha256_update(&sha, inner, sizeof inner);
    quon_sha256_final(&sha, handle->digest);

    wipe(pad, sizeof pad);
    wipe(inner, sizeof inner);
    wipe(&sha, sizeof sha);
}

enum class direction { encrypt, decrypt };

// One AES block, once per handle; the ECB handle only encrypts.
gcry_error_t run_ecb(quon_gcry_cipher *handle, direction way, uint8_t *output, size_t length,
                     const uint8_t *input) {
    if (way == direction::decrypt)
        return QUON_GCRY_ERR_GCM_NOT_SUPPORTED;
    if (!(handle->state & key_set) || (handle->state & operation_done))
        return QUON_GCRY_ERR_AES_NO_KEY;
    if (length != 16)
        return QUON_GCRY_ERR_AES_INPUT_LENGTH;
    const int result = mbedtls_aes_crypt_ecb(&handle->mbedtls.aes, MBEDTLS_AES_ENCRYPT, input,
                                             output);
    if (result == 0)
        handle->state |= operation_done;
    return result;
}

// GCM decryption in one pass that also computes the tag over the ciphertext.
// The tag is kept, not compared: gcry_cipher_checktag does that.
gcry_error_t run_gcm(quon_gcry_cipher *handle, direction way, uint8_t *output, size_t length,
                     const uint8_t *input) {
    if (way == direction::encrypt)
        return QUON_GCRY_ERR_GCM_NOT_SUPPORTED;
    constexpr uint8_t ready = key_set | aad_set | iv_set;
    if ((handle->state & ready) != ready || (handle->state & operation_done))
        return QUON_GCRY_ERR_GCM_NOT_READY;
    const int result = mbedtls_gcm_crypt_and_tag(
        &handle->mbedtls.gcm, MBEDTLS_GCM_DECRYPT, length, handle->iv, handle->iv_length,
        handle->aad, handle->aad_length, input, output, sizeof handle->tag, handle->tag);
    if (result == 0) {
        handle->tag_length = sizeof handle->tag;
        handle->state |= operation_done;
    }
    return result;
}

// The step encryption and decryption share. A NULL input means in place,
// whatever input length comes with it: the output bytes are copied through
// the library allocator and the copy serves as the input.
gcry_error_t operate(quon_gcry_cipher *handle, direction way, void *output, size_t output_length,
                     const void *input, size_t input_length) {
    if (!live(handle))
        return QUON_GCRY_ERR_CIPHER_UNAVAILABLE;
    if (output_length == 0 && input_length == 0)
        return QUON_GCRY_ERR_GCM_BAD_INPUT;
    if (input && output_length != input_length)
        return QUON_GCRY_ERR_GCM_BAD_INPUT;
    // Nothing to work on in place, or nowhere to put the result.
    if (output_length == 0 || !output)
        return QUON_GCRY_ERR_GCM_BAD_INPUT;

    void *copy = nullptr;
    if (!input) {
        copy = quon_allocate_memory(output_length);
        if (!copy)
            return QUON_GCRY_ERR_GCM_ALLOC;
        std::memcpy(copy, output, output_length);
        input = copy;
    }
    uint8_t *out = static_cast<uint8_t *>(output);
    const uint8_t *in = static_cast<const uint8_t *>(input);
    const gcry_error_t result = handle->mode == GCRY_CIPHER_MODE_ECB
                                    ? run_ecb(handle, way, out, output_length, in)
                                    : run_gcm(handle, way, out, output_length, in);
    if (copy) {
        wipe(copy, output_length);
        quon_release_memory(copy);
    }
    return result;
}

struct error_text {
    int code;
    const char *text;
};

constexpr error_text error_texts[] = {
    {QUON_GCRY_ERR_MD_ALLOC, "MD:Alloc failed"},
    {QUON_GCRY_ERR_MD_NOT_SUPPORTED, "MD:Not supported"},
    {QUON_GCRY_ERR_MD_KEY_SET, "MD:Key already set"},
    {QUON_GCRY_ERR_MD_DATA_TOO_LONG, "MD:Data is too long"},
    {QUON_GCRY_ERR_WRONG_KEY_IV, "CIPHER:Wrong key/iv"},
    {QUON_GCRY_ERR_GCM_ALLOC, "GCM:Alloc failed"},
    {QUON_GCRY_ERR_GCM_NOT_SUPPORTED, "GCM:Not supported"},
    {QUON_GCRY_ERR_GCM_NOT_READY, "GCM:No key/siv/auth"},
    {QUON_GCRY_ERR_AES_NO_KEY, "AES:No key"},
    {QUON_GCRY_ERR_NOT_SUPPORTED, "Not supported"},
    {MBEDTLS_ERR_CIPHER_FEATURE_UNAVAILABLE, "CIPHER:Feature unavailable"},
    {MBEDTLS_ERR_CIPHER_BAD_INPUT_DATA, "CIPHER:Bad input data"},
    {MBEDTLS_ERR_CIPHER_ALLOC_FAILED, "CIPHER:Alloc failed"},
    {MBEDTLS_ERR_CIPHER_FULL_BLOCK_EXPECTED, "CIPHER:Full block expected"},
    {MBEDTLS_ERR_CIPHER_AUTH_FAILED, "CIPHER:Auth failed"},
    {MBEDTLS_ERR_CIPHER_INVALID_CONTEXT, "CIPHER:Invalid context"},
    {-110, "Corruption detected"},
    {MBEDTLS_ERR_AES_INVALID_KEY_LENGTH, "AES:Invalid key length"},
    {-33, "AES:Bad input data"},
    {MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH, "AES:Invalid input length"},
    {MBEDTLS_ERR_GCM_AUTH_FAILED, "GCM:Auth failed"},
    {MBEDTLS_ERR_GCM_BAD_INPUT, "GCM:Bad input"},
    {-22, "GCM:Buffer too small"},
};

static_assert(MBEDTLS_ERR_CIPHER_FEATURE_UNAVAILABLE == QUON_GCRY_ERR_CIPHER_UNAVAILABLE);
static_assert(MBEDTLS_ERR_CIPHER_ALLOC_FAILED == QUON_GCRY_ERR_CIPHER_ALLOC);
static_assert(MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH == QUON_GCRY_ERR_AES_INPUT_LENGTH);
static_assert(MBEDTLS_ERR_GCM_AUTH_FAILED == QUON_GCRY_ERR_GCM_AUTH_FAILED);
static_assert(MBEDTLS_ERR_GCM_BAD_INPUT == QUON_GCRY_ERR_GCM_BAD_INPUT);

} // namespace

extern "C" {

gcry_error_t gcry_control(int command, ...) {
    if (command == QUON_GCRYCTL_INITIALIZATION_FINISHED)
        return 0;
    if (command != QUON_GCRYCTL_INITIALIZATION_FINISHED_P)
        return QUON_GCRY_ERR_NOT_SUPPORTED;
    va_list arguments;
    va_start(arguments, command);
    const int argument = va_arg(arguments, int);
    va_end(arguments);
    return argument == 0 ? 0 : QUON_GCRY_ERR_NOT_SUPPORTED;
}

const char *gcry_check_version(const char *) { return QUON_GCRY_VERSION; }

// ---- HMAC-SHA256 handles ----------------------------------------------------

gcry_error_t gcry_md_open(gcry_md_hd_t *handle, int algorithm, unsigned int flags) {
    if (!handle)
        return QUON_GCRY_ERR_MD_NOT_SUPPORTED;
    *handle = nullptr;
    if (algorithm != GCRY_MD_SHA256 || flags != GCRY_MD_FLAG_HMAC)
        return QUON_GCRY_ERR_MD_NOT_SUPPORTED;
    *handle = static_cast<quon_gcry_md *>(quon_allocate_zeroed(1, sizeof(quon_gcry_md)));
    return *handle ? 0 : QUON_GCRY_ERR_MD_ALLOC;
}

void gcry_md_close(gcry_md_hd_t handle) {
    if (!handle)
        return;
    wipe(handle, sizeof *handle);
    quon_release_memory(handle);
}

gcry_error_t gcry_md_reset(gcry_md_hd_t handle) {
    if (!handle)
        return QUON_GCRY_ERR_MD_NOT_SUPPORTED;
    wipe(handle, sizeof *handle);
    return 0;
}

// A key longer than the hash block is replaced by its SHA-256 (RFC 2104).
gcry_error_t gcry_md_setkey(gcry_md_hd_t handle, const void *key, size_t length) {
    if (!handle || (!key && length > 0))
        return QUON_GCRY_ERR_MD_NOT_SUPPORTED;
    if (handle->key_length != 0)
        return QUON_GCRY_ERR_MD_KEY_SET;
    if (length > sizeof handle->key) {
        quon_sha256_context sha;
        quon_sha256_init(&sha);
        quon_sha256_update(&sha, key, length);
        quon_sha256_final(&sha, handle->key);
        wipe(&sha, sizeof sha);
        handle->key_length = QUON_GCRY_SHA256_LENGTH;
        return 0;
    }
    if (length > 0)
        std::memcpy(handle->key, key, length);
    handle->key_length = static_cast<uint32_t>(length);
    return 0;
}

gcry_error_t gcry_md_write(gcry_md_hd_t handle, const void *data, size_t length) {
    if (!handle || (!data && length > 0))
        return QUON_GCRY_ERR_MD_NOT_SUPPORTED;
    if (length > sizeof handle->data - handle->data_length)
        return QUON_GCRY_ERR_MD_DATA_TOO_LONG;
    if (length > 0)
        std::memcpy(handle->data + handle->data_length, data, length);
    handle->data_length += static_cast<uint32_t>(length);
    return 0;
}

unsigned char *gcry_md_read(gcry_md_hd_t handle, int) {
    if (!handle)
        return nullptr;
    compute_hmac(handle);
    return handle->digest;
}

int gcry_md_get_algo(gcry_md_hd_t handle) {
    return handle ? GCRY_MD_SHA256 : QUON_GCRY_ERR_MD_NOT_SUPPORTED;
}

unsigned int gcry_md_get_algo_dlen(int algorithm) {
    return algorithm == GCRY_MD_SHA256 ? QUON_GCRY_SHA256_LENGTH : 0;
}

// ---- AES-128 handles ----------------------------------------------------------

gcry_error_t gcry_cipher_open(gcry_cipher_hd_t *handle, int algorithm, int mode,
                              unsigned int flags) {
    if (!handle)
        return QUON_GCRY_ERR_CIPHER_UNAVAILABLE;
    *handle = nullptr;
    if (algorithm != GCRY_CIPHER_AES128 || flags != 0 ||
        (mode != GCRY_CIPHER_MODE_ECB && mode != GCRY_CIPHER_MODE_GCM))
        return QUON_GCRY_ERR_CIPHER_UNAVAILABLE;
    auto *opened = static_cast<quon_gcry_cipher *>(quon_allocate_zeroed(1, sizeof(quon_gcry_cipher)));
    if (!opened)
        return QUON_GCRY_ERR_CIPHER_ALLOC;
    opened->magic = cipher_magic;
    opened->mode = static_cast<uint32_t>(mode);
    if (mode == GCRY_CIPHER_MODE_ECB) {
        mbedtls_aes_init(&opened->mbedtls.aes);
        opened->context = &opened->mbedtls.aes;
    } else {
        mbedtls_gcm_init(&opened->mbedtls.gcm);
        opened->context = &opened->mbedtls.gcm;
    }
    *handle = opened;
    return 0;
}

// mbed TLS clears its contexts (the expanded key among them) when freeing
// them; the rest of the handle (IV, additional data, tag) is wiped here.
void gcry_cipher_close(gcry_cipher_hd_t handle) {
    if (!live(handle))
        return;
    if (handle->mode == GCRY_CIPHER_MODE_ECB)
        mbedtls_aes_free(&handle->mbedtls.aes);
    else
        mbedtls_gcm_free(&handle->mbedtls.gcm);
    wipe(handle, sizeof *handle);
    quon_release_memory(handle);
}

gcry_error_t gcry_cipher_ctl(gcry_cipher_hd_t, int, void *, size_t) {
    return QUON_GCRY_ERR_CIPHER_UNAVAILABLE;
}

gcry_error_t gcry_cipher_setkey(gcry_cipher_hd_t handle, const void *key, size_t length) {
    if (!live(handle))
        return QUON_GCRY_ERR_CIPHER_UNAVAILABLE;
    if ((handle->state & key_set) || length != QUON_GCRY_AES128_KEY_LENGTH || !key)
        return QUON_GCRY_ERR_WRONG_KEY_IV;
    const auto *bytes = static_cast<const unsigned char *>(key);
    const int result = handle->mode == GCRY_CIPHER_MODE_ECB
                           ? mbedtls_aes_setkey_enc(&handle->mbedtls.aes, bytes, 128)
                           : mbedtls_gcm_setkey(&handle->mbedtls.gcm, MBEDTLS_CIPHER_ID_AES,
                                                bytes, 128);
    if (result == 0) {
        handle->state |= key_set;
        handle->key_length = length;
    }
    return result;
}

gcry_error_t gcry_cipher_setiv(gcry_cipher_hd_t handle, const void *iv, size_t length) {
    if (!live(handle) || handle->mode != GCRY_CIPHER_MODE_GCM)
        return QUON_GCRY_ERR_CIPHER_UNAVAILABLE;
    if ((handle->state & iv_set) || length != QUON_GCRY_GCM_IV_LENGTH || !iv)
        return QUON_GCRY_ERR_WRONG_KEY_IV;
    std::memcpy(handle->iv, iv, length);
    handle->iv_length = length;
    handle->state |= iv_set;
    return 0;
}

// Empty additional data counts as set.
gcry_error_t gcry_cipher_authenticate(gcry_cipher_hd_t handle, const void *data, size_t length) {
    if (!live(handle) || handle->mode != GCRY_CIPHER_MODE_GCM)
        return QUON_GCRY_ERR_CIPHER_UNAVAILABLE;
    if ((handle->state & aad_set) || length > sizeof handle->aad || (!data && length > 0))
        return QUON_GCRY_ERR_WRONG_KEY_IV;
    if (length > 0)
        std::memcpy(handle->aad, data, length);
    handle->aad_length = length;
    handle->state |= aad_set;
    return 0;
}

gcry_error_t gcry_cipher_encrypt(gcry_cipher_hd_t handle, void *output, size_t output_length,
                                 const void *input, size_t input_length) {
    return operate(handle, direction::encrypt, output, output_length, input, input_length);
}

gcry_error_t gcry_cipher_decrypt(gcry_cipher_hd_t handle, void *output, size_t output_length,
                                 const void *input, size_t input_length) {
    return operate(handle, direction::decrypt, output, output_length, input, input_length);
}

// Every byte is compared, so the time taken does not tell where a forged tag
// first differs.
gcry_error_t gcry_cipher_checktag(gcry_cipher_hd_t handle, const void *tag, size_t length) {
    if (!live(handle) || handle->mode != GCRY_CIPHER_MODE_GCM)
        return QUON_GCRY_ERR_CIPHER_UNAVAILABLE;
    if (!(handle->state & operation_done) || length != handle->tag_length || !tag)
        return QUON_GCRY_ERR_GCM_AUTH_FAILED;
    const auto *given = static_cast<const uint8_t *>(tag);
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < length; i++)
        difference = static_cast<uint8_t>(difference | (given[i] ^ handle->tag[i]));
    return difference == 0 ? 0 : QUON_GCRY_ERR_GCM_AUTH_FAILED;
}

size_t gcry_cipher_get_algo_keylen(int algorithm) {
    return algorithm == GCRY_CIPHER_AES128 ? QUON_GCRY_AES128_KEY_LENGTH : 0;
}

int gpg_strerror_r(gpg_error_t code, char *buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    std::string_view text = "Unknown error code";
    for (const error_text &entry : error_texts)
        if (entry.code == code)
            text = entry.text;
    const size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return 0;
}

} // extern "C"
