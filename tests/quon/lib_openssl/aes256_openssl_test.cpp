// The library's AES-256 CTR and CBC against OpenSSL's libcrypto, on random
// data cut into calls of every length. Our CTR starts a new keystream block
// at every call, dropping the rest of the block the previous call ended in;
// the model restarts OpenSSL at the counter each call leaves.

#include "quon/core/quon.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes openssl_crypt(const EVP_CIPHER *type, const bytes &key, const bytes &iv, const bytes &in) {
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(context, type, nullptr, key.data(), iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(context, 0);
    bytes out(in.size() + 16);
    int written = 0;
    int final_written = 0;
    EXPECT_EQ(EVP_EncryptUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(context, out.data() + written, &final_written), 1);
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<size_t>(written + final_written));
    return out;
}

// The 128-bit big-endian counter moved on by `blocks`.
bytes add_to_counter(bytes counter, uint64_t blocks) {
    for (size_t i = 16; i > 0 && blocks != 0; i--) {
        const uint64_t sum = counter[i - 1] + (blocks & 0xff);
        counter[i - 1] = static_cast<uint8_t>(sum);
        blocks = (blocks >> 8) + (sum >> 8);
    }
    return counter;
}

bytes random_bytes(std::mt19937 &random, size_t length) {
    bytes out(length);
    for (uint8_t &byte : out)
        byte = static_cast<uint8_t>(random());
    return out;
}

TEST(Aes256Openssl, CtrInCallsOfEveryLengthWithTheCounterCarrying) {
    std::mt19937 random(79);
    const bytes key = random_bytes(random, 32);
    const bytes counters[] = {
        random_bytes(random, 16),
        // The carry runs through every byte that wraps.
        {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff},
        bytes(16, 0xff), // wraps to zero
    };
    const bytes message = random_bytes(random, 200);
    for (const bytes &start : counters) {
        for (size_t call_length = 1; call_length <= 40; call_length++) {
            SCOPED_TRACE(call_length);
            quon_aes256_context context{};
            quon_aes256_init_iv(&context, key.data(), start.data());
            bytes ours = message;
            bytes expected;
            bytes counter = start;
            for (size_t offset = 0; offset < message.size(); offset += call_length) {
                const size_t length = std::min(call_length, message.size() - offset);
                quon_aes256_ctr_crypt(&context, ours.data() + offset, length);
                const bytes piece(message.begin() + static_cast<long>(offset),
                                  message.begin() + static_cast<long>(offset + length));
                const bytes crypted = openssl_crypt(EVP_aes_256_ctr(), key, counter, piece);
                expected.insert(expected.end(), crypted.begin(), crypted.end());
                counter = add_to_counter(counter, (length + 15) / 16);
                ASSERT_EQ(bytes(context.iv, context.iv + 16), counter);
            }
            ASSERT_EQ(ours, expected);
        }
    }
}

TEST(Aes256Openssl, CbcInCallsOfWholeBlocks) {
    std::mt19937 random(7979);
    for (int round = 0; round < 20; round++) {
        const bytes key = random_bytes(random, 32);
        const bytes iv = random_bytes(random, 16);
        const bytes message = random_bytes(random, 16 * (1 + random() % 12));
        const bytes expected = openssl_crypt(EVP_aes_256_cbc(), key, iv, message);

        quon_aes256_context context{};
        quon_aes256_init_iv(&context, key.data(), iv.data());
        bytes ours = message;
        for (size_t offset = 0; offset < ours.size();) {
            const size_t length = std::min<size_t>(16 * (random() % 4), ours.size() - offset);
            ASSERT_EQ(quon_aes256_cbc_encrypt(&context, ours.data() + offset, length), 0);
            offset += length;
        }
        ASSERT_EQ(ours, expected);

        quon_aes256_set_iv(&context, iv.data());
        ASSERT_EQ(quon_aes256_cbc_decrypt(&context, ours.data(), ours.size()), 0);
        ASSERT_EQ(ours, message);
    }
}

} // namespace
