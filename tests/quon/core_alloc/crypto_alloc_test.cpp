// The crypto facade and HKDF without memory, and the wiping of key material:
// a free hook looks for the keys in every block the library releases.

#include "quon/lib/crypto_facade.h"

#include "support/alloc_failure.h"
#include "support/released_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string_view>

namespace {

TEST(CryptoOutOfMemory, EachOperationGivesItsCode) {
    const uint8_t key[16] = {1};
    const uint8_t iv[12] = {};
    uint8_t block[16] = {};
    {
        auto failing = zolt_test::AllocationFailure::after(0);
        gcry_md_hd_t md = nullptr;
        EXPECT_EQ(gcry_md_open(&md, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC), 20720);
        EXPECT_EQ(md, nullptr);
        gcry_cipher_hd_t cipher = nullptr;
        EXPECT_EQ(gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_GCM, 0), -0x6180);
        EXPECT_EQ(cipher, nullptr);
        uint8_t out[32];
        EXPECT_EQ(quon_hkdf_extract(GCRY_MD_SHA256, key, 16, key, 16, out), 20720);
        EXPECT_EQ(quon_hkdf_expand(GCRY_MD_SHA256, key, 16, key, 16, out, 32), 20720);
        EXPECT_EQ(quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, key, 16, "quic key", out, 16), 0);
    }

    // The in-place copy fails; the handle is left as it was and works once
    // memory is back.
    for (const int mode : {GCRY_CIPHER_MODE_ECB, GCRY_CIPHER_MODE_GCM}) {
        gcry_cipher_hd_t cipher = nullptr;
        ASSERT_EQ(gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, mode, 0), 0);
        ASSERT_EQ(gcry_cipher_setkey(cipher, key, sizeof key), 0);
        if (mode == GCRY_CIPHER_MODE_GCM) {
            ASSERT_EQ(gcry_cipher_setiv(cipher, iv, sizeof iv), 0);
            ASSERT_EQ(gcry_cipher_authenticate(cipher, nullptr, 0), 0);
        }
        auto run = [&] {
            return mode == GCRY_CIPHER_MODE_ECB
                       ? gcry_cipher_encrypt(cipher, block, sizeof block, nullptr, 0)
                       : gcry_cipher_decrypt(cipher, block, sizeof block, nullptr, 0);
        };
        {
            auto failing = zolt_test::AllocationFailure::after(0);
            EXPECT_EQ(run(), 20725) << mode;
        }
        EXPECT_EQ(run(), 0) << mode;
        gcry_cipher_close(cipher);
    }
}

constexpr std::string_view hmac_key = "hmac key: never left behind";
constexpr std::string_view aes_key = "aes-128 key #16!";
constexpr std::string_view secret_block = "secret plaintext";
std::atomic<int> blocks_with_secrets{0};

void count_secrets(std::string_view block) {
    for (std::string_view secret : {hmac_key, aes_key, secret_block})
        if (block.find(secret) != std::string_view::npos)
            blocks_with_secrets++;
}

TEST(CryptoWipe, KeysAndInPlaceCopiesAreWipedBeforeRelease) {
    zolt_test::watch_released_blocks(count_secrets);
    static_assert(aes_key.size() == 16 && secret_block.size() == 16);

    gcry_md_hd_t md = nullptr;
    ASSERT_EQ(gcry_md_open(&md, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC), 0);
    ASSERT_EQ(gcry_md_setkey(md, hmac_key.data(), hmac_key.size()), 0);
    ASSERT_EQ(gcry_md_write(md, secret_block.data(), secret_block.size()), 0);
    ASSERT_NE(gcry_md_read(md, GCRY_MD_SHA256), nullptr);
    gcry_md_close(md);

    const uint8_t iv[12] = {};
    for (const int mode : {GCRY_CIPHER_MODE_ECB, GCRY_CIPHER_MODE_GCM}) {
        gcry_cipher_hd_t cipher = nullptr;
        ASSERT_EQ(gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, mode, 0), 0);
        ASSERT_EQ(gcry_cipher_setkey(cipher, aes_key.data(), aes_key.size()), 0);
        uint8_t block[16];
        std::memcpy(block, secret_block.data(), sizeof block);
        if (mode == GCRY_CIPHER_MODE_ECB) {
            ASSERT_EQ(gcry_cipher_encrypt(cipher, block, sizeof block, nullptr, 0), 0);
        } else {
            ASSERT_EQ(gcry_cipher_setiv(cipher, iv, sizeof iv), 0);
            ASSERT_EQ(gcry_cipher_authenticate(cipher, secret_block.data(), 16), 0);
            ASSERT_EQ(gcry_cipher_decrypt(cipher, block, sizeof block, nullptr, 0), 0);
        }
        gcry_cipher_close(cipher);
    }

    uint8_t secret[32];
    ASSERT_EQ(quon_hkdf_extract(GCRY_MD_SHA256, reinterpret_cast<const uint8_t *>(hmac_key.data()),
                                hmac_key.size(), nullptr, 0, secret),
              0);
    EXPECT_EQ(blocks_with_secrets.load(), 0);
}

} // namespace
