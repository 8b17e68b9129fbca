// The library's digests against OpenSSL's libcrypto on random data fed in
// random pieces.

#include "quon/core/quon.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes openssl_digest(const EVP_MD *type, const bytes &message) {
    bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &size, type, nullptr), 1);
    out.resize(size);
    return out;
}

// Cuts [0, size) into pieces of random length, some of them empty.
std::vector<size_t> random_cuts(std::mt19937 &random, size_t size) {
    std::vector<size_t> pieces;
    size_t left = size;
    while (left > 0) {
        const size_t piece = std::min<size_t>(random() % 140, left);
        pieces.push_back(piece);
        left -= piece;
    }
    pieces.push_back(0);
    return pieces;
}

template <typename Feed>
void feed_in_pieces(const bytes &message, const std::vector<size_t> &pieces, Feed feed) {
    size_t offset = 0;
    for (size_t piece : pieces) {
        feed(message.data() + offset, piece);
        offset += piece;
    }
}

bytes md5_of(const bytes &message, const std::vector<size_t> &pieces) {
    quon_md5_context context;
    quon_md5_init(&context);
    feed_in_pieces(message, pieces, [&](const uint8_t *data, size_t size) {
        quon_md5_update(&context, data, static_cast<uint32_t>(size));
    });
    bytes digest(QUON_MD5_DIGEST_SIZE);
    quon_md5_final(digest.data(), &context);
    return digest;
}

bytes sha1_of(const bytes &message, const std::vector<size_t> &pieces) {
    quon_sha1_context context;
    quon_sha1_init(&context);
    feed_in_pieces(message, pieces, [&](const uint8_t *data, size_t size) {
        quon_sha1_update(&context, data, static_cast<uint32_t>(size));
    });
    bytes digest(QUON_SHA1_DIGEST_SIZE);
    quon_sha1_final(digest.data(), &context);
    return digest;
}

bytes sha256_of(const bytes &message, const std::vector<size_t> &pieces) {
    quon_sha256_context context;
    quon_sha256_init(&context);
    feed_in_pieces(message, pieces, [&](const uint8_t *data, size_t size) {
        quon_sha256_update(&context, data, size);
    });
    bytes digest(QUON_SHA256_DIGEST_SIZE);
    quon_sha256_final(&context, digest.data());
    return digest;
}

// Every length up to three blocks and a bit (so every padding case around 55,
// 56 and 64 bytes in the first and later blocks), then a few long messages.
std::vector<size_t> message_lengths() {
    std::vector<size_t> lengths;
    for (size_t size = 0; size <= 200; size++)
        lengths.push_back(size);
    for (size_t size : {447u, 448u, 511u, 512u, 513u, 4096u, 10007u, 65536u})
        lengths.push_back(size);
    return lengths;
}

TEST(DigestsAgainstOpenSsl, RandomDataInRandomPieces) {
    std::mt19937 random(1321);
    for (size_t size : message_lengths()) {
        bytes message(size);
        for (auto &b : message)
            b = static_cast<uint8_t>(random());
        const bytes md5 = openssl_digest(EVP_md5(), message);
        const bytes sha1 = openssl_digest(EVP_sha1(), message);
        const bytes sha256 = openssl_digest(EVP_sha256(), message);
        for (int round = 0; round < 3; round++) {
            const auto pieces = random_cuts(random, size);
            EXPECT_EQ(md5_of(message, pieces), md5) << "MD5 of " << size << " bytes";
            EXPECT_EQ(sha1_of(message, pieces), sha1) << "SHA-1 of " << size << " bytes";
            EXPECT_EQ(sha256_of(message, pieces), sha256) << "SHA-256 of " << size << " bytes";
        }
    }
}

} // namespace
