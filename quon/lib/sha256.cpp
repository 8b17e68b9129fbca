// SHA-256 for fingerprints and for the crypto facade's HMAC.

#include "quon/lib/foundations.h"
#include "quon/lib/digest_bytes.h"

#include <bit>
#include <cstring>

namespace {

using namespace quon::digest;

constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void transform(uint32_t state[8], const uint8_t block[64]) {
    uint32_t schedule[64];
    for (int i = 0; i < 16; i++)
        schedule[i] = load_be32(block + i * 4);
    for (int i = 16; i < 64; i++) {
        const uint32_t s0 = std::rotr(schedule[i - 15], 7) ^ std::rotr(schedule[i - 15], 18) ^
                            (schedule[i - 15] >> 3);
        const uint32_t s1 = std::rotr(schedule[i - 2], 17) ^ std::rotr(schedule[i - 2], 19) ^
                            (schedule[i - 2] >> 10);
        schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
    }

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        const uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const uint32_t choose = (e & f) ^ (~e & g);
        const uint32_t temp1 = h + sum1 + choose + round_constants[i] + schedule[i];
        const uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t temp2 = sum0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + temp1;
        d = c;
        c = b;
        b = a;
        a = temp1 + temp2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

extern "C" {

void quon_sha256_init(quon_sha256_context *context) {
    if (!context)
        return;
    context->buffered = 0;
    context->bit_count = 0;
    context->state[0] = 0x6a09e667;
    context->state[1] = 0xbb67ae85;
    context->state[2] = 0x3c6ef372;
    context->state[3] = 0xa54ff53a;
    context->state[4] = 0x510e527f;
    context->state[5] = 0x9b05688c;
    context->state[6] = 0x1f83d9ab;
    context->state[7] = 0x5be0cd19;
}

void quon_sha256_update(quon_sha256_context *context, const void *data, uint64_t length) {
    if (!context || !data)
        return;
    const uint8_t *input = static_cast<const uint8_t *>(data);
    // The count of buffered bytes is kept below 64; a context that says
    // otherwise is not trusted with a write past the buffer.
    if (context->buffered >= 64)
        context->buffered = 0;
    uint64_t offset = 0;
    while (offset < length) {
        if (context->buffered == 0 && length - offset >= 64) {
            transform(context->state, input + offset);
            context->bit_count += 512;
            offset += 64;
            continue;
        }
        const uint64_t room = 64 - context->buffered;
        const uint64_t take = length - offset < room ? length - offset : room;
        std::memcpy(context->buffer + context->buffered, input + offset, static_cast<size_t>(take));
        context->buffered += static_cast<uint32_t>(take);
        offset += take;
        if (context->buffered == 64) {
            transform(context->state, context->buffer);
            context->bit_count += 512;
            context->buffered = 0;
        }
    }
}

void quon_sha256_final(quon_sha256_context *context, uint8_t digest[32]) {
    if (!context)
        return;
    if (context->buffered >= 64)
        context->buffered = 0;
    uint32_t used = context->buffered;
    const uint64_t total_bits = context->bit_count + static_cast<uint64_t>(used) * 8;

    context->buffer[used++] = 0x80;
    if (used > 56) {
        std::memset(context->buffer + used, 0, 64 - used);
        transform(context->state, context->buffer);
        used = 0;
    }
    std::memset(context->buffer + used, 0, 56 - used);
    store_be64(context->buffer + 56, total_bits);
    transform(context->state, context->buffer);
    context->bit_count = total_bits;
    context->buffered = 0;

    if (digest)
        for (int i = 0; i < 8; i++)
            store_be32(digest + i * 4, context->state[i]);
}

void quon_sha256_text(const void *data, size_t length, uint8_t digest[32]) {
    quon_sha256_context context;
    quon_sha256_init(&context);
    if (data)
        quon_sha256_update(&context, data, length);
    quon_sha256_final(&context, digest);
    // Nothing of the message stays on the stack.
    quon::digest::wipe(&context, sizeof(context));
}

} // extern "C"
