// AES-256 block cipher (14 rounds, 8-word key), its ECB, CBC and CTR
// helpers, and the text cipher built on them: CBC with a zero IV and PKCS#7
// padding, base64 outside.
//
// The implementation is byte oriented and table free apart from the S-boxes,
// which are computed at compile time from the field inverse and the affine
// map rather than typed in.

#include "quon/lib/foundations.h"
#include "quon/lib/digest_bytes.h"
#include "quon/lib/hex_digit.h"

#include <array>
#include <cstring>

namespace {

using quon::digest::wipe;

constexpr int rounds = 14;
constexpr size_t block_size = 16;
constexpr size_t key_size = 32;
constexpr size_t key_hex_digits = 2 * key_size;
// Results travel with a signed 16-bit length.
constexpr size_t longest_result = 32767;

constexpr uint8_t times_two(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1b : 0));
}

constexpr uint8_t multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
        if ((b & 1) != 0)
            product ^= a;
        a = times_two(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t rotate_left(uint8_t x, int shift) {
    return static_cast<uint8_t>((x << shift) | (x >> (8 - shift)));
}

// p runs through the multiplicative group by powers of 3 while q runs
// through the inverses by powers of 3^-1, so q is always p's inverse.
constexpr std::array<uint8_t, 256> make_sbox() {
    std::array<uint8_t, 256> box{};
    uint8_t p = 1;
    uint8_t q = 1;
    do {
        p = static_cast<uint8_t>(p ^ times_two(p));
        q ^= static_cast<uint8_t>(q << 1);
        q ^= static_cast<uint8_t>(q << 2);
        q ^= static_cast<uint8_t>(q << 4);
        if ((q & 0x80) != 0)
            q ^= 0x09;
        box[p] = static_cast<uint8_t>(q ^ rotate_left(q, 1) ^ rotate_left(q, 2) ^
                                      rotate_left(q, 3) ^ rotate_left(q, 4) ^ 0x63);
    } while (p != 1);
    box[0] = 0x63; // 0 has no inverse and maps through the affine part alone
    return box;
}

constexpr std::array<uint8_t, 256> sbox = make_sbox();

constexpr std::array<uint8_t, 256> make_inverse_sbox() {
    std::array<uint8_t, 256> box{};
    for (int i = 0; i < 256; i++)
        box[sbox[static_cast<size_t>(i)]] = static_cast<uint8_t>(i);
    return box;
}

constexpr std::array<uint8_t, 256> inverse_sbox = make_inverse_sbox();

static_assert(sbox[0x00] == 0x63 && sbox[0x01] == 0x7c && sbox[0x53] == 0xed &&
              sbox[0xff] == 0x16);
static_assert(inverse_sbox[0x63] == 0x00 && inverse_sbox[0x16] == 0xff);

// The state is kept as FIPS-197 lays the input out: byte r + 4c is row r of
// column c.
void add_round_key(uint8_t state[16], const uint8_t *round_key) {
    for (size_t i = 0; i < block_size; i++)
        state[i] ^= round_key[i];
}

void substitute(uint8_t state[16], const std::array<uint8_t, 256> &box) {
    for (size_t i = 0; i < block_size; i++)
        state[i] = box[state[i]];
}

// Row r moves r columns to the left (to the right when inverting).
void shift_rows(uint8_t state[16], bool inverse) {
    uint8_t shifted[16];
    for (int column = 0; column < 4; column++)
        for (int row = 0; row < 4; row++) {
            const int moved = (column + row) % 4;
            if (inverse)
                shifted[row + 4 * moved] = state[row + 4 * column];
            else
                shifted[row + 4 * column] = state[row + 4 * moved];
        }
    std::memcpy(state, shifted, sizeof shifted);
}

// Each column is multiplied by a fixed polynomial: {03}x^3+{01}x^2+{01}x+{02},
// or its inverse {0b}x^3+{0d}x^2+{09}x+{0e}.
void mix_columns(uint8_t state[16], bool inverse) {
    const uint8_t factors[4] = {
        static_cast<uint8_t>(inverse ? 0x0e : 0x02), static_cast<uint8_t>(inverse ? 0x0b : 0x03),
        static_cast<uint8_t>(inverse ? 0x0d : 0x01), static_cast<uint8_t>(inverse ? 0x09 : 0x01)};
    for (int column = 0; column < 4; column++) {
        uint8_t *c = state + 4 * column;
        const uint8_t a[4] = {c[0], c[1], c[2], c[3]};
        for (int row = 0; row < 4; row++)
            c[row] = static_cast<uint8_t>(
                multiply(a[row], factors[0]) ^ multiply(a[(row + 1) % 4], factors[1]) ^
                multiply(a[(row + 2) % 4], factors[2]) ^ multiply(a[(row + 3) % 4], factors[3]));
    }
}

void encrypt_block(const uint8_t *round_keys, uint8_t state[16]) {
    add_round_key(state, round_keys);
    for (int round = 1; round <= rounds; round++) {
        substitute(state, sbox);
        shift_rows(state, false);
        if (round != rounds)
            mix_columns(state, false);
        add_round_key(state, round_keys + block_size * static_cast<size_t>(round));
    }
}

void decrypt_block(const uint8_t *round_keys, uint8_t state[16]) {
    add_round_key(state, round_keys + block_size * rounds);
    for (int round = rounds - 1; round >= 0; round--) {
        shift_rows(state, true);
        substitute(state, inverse_sbox);
        add_round_key(state, round_keys + block_size * static_cast<size_t>(round));
        if (round != 0)
            mix_columns(state, true);
    }
}

void expand_key(uint8_t round_keys[240], const uint8_t key[32]) {
    std::memcpy(round_keys, key, key_size);
    uint8_t round_constant = 1;
    for (size_t word = 8; word < 60; word++) {
        uint8_t temp[4];
        std::memcpy(temp, round_keys + 4 * (word - 1), 4);
        if (word % 8 == 0) {
            const uint8_t first = temp[0];
            temp[0] = static_cast<uint8_t>(sbox[temp[1]] ^ round_constant);
            temp[1] = sbox[temp[2]];
            temp[2] = sbox[temp[3]];
            temp[3] = sbox[first];
            round_constant = times_two(round_constant);
        } else if (word % 8 == 4) {
            for (uint8_t &byte : temp)
                byte = sbox[byte];
        }
        for (size_t i = 0; i < 4; i++)
            round_keys[4 * word + i] = round_keys[4 * (word - 8) + i] ^ temp[i];
    }
    wipe(&round_constant, sizeof round_constant);
}

// The counter block is one 128-bit big-endian number.
void increment_counter(uint8_t counter[16]) {
    for (size_t i = block_size; i > 0; i--)
        if (++counter[i - 1] != 0)
            break;
}

using quon::is_hex_digit;

// Exactly 64 hex digits and nothing more: a shorter key or a stray character
// would otherwise be parsed into a weaker key without a word.
bool read_key(const char *key_hex, uint8_t key[32]) {
    if (key_hex == nullptr)
        return false;
    for (size_t i = 0; i < key_hex_digits; i++)
        if (!is_hex_digit(key_hex[i]))
            return false;
    if (key_hex[key_hex_digits] != '\0')
        return false;
    return quon_hex_to_bytes(key, key_size, key_hex, key_hex_digits) == key_size;
}

// Holds the key and round keys of one text call and wipes them however the
// call ends.
struct text_cipher {
    uint8_t key[key_size] = {};
    quon_aes256_context context{};
    bool ready = false;

    explicit text_cipher(const char *key_hex) {
        if (!read_key(key_hex, key))
            return;
        const uint8_t zero_iv[block_size] = {};
        quon_aes256_init_iv(&context, key, zero_iv);
        ready = true;
    }
    ~text_cipher() {
        wipe(key, sizeof key);
        wipe(&context, sizeof context);
    }
    text_cipher(const text_cipher &) = delete;
    text_cipher &operator=(const text_cipher &) = delete;
};

} // namespace

extern "C" {

void quon_aes256_init(quon_aes256_context *context, const uint8_t key[32]) {
    if (context == nullptr || key == nullptr)
        return;
    expand_key(context->round_keys, key);
}

void quon_aes256_init_iv(quon_aes256_context *context, const uint8_t key[32],
                         const uint8_t iv[16]) {
    quon_aes256_init(context, key);
    quon_aes256_set_iv(context, iv);
}

void quon_aes256_set_iv(quon_aes256_context *context, const uint8_t iv[16]) {
    if (context == nullptr || iv == nullptr)
        return;
    std::memcpy(context->iv, iv, block_size);
}

void quon_aes256_ecb_encrypt(const quon_aes256_context *context, uint8_t block[16]) {
    if (context != nullptr && block != nullptr)
        encrypt_block(context->round_keys, block);
}

void quon_aes256_ecb_decrypt(const quon_aes256_context *context, uint8_t block[16]) {
    if (context != nullptr && block != nullptr)
        decrypt_block(context->round_keys, block);
}

int quon_aes256_cbc_encrypt(quon_aes256_context *context, uint8_t *buffer, size_t length) {
    if (context == nullptr || (buffer == nullptr && length != 0) || length % block_size != 0)
        return -1;
    for (size_t offset = 0; offset < length; offset += block_size) {
        uint8_t *block = buffer + offset;
        for (size_t i = 0; i < block_size; i++)
            block[i] ^= context->iv[i];
        encrypt_block(context->round_keys, block);
        std::memcpy(context->iv, block, block_size);
    }
    return 0;
}

int quon_aes256_cbc_decrypt(quon_aes256_context *context, uint8_t *buffer, size_t length) {
    if (context == nullptr || (buffer == nullptr && length != 0) || length % block_size != 0)
        return -1;
    for (size_t offset = 0; offset < length; offset += block_size) {
        uint8_t *block = buffer + offset;
        uint8_t ciphertext[block_size];
        std::memcpy(ciphertext, block, block_size);
        decrypt_block(context->round_keys, block);
        for (size_t i = 0; i < block_size; i++)
            block[i] ^= context->iv[i];
        std::memcpy(context->iv, ciphertext, block_size);
    }
    return 0;
}

void quon_aes256_ctr_crypt(quon_aes256_context *context, uint8_t *buffer, size_t length) {
    if (context == nullptr || buffer == nullptr)
        return;
    uint8_t keystream[block_size];
    for (size_t offset = 0; offset < length; offset += block_size) {
        std::memcpy(keystream, context->iv, block_size);
        encrypt_block(context->round_keys, keystream);
        increment_counter(context->iv);
        const size_t count = length - offset < block_size ? length - offset : block_size;
        for (size_t i = 0; i < count; i++)
            buffer[offset + i] ^= keystream[i];
    }
    wipe(keystream, sizeof keystream);
}

char *quon_text_encrypt(const char *text, uint16_t length, int16_t *result_length,
                        const char *key_hex) {
    if (result_length != nullptr)
        *result_length = 0;
    if (result_length == nullptr || (text == nullptr && length != 0))
        return nullptr;
    text_cipher cipher(key_hex);
    if (!cipher.ready)
        return nullptr;
    // PKCS#7: always 1 to 16 bytes of padding, each holding their count.
    const size_t padded_length = length - length % block_size + block_size;
    auto *padded = static_cast<uint8_t *>(quon_allocate_zeroed(padded_length, 1));
    if (padded == nullptr)
        return nullptr;
    if (length != 0)
        std::memcpy(padded, text, length);
    std::memset(padded + length, static_cast<int>(padded_length - length), padded_length - length);
    quon_aes256_cbc_encrypt(&cipher.context, padded, padded_length);
    char *encoded = quon_encode_base64(padded, padded_length);
    quon_release_memory(padded);
    if (encoded == nullptr)
        return nullptr;
    const size_t encoded_length = std::strlen(encoded);
    if (encoded_length > longest_result) {
        quon_release_memory(encoded);
        return nullptr;
    }
    *result_length = static_cast<int16_t>(encoded_length);
    return encoded;
}

char *quon_text_decrypt(const char *base64, uint16_t length, int16_t *result_length,
                        const char *key_hex) {
    if (result_length != nullptr)
        *result_length = 0;
    if (result_length == nullptr || (base64 == nullptr && length != 0))
        return nullptr;
    text_cipher cipher(key_hex);
    if (!cipher.ready)
        return nullptr;
    const size_t output_size = static_cast<size_t>(length) + 8;
    auto *output = static_cast<char *>(quon_allocate_zeroed(output_size, 1));
    if (output == nullptr)
        return nullptr;
    size_t decoded_length = 0;
    uint8_t *decoded = quon_decode_base64(base64 != nullptr ? base64 : "", length, &decoded_length);
    // CBC works on whole blocks only.
    if (decoded == nullptr || decoded_length == 0 || decoded_length + 1 > output_size ||
        decoded_length % block_size != 0) {
        quon_release_memory(decoded);
        quon_release_memory(output);
        return nullptr;
    }
    std::memcpy(output, decoded, decoded_length);
    quon_release_memory(decoded);
    auto *plain = reinterpret_cast<uint8_t *>(output);
    quon_aes256_cbc_decrypt(&cipher.context, plain, decoded_length);

    // The padding count is read as a signed byte and trusted when it lies
    // inside the data; its bytes are not checked. A whole block of padding
    // (an empty text) counts as inside: it leaves nothing.
    size_t plain_length = decoded_length;
    const auto padding = static_cast<int8_t>(plain[decoded_length - 1]);
    if (padding >= 0 && static_cast<size_t>(padding) <= decoded_length) {
        plain_length = decoded_length - static_cast<size_t>(padding);
        output[plain_length] = '\0';
    }
    if (plain_length > longest_result) {
        wipe(output, output_size);
        quon_release_memory(output);
        return nullptr;
    }
    *result_length = static_cast<int16_t>(plain_length);
    return output;
}

} // extern "C"
