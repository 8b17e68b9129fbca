// SHA-1 for the TLS certificate fingerprint. Not for security.

#include "quon/lib/foundations.h"
#include "quon/lib/digest_bytes.h"

#include <bit>
#include <cstring>

namespace {

using namespace quon::digest;

void transform(uint32_t state[5], const uint8_t block[64]) {
    uint32_t schedule[80];
    for (int i = 0; i < 16; i++)
        schedule[i] = load_be32(block + i * 4);
    for (int i = 16; i < 80; i++)
        schedule[i] = std::rotl(schedule[i - 3] ^ schedule[i - 8] ^ schedule[i - 14] ^ schedule[i - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    const auto round = [&](uint32_t f, uint32_t k, uint32_t word) {
        const uint32_t next = std::rotl(a, 5) + f + e + k + word;
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = next;
    };
    // Four stages of twenty rounds, each with its own function and constant.
    for (int i = 0; i < 20; i++)
        round((b & c) | (~b & d), 0x5a827999, schedule[i]);
    for (int i = 20; i < 40; i++)
        round(b ^ c ^ d, 0x6ed9eba1, schedule[i]);
    for (int i = 40; i < 60; i++)
        round((b & c) | (b & d) | (c & d), 0x8f1bbcdc, schedule[i]);
    for (int i = 60; i < 80; i++)
        round(b ^ c ^ d, 0xca62c1d6, schedule[i]);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

extern "C" {

void quon_sha1_init(quon_sha1_context *context) {
    if (!context)
        return;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->state[4] = 0xc3d2e1f0;
    context->bit_count[0] = 0;
    context->bit_count[1] = 0;
}

void quon_sha1_update(quon_sha1_context *context, const void *data, uint32_t length) {
    if (!context || !data || length == 0)
        return;
    absorb(context->bit_count, context->buffer, static_cast<const uint8_t *>(data), length,
           [context](const uint8_t *block) { transform(context->state, block); });
}

void quon_sha1_final(uint8_t digest[20], quon_sha1_context *context) {
    if (!context)
        return;
    uint8_t length_bytes[8];
    store_be32(length_bytes, context->bit_count[1]);
    store_be32(length_bytes + 4, context->bit_count[0]);

    quon_sha1_update(context, padding_block, padding_length(context->bit_count));
    quon_sha1_update(context, length_bytes, 8);

    if (digest)
        for (int i = 0; i < 5; i++)
            store_be32(digest + i * 4, context->state[i]);
    wipe(context, sizeof *context);
}

} // extern "C"
