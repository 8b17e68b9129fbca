#include "tap/common/cipher.h"

#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <new>

namespace {

constexpr size_t BLOCK = 16;

constexpr uint64_t rotate_right(uint64_t value, int bits) {
    return (value >> bits) | (value << (64 - bits));
}
constexpr uint64_t rotate_left(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

uint64_t load_le64(const uint8_t *bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

void store_le64(uint8_t *bytes, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

int round_count(int key_bits) { return key_bits == 256 ? 34 : 32; }

// One Speck128 block, (y, x) in place.
void encrypt_block(uint64_t &y, uint64_t &x, const uint64_t *round_keys, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        x = rotate_right(x, 8) + y;
        x ^= round_keys[i];
        y = rotate_left(y, 3) ^ x;
    }
}

// The keystream block for (y, x), XORed into up to 16 bytes of output.
void crypt_one_block(uint8_t *output, const uint8_t *input, size_t bytes, uint64_t y, uint64_t x,
                     const cipher_context *context) {
    encrypt_block(y, x, context->round_keys, round_count(context->key_bits));
    uint8_t keystream[BLOCK];
    store_le64(keystream, y);
    store_le64(keystream + 8, x);
    for (size_t i = 0; i < bytes; ++i)
        output[i] = input[i] ^ keystream[i];
}

inline __m128i rotate_right_8(__m128i v) {
    return _mm_or_si128(_mm_srli_epi64(v, 8), _mm_slli_epi64(v, 56));
}
inline __m128i rotate_left_3(__m128i v) {
    return _mm_or_si128(_mm_slli_epi64(v, 3), _mm_srli_epi64(v, 61));
}

// Encrypts `pairs` register pairs (two blocks each) of counter blocks
// starting at the counter, and XORs them into the output.
template <int pairs>
void crypt_chunk(uint8_t *output, const uint8_t *input, ctr_counter_block *counter,
                 const uint64_t (*paired_round_keys)[2], int rounds) {
    __m128i y[pairs];
    __m128i x[pairs];
    const __m128i fixed_x = _mm_set1_epi64x(static_cast<long long>(counter->c1));
    for (int p = 0; p < pairs; ++p) {
        // Low lane: block 2p, high lane: block 2p + 1 (counters wrap mod 2^64).
        const uint64_t low = counter->c0 + static_cast<uint64_t>(2 * p);
        const uint64_t high = low + 1;
        y[p] = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
        x[p] = fixed_x;
    }
#pragma GCC unroll 4
    for (int r = 0; r < rounds; ++r) {
        const __m128i key = _mm_load_si128(reinterpret_cast<const __m128i *>(paired_round_keys[r]));
#pragma GCC unroll 4
        for (int p = 0; p < pairs; ++p) {
            x[p] = _mm_add_epi64(rotate_right_8(x[p]), y[p]);
            x[p] = _mm_xor_si128(x[p], key);
            y[p] = _mm_xor_si128(rotate_left_3(y[p]), x[p]);
        }
    }
    for (int p = 0; p < pairs; ++p) {
        const __m128i first = _mm_unpacklo_epi64(y[p], x[p]);
        const __m128i second = _mm_unpackhi_epi64(y[p], x[p]);
        const size_t offset = static_cast<size_t>(p) * 2 * BLOCK;
        const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(input + offset));
        const __m128i in1 =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(input + offset + BLOCK));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(output + offset), _mm_xor_si128(in0, first));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(output + offset + BLOCK),
                         _mm_xor_si128(in1, second));
    }
    counter->c0 += static_cast<uint64_t>(2 * pairs);
}

// The AVX2 engine: four blocks per register, `quads` register pairs (16
// blocks for 4). Same rounds and counter layout as the SSE2 engine; the
// rotation by 8 is a byte shuffle inside each 64-bit lane.
template <int quads>
__attribute__((target("avx2"))) void crypt_chunk_avx2(uint8_t *output, const uint8_t *input,
                                                      ctr_counter_block *counter,
                                                      const uint64_t (*paired_round_keys)[2],
                                                      int rounds) {
    const __m256i rotate_8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,
                                              1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    __m256i y[quads];
    __m256i x[quads];
    const __m256i fixed_x = _mm256_set1_epi64x(static_cast<long long>(counter->c1));
    for (int q = 0; q < quads; ++q) {
        // Lanes 0-3: blocks 4q .. 4q + 3 (counters wrap mod 2^64).
        const uint64_t first = counter->c0 + static_cast<uint64_t>(4 * q);
        y[q] = _mm256_set_epi64x(static_cast<long long>(first + 3), static_cast<long long>(first + 2),
                                 static_cast<long long>(first + 1), static_cast<long long>(first));
        x[q] = fixed_x;
    }
    for (int r = 0; r < rounds; ++r) {
        const __m256i key = _mm256_set1_epi64x(static_cast<long long>(paired_round_keys[r][0]));
#pragma GCC unroll 4
        for (int q = 0; q < quads; ++q) {
            x[q] = _mm256_add_epi64(_mm256_shuffle_epi8(x[q], rotate_8), y[q]);
            x[q] = _mm256_xor_si256(x[q], key);
            y[q] = _mm256_xor_si256(
                _mm256_or_si256(_mm256_slli_epi64(y[q], 3), _mm256_srli_epi64(y[q], 61)), x[q]);
        }
    }
    for (int q = 0; q < quads; ++q) {
        // (y0 x0 | y2 x2) and (y1 x1 | y3 x3), then blocks 0-1 and 2-3.
        const __m256i even = _mm256_unpacklo_epi64(y[q], x[q]);
        const __m256i odd = _mm256_unpackhi_epi64(y[q], x[q]);
        const __m256i blocks01 = _mm256_permute2x128_si256(even, odd, 0x20);
        const __m256i blocks23 = _mm256_permute2x128_si256(even, odd, 0x31);
        const size_t offset = static_cast<size_t>(q) * 4 * BLOCK;
        const auto *in = reinterpret_cast<const __m256i *>(input + offset);
        auto *out = reinterpret_cast<__m256i *>(output + offset);
        _mm256_storeu_si256(out, _mm256_xor_si256(_mm256_loadu_si256(in), blocks01));
        _mm256_storeu_si256(out + 1, _mm256_xor_si256(_mm256_loadu_si256(in + 1), blocks23));
    }
    counter->c0 += static_cast<uint64_t>(4 * quads);
}

bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace

bool cipher_avx2_available() {
    static const bool available = detect_avx2();
    return available;
}

int cipher_key_setup(cipher_context **slot, const char *key, int length) {
    void *memory = nullptr;
    if (posix_memalign(&memory, alignof(cipher_context), sizeof(cipher_context)) != 0) {
        *slot = nullptr;
        return -1;
    }
    auto *context = new (memory) cipher_context{};
    const auto *key_bytes = reinterpret_cast<const uint8_t *>(key);
    const size_t key_length = length > 0 ? static_cast<size_t>(length) : 0;

    uint64_t l[SPECK_MAX_ROUNDS + 3] = {};
    uint64_t k = 0;
    int words = 0;
    if (key_length <= 128) {
        // Short keys are completed with each position's own index; only the
        // first 16 bytes make the key.
        uint8_t work[128];
        for (size_t p = 0; p < sizeof(work); ++p)
            work[p] = p < key_length ? key_bytes[p] : static_cast<uint8_t>(p);
        k = load_le64(work);
        l[0] = load_le64(work + 8);
        words = 2;
        context->key_bits = 128;
    } else {
        k = load_le64(key_bytes);
        l[0] = load_le64(key_bytes + 8);
        l[1] = load_le64(key_bytes + 16);
        l[2] = load_le64(key_bytes + 24);
        words = 4;
        context->key_bits = length;
    }

    context->round_keys[0] = k;
    for (int i = 0; i < SPECK_MAX_ROUNDS - 1; ++i) {
        l[i + words - 1] = (rotate_right(l[i], 8) + k) ^ static_cast<uint64_t>(i);
        k = rotate_left(k, 3) ^ l[i + words - 1];
        context->round_keys[i + 1] = k;
    }
    for (int i = 0; i < SPECK_MAX_ROUNDS; ++i) {
        context->paired_round_keys[i][0] = context->round_keys[i];
        context->paired_round_keys[i][1] = context->round_keys[i];
    }
    *slot = context;
    return 0;
}

bool replace_cipher_key(cipher_context **slot, const char *key) {
    cipher_context *previous = *slot;
    const bool created = cipher_key_setup(slot, key, static_cast<int>(std::strlen(key))) == 0;
    cipher_key_free(previous);
    return created;
}

int cipher_key_free(cipher_context *context) {
    if (context != nullptr) {
        // The key schedule is a secret: wipe it before the memory goes back.
        explicit_bzero(context, sizeof(*context));
        free(context);
    }
    return 0;
}

void ctr_keystream_core(uint8_t *output, const uint8_t *input, ctr_counter_block *counter,
                        const uint64_t (*paired_round_keys)[2], int key_bits, size_t byte_count) {
    const int rounds = round_count(key_bits);
    switch (byte_count) {
    case 128:
        crypt_chunk<4>(output, input, counter, paired_round_keys, rounds);
        break;
    case 96:
        crypt_chunk<3>(output, input, counter, paired_round_keys, rounds);
        break;
    case 64:
        crypt_chunk<2>(output, input, counter, paired_round_keys, rounds);
        break;
    case 32:
        crypt_chunk<1>(output, input, counter, paired_round_keys, rounds);
        break;
    case 16: {
        uint64_t y = counter->c0;
        uint64_t x = counter->c1;
        for (int r = 0; r < rounds; ++r) {
            x = rotate_right(x, 8) + y;
            x ^= paired_round_keys[r][0];
            y = rotate_left(y, 3) ^ x;
        }
        store_le64(output, load_le64(input) ^ y);
        store_le64(output + 8, load_le64(input + 8) ^ x);
        counter->c0 += 1;
        break;
    }
    default:
        break;
    }
}

int ctr_crypt(uint8_t *output, const uint8_t *input, uint64_t length, ctr_counter_block *counter,
              const cipher_context *context) {
    return ctr_crypt_with(cipher_path::automatic, output, input, length, counter, context);
}

int ctr_crypt_with(cipher_path path, uint8_t *output, const uint8_t *input, uint64_t length,
                   ctr_counter_block *counter, const cipher_context *context) {
    uint64_t done = 0;
    if (path != cipher_path::sse2 && cipher_avx2_available()) {
        const int rounds = round_count(context->key_bits);
        while (length - done >= 256) {
            crypt_chunk_avx2<4>(output + done, input + done, counter, context->paired_round_keys,
                                rounds);
            done += 256;
        }
        if (length - done >= 128) {
            crypt_chunk_avx2<2>(output + done, input + done, counter, context->paired_round_keys,
                                rounds);
            done += 128;
        }
    }
    auto run_chunk = [&](size_t bytes) {
        ctr_keystream_core(output + done, input + done, counter, context->paired_round_keys,
                           context->key_bits, bytes);
        done += bytes;
    };

    while (length - done >= 128)
        run_chunk(128);
    if (length - done >= 96)
        run_chunk(96);
    else if (length - done >= 64)
        run_chunk(64);
    if (length - done >= 32)
        run_chunk(32);
    // Single blocks and the final partial block use the plain round keys.
    while (length - done > 0) {
        const size_t bytes = length - done >= BLOCK ? BLOCK : static_cast<size_t>(length - done);
        crypt_one_block(output + done, input + done, bytes, counter->c0, counter->c1, context);
        counter->c0 += 1;
        done += bytes;
    }
    return 0;
}

int ctr_crypt_single_blocks(uint8_t *output, const uint8_t *input, uint64_t length,
                            ctr_counter_block *counter, const cipher_context *context) {
    for (uint64_t done = 0; done < length; done += BLOCK) {
        const size_t bytes = length - done >= BLOCK ? BLOCK : static_cast<size_t>(length - done);
        crypt_one_block(output + done, input + done, bytes, counter->c0, counter->c1, context);
        counter->c0 += 1;
    }
    return 0;
}
