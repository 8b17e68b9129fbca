#include "tap/common/cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct ContextDeleter {
    void operator()(cipher_context *context) const { cipher_key_free(context); }
};
using Context = std::unique_ptr<cipher_context, ContextDeleter>;

Context make_context(const std::string &key) {
    cipher_context *context = nullptr;
    EXPECT_EQ(cipher_key_setup(&context, key.data(), static_cast<int>(key.size())), 0);
    return Context(context);
}

// Encrypts the block (y, x) by running counter mode over 16 zero bytes with
// the counter set to the block: the keystream block is the ciphertext.
std::pair<uint64_t, uint64_t> encrypt(const cipher_context *context, uint64_t y, uint64_t x) {
    uint8_t zeros[16] = {};
    uint8_t out[16];
    ctr_counter_block counter{y, x};
    EXPECT_EQ(ctr_crypt(out, zeros, sizeof(out), &counter, context), 0);
    uint64_t y_out = 0;
    uint64_t x_out = 0;
    std::memcpy(&y_out, out, 8);
    std::memcpy(&x_out, out + 8, 8);
    return {y_out, x_out};
}

std::string key_of_bytes(size_t length, size_t count_of_index_bytes) {
    std::string key(length, 'k');
    for (size_t i = 0; i < count_of_index_bytes; ++i)
        key[i] = static_cast<char>(i);
    return key;
}

// The designers' published vectors. Their notation writes the key as
// (l[m-2], ..., l0, k0) and blocks as (x, y): k0 and y are the first eight
// bytes of our key string and block.
TEST(SpeckVectors, Speck128With128BitKey) {
    // An empty key string is completed with each position's index: exactly
    // the bytes 00..0f of the published key.
    for (const std::string &key : {std::string(), key_of_bytes(16, 16), key_of_bytes(128, 16)}) {
        const Context context = make_context(key);
        EXPECT_EQ(context->key_bits, 128);
        const auto [y, x] = encrypt(context.get(), 0x7469206564616d20, 0x6c61766975716520);
        EXPECT_EQ(x, 0xa65d985179783265u) << "key length " << key.size();
        EXPECT_EQ(y, 0x7860fedf5c570d18u) << "key length " << key.size();
    }
}

TEST(SpeckVectors, Speck128With256BitKeyFromA256CharacterString) {
    const Context context = make_context(key_of_bytes(256, 32));
    EXPECT_EQ(context->key_bits, 256);
    const auto [y, x] = encrypt(context.get(), 0x202e72656e6f6f70, 0x65736f6874206e49);
    EXPECT_EQ(x, 0x4109010405c0f53eu);
    EXPECT_EQ(y, 0x4eeeb48d9c188f43u);
}

TEST(SpeckKeys, LongKeysOtherThan256UseTheFourWordScheduleWith32Rounds) {
    // Same first 32 bytes: a 256-character key runs 34 rounds, a 129- or
    // 300-character key 32 rounds of the same schedule, so they differ.
    const Context k256 = make_context(key_of_bytes(256, 32));
    const Context k129 = make_context(key_of_bytes(129, 32));
    const Context k300 = make_context(key_of_bytes(300, 32));
    EXPECT_EQ(k129->key_bits, 129);
    EXPECT_EQ(k300->key_bits, 300);
    EXPECT_EQ(encrypt(k129.get(), 1, 2), encrypt(k300.get(), 1, 2));
    EXPECT_NE(encrypt(k129.get(), 1, 2), encrypt(k256.get(), 1, 2));
    // The 32-round result is a prefix of the 34-round computation: the
    // round keys are shared.
    EXPECT_EQ(std::memcmp(k129->round_keys, k256->round_keys, sizeof(k129->round_keys)), 0);
}

TEST(SpeckKeys, ShortKeysAgreeingInSixteenCharactersAreEqual) {
    const Context a = make_context("0123456789abcdefXYZ");
    const Context b = make_context("0123456789abcdef-different-tail");
    const Context c = make_context("0123456789abcdeX");
    EXPECT_EQ(encrypt(a.get(), 5, 6), encrypt(b.get(), 5, 6));
    EXPECT_NE(encrypt(a.get(), 5, 6), encrypt(c.get(), 5, 6));
}

// Every engine, forced, against the block-at-a-time reference. The AVX2 run
// is skipped on a CPU without AVX2 (it would only repeat the SSE2 one).
TEST(CounterMode, EveryPathEqualsBlockAtATimeReference) {
    std::mt19937_64 random(20261217);
    const Context contexts[] = {make_context("fjord"), make_context(key_of_bytes(256, 32)),
                                make_context(key_of_bytes(200, 32))};
    std::vector<uint8_t> input(2000);
    for (auto &byte : input)
        byte = static_cast<uint8_t>(random());

    std::vector<cipher_path> paths = {cipher_path::automatic, cipher_path::sse2};
    if (cipher_avx2_available())
        paths.push_back(cipher_path::avx2);
    else
        std::printf("this CPU has no AVX2: its engine is not checked\n");
    for (const cipher_path path : paths) {
        for (const Context &context : contexts) {
            for (size_t length = 0; length <= input.size(); ++length) {
                uint64_t c0 = random();
                if (length % 7 == 0)
                    c0 = UINT64_MAX - (length % 19); // wrap inside a chunk
                const uint64_t c1 = random();
                ctr_counter_block fast{c0, c1};
                ctr_counter_block reference{c0, c1};
                std::vector<uint8_t> out_fast(length + 1, 0xEE);
                std::vector<uint8_t> out_reference(length + 1, 0xEE);
                ctr_crypt_with(path, out_fast.data(), input.data(), length, &fast, context.get());
                ctr_crypt_single_blocks(out_reference.data(), input.data(), length, &reference,
                                        context.get());
                const int engine = static_cast<int>(path);
                ASSERT_EQ(out_fast, out_reference) << "engine " << engine << " length " << length;
                ASSERT_EQ(fast.c0, c0 + (length + 15) / 16) << "engine " << engine;
                ASSERT_EQ(fast.c1, c1);
                ASSERT_EQ(reference.c0, fast.c0);
            }
        }
    }
}

TEST(CounterMode, WrapOfTheFirstWordKeepsTheSecond) {
    const Context context = make_context("fjord");
    uint8_t zeros[32] = {};
    uint8_t out[32];
    ctr_counter_block counter{UINT64_MAX, 77};
    ctr_crypt(out, zeros, sizeof(out), &counter, context.get());
    EXPECT_EQ(counter.c0, 1u);
    const auto [y, x] = encrypt(context.get(), 0, 77);
    uint64_t second_y = 0;
    uint64_t second_x = 0;
    std::memcpy(&second_y, out + 16, 8);
    std::memcpy(&second_x, out + 24, 8);
    EXPECT_EQ(second_y, y);
    EXPECT_EQ(second_x, x);
}

TEST(CounterMode, DecryptRestoresAndEmptyTouchesNothing) {
    const Context context = make_context("a secret");
    std::vector<uint8_t> plain(777);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> secret(plain.size());
    std::vector<uint8_t> back(plain.size());
    ctr_counter_block counter{plain.size(), plain.size()};
    ctr_crypt(secret.data(), plain.data(), plain.size(), &counter, context.get());
    EXPECT_NE(secret, plain);
    counter = {plain.size(), plain.size()};
    ctr_crypt(back.data(), secret.data(), secret.size(), &counter, context.get());
    EXPECT_EQ(back, plain);

    uint8_t untouched = 0x5A;
    ctr_counter_block zero_counter{9, 9};
    EXPECT_EQ(ctr_crypt(&untouched, &untouched, 0, &zero_counter, context.get()), 0);
    EXPECT_EQ(untouched, 0x5A);
    EXPECT_EQ(zero_counter.c0, 9u);
}

TEST(CipherContext, FreeAcceptsNull) { EXPECT_EQ(cipher_key_free(nullptr), 0); }

} // namespace
