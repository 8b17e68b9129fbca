// MD5 (RFC 1321) for fingerprints: the TLS client fingerprint and the SSH
// fingerprints. Not for security.

#include "quon/lib/foundations.h"
#include "quon/lib/digest_bytes.h"

#include <bit>
#include <cstring>

namespace {

using namespace quon::digest;

// Per-round shift amounts and the sine-derived constants.
constexpr uint8_t shifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

constexpr uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

void transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t words[16];
    for (int i = 0; i < 16; i++)
        words[i] = load_le32(block + i * 4);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t rotated = std::rotl(a + f + sines[i] + words[g], shifts[i]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

extern "C" {

void quon_md5_init(quon_md5_context *context) {
    if (!context)
        return;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->bit_count[0] = 0;
    context->bit_count[1] = 0;
}

void quon_md5_update(quon_md5_context *context, const void *data, uint32_t length) {
    if (!context || !data || length == 0)
        return;
    absorb(context->bit_count, context->buffer, static_cast<const uint8_t *>(data), length,
           [context](const uint8_t *block) { transform(context->state, block); });
}

void quon_md5_final(uint8_t digest[16], quon_md5_context *context) {
    if (!context)
        return;
    uint8_t length_bytes[8];
    store_le32(length_bytes, context->bit_count[0]);
    store_le32(length_bytes + 4, context->bit_count[1]);

    // 0x80, then zeros up to 56 bytes into a block, then the bit count.
    quon_md5_update(context, padding_block, padding_length(context->bit_count));
    quon_md5_update(context, length_bytes, 8);

    if (digest)
        for (int i = 0; i < 4; i++)
            store_le32(digest + i * 4, context->state[i]);
    wipe(context, sizeof *context);
}

void quon_md5_text(const void *data, size_t length, uint8_t digest[16]) {
    quon_md5_context context;
    quon_md5_init(&context);
    // The context counts at most 4 GiB a call.
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (bytes && length > 0) {
        const uint32_t piece = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
        quon_md5_update(&context, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    quon_md5_final(digest, &context);
}

} // extern "C"
