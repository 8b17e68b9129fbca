// The crypto facade's HMAC-SHA256 and HKDF against OpenSSL's libcrypto, on
// random keys, messages and lengths. The facade's names are libgcrypt's, so
// this program must never link libgcrypt.

#include "quon/lib/crypto_facade.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes random_bytes(std::mt19937 &random, size_t size) {
    bytes out(size);
    for (auto &b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

bytes openssl_hmac(const bytes &key, const bytes &message) {
    bytes out(32);
    unsigned int size = 0;
    // OpenSSL wants a non-NULL key pointer even for an empty key.
    static const uint8_t empty = 0;
    EXPECT_NE(HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
                   message.data(), message.size(), out.data(), &size),
              nullptr);
    EXPECT_EQ(size, 32u);
    return out;
}

// Keys around the 64-byte block (hashed above it), messages up to the
// handle's 256 bytes, written in two random pieces.
TEST(HmacAgainstOpenSsl, RandomKeysAndMessages) {
    std::mt19937 random(4231);
    for (int round = 0; round < 600; round++) {
        const size_t key_size = round < 200 ? static_cast<size_t>(round) : random() % 300;
        const bytes key = random_bytes(random, key_size);
        const bytes message = random_bytes(random, random() % 257);
        const size_t cut = message.empty() ? 0 : random() % (message.size() + 1);

        gcry_md_hd_t handle = nullptr;
        ASSERT_EQ(gcry_md_open(&handle, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC), 0);
        ASSERT_EQ(gcry_md_setkey(handle, key.data(), key.size()), 0);
        ASSERT_EQ(gcry_md_write(handle, message.data(), cut), 0);
        ASSERT_EQ(gcry_md_write(handle, message.data() + cut, message.size() - cut), 0);
        const uint8_t *digest = gcry_md_read(handle, GCRY_MD_SHA256);
        EXPECT_EQ(bytes(digest, digest + 32), openssl_hmac(key, message))
            << "key " << key.size() << " bytes, message " << message.size() << " bytes";
        gcry_md_close(handle);
    }
}

bytes openssl_hkdf(const bytes &salt, const bytes &ikm, const bytes &info, size_t length) {
    bytes out(length);
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    EXPECT_NE(context, nullptr);
    EXPECT_EQ(EVP_PKEY_derive_init(context), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()), 1);
    if (!salt.empty()) {
        EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(context, salt.data(), static_cast<int>(salt.size())),
                  1);
    }
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(context, ikm.data(), static_cast<int>(ikm.size())), 1);
    if (!info.empty()) {
        EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(context, info.data(), static_cast<int>(info.size())),
                  1);
    }
    size_t size = length;
    EXPECT_EQ(EVP_PKEY_derive(context, out.data(), &size), 1);
    EVP_PKEY_CTX_free(context);
    return out;
}

// Extract then expand, with output lengths that end inside a block.
TEST(HkdfAgainstOpenSsl, RandomInputsAndLengths) {
    std::mt19937 random(5869);
    for (int round = 0; round < 300; round++) {
        const bytes salt = random_bytes(random, random() % 100);
        const bytes ikm = random_bytes(random, 1 + random() % 100);
        const bytes info = random_bytes(random, random() % 224);
        const size_t length = 1 + random() % 300;

        uint8_t prk[32];
        ASSERT_EQ(quon_hkdf_extract(GCRY_MD_SHA256, salt.data(), salt.size(), ikm.data(),
                                    ikm.size(), prk),
                  0);
        bytes okm(length);
        ASSERT_EQ(quon_hkdf_expand(GCRY_MD_SHA256, prk, sizeof prk, info.data(), info.size(),
                                   okm.data(), okm.size()),
                  0);
        EXPECT_EQ(okm, openssl_hkdf(salt, ikm, info, length))
            << "salt " << salt.size() << ", ikm " << ikm.size() << ", info " << info.size()
            << ", length " << length;
    }
}

} // namespace
