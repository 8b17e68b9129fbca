#pragma once

// Speck128 in counter mode: the cipher of the batch datagrams.
//
// A block is two little-endian u64 words, y (bytes 0-7) and x (bytes 8-15).
// Key strings of up to 128 characters give Speck128/128 (two key words, 32
// rounds); longer ones the four-word schedule, with 34 rounds only for a key
// string of exactly 256 characters.

#include <cstddef>
#include <cstdint>

inline constexpr int SPECK_MAX_ROUNDS = 34;

struct alignas(16) cipher_context {
    // Each round key twice side by side, for one aligned 128-bit load.
    uint64_t paired_round_keys[SPECK_MAX_ROUNDS][2];
    uint64_t round_keys[SPECK_MAX_ROUNDS];
    // 128, or the key string's length for strings of 129 characters or more.
    int key_bits;
};

// Counter block: c0 counts blocks, c1 stays fixed. Both are little-endian u64
// words on the wire view of the block.
struct ctr_counter_block {
    uint64_t c0;
    uint64_t c1;
};

// Creates a context from the key string (length characters, NULs allowed).
// 0 on success; -1 when the allocation fails, with *slot set to empty.
int cipher_key_setup(cipher_context **slot, const char *key, int length);

// output[i] = input[i] XOR keystream[i]; advances counter->c0 by the number of
// blocks used (length / 16 rounded up). Encrypts and decrypts. Returns 0.
int ctr_crypt(uint8_t *output, const uint8_t *input, uint64_t length, ctr_counter_block *counter,
              const cipher_context *context);

// The -k option of both programs: a new context from the key text replaces
// the slot's (the earlier one is released). False when the allocation fails;
// the slot is then empty and the caller reports "Unable to initialize
// encryption".
bool replace_cipher_key(cipher_context **slot, const char *key);

// Releases a context; an empty argument is ignored. Returns 0.
int cipher_key_free(cipher_context *context);

// The block engines ctr_crypt can use. automatic takes AVX2 where the CPU
// has it and SSE2 otherwise; the others force one (tests, benchmarks). All
// give the same bytes.
enum class cipher_path { automatic, sse2, avx2 };

// True when this CPU can run the AVX2 engine.
bool cipher_avx2_available();

// ctr_crypt on a chosen engine; avx2 falls back to sse2 on a CPU without it.
int ctr_crypt_with(cipher_path path, uint8_t *output, const uint8_t *input, uint64_t length,
                   ctr_counter_block *counter, const cipher_context *context);

// The SSE2 block engine behind ctr_crypt: XORs byte_count bytes (16, 32, 64,
// 96 or 128) of input with the keystream into output and advances the counter.
void ctr_keystream_core(uint8_t *output, const uint8_t *input, ctr_counter_block *counter,
                        const uint64_t (*paired_round_keys)[2], int key_bits, size_t byte_count);

// Counter mode one block at a time with the plain round keys: the reference
// that the chunked path must match byte for byte.
int ctr_crypt_single_blocks(uint8_t *output, const uint8_t *input, uint64_t length,
                            ctr_counter_block *counter, const cipher_context *context);
