#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t *digest, size_t size) {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < size; i++) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

// Feeds the message in pieces of piece_size bytes (0: one call).
std::string md5_hex(const std::string &message, size_t piece_size = 0) {
    quon_md5_context context;
    quon_md5_init(&context);
    const size_t step = piece_size ? piece_size : message.size() + 1;
    for (size_t offset = 0; offset < message.size(); offset += step)
        quon_md5_update(&context, message.data() + offset,
                        static_cast<uint32_t>(std::min(step, message.size() - offset)));
    uint8_t digest[QUON_MD5_DIGEST_SIZE];
    quon_md5_final(digest, &context);
    return hex(digest, sizeof digest);
}

std::string sha1_hex(const std::string &message, size_t piece_size = 0) {
    quon_sha1_context context;
    quon_sha1_init(&context);
    const size_t step = piece_size ? piece_size : message.size() + 1;
    for (size_t offset = 0; offset < message.size(); offset += step)
        quon_sha1_update(&context, message.data() + offset,
                         static_cast<uint32_t>(std::min(step, message.size() - offset)));
    uint8_t digest[QUON_SHA1_DIGEST_SIZE];
    quon_sha1_final(digest, &context);
    return hex(digest, sizeof digest);
}

std::string sha256_hex(const std::string &message, size_t piece_size = 0) {
    quon_sha256_context context;
    quon_sha256_init(&context);
    const size_t step = piece_size ? piece_size : message.size() + 1;
    for (size_t offset = 0; offset < message.size(); offset += step)
        quon_sha256_update(&context, message.data() + offset, std::min(step, message.size() - offset));
    uint8_t digest[QUON_SHA256_DIGEST_SIZE];
    quon_sha256_final(&context, digest);
    return hex(digest, sizeof digest);
}

struct vector_case {
    std::string message;
    const char *expected;
};

const std::string two_block_message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string million_a(1000000, 'a');

TEST(Md5, PublishedVectors) {
    const vector_case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(md5_hex(c.message), c.expected) << c.message;
}

TEST(Sha1, PublishedVectors) {
    const vector_case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {two_block_message, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {million_a, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sha1_hex(c.message), c.expected) << c.message.size();
}

TEST(Sha256, PublishedVectors) {
    const vector_case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {two_block_message, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sha256_hex(c.message), c.expected) << c.message.size();
}

TEST(Digests, PiecesGiveTheSameDigest) {
    std::string message;
    for (int i = 0; i < 1000; i++)
        message += static_cast<char>(i * 7 + 3);
    const std::string md5 = md5_hex(message);
    const std::string sha1 = sha1_hex(message);
    const std::string sha256 = sha256_hex(message);
    for (size_t piece : {1, 63, 64, 65}) {
        EXPECT_EQ(md5_hex(message, piece), md5) << piece;
        EXPECT_EQ(sha1_hex(message, piece), sha1) << piece;
        EXPECT_EQ(sha256_hex(message, piece), sha256) << piece;
    }
}

TEST(Digests, FinalWipesMd5AndSha1ButNotSha256) {
    const std::vector<uint8_t> zeros_md5(sizeof(quon_md5_context), 0);
    quon_md5_context md5;
    quon_md5_init(&md5);
    quon_md5_update(&md5, "abc", 3);
    uint8_t md5_digest[16];
    quon_md5_final(md5_digest, &md5);
    EXPECT_EQ(std::memcmp(&md5, zeros_md5.data(), sizeof md5), 0);

    const std::vector<uint8_t> zeros_sha1(sizeof(quon_sha1_context), 0);
    quon_sha1_context sha1;
    quon_sha1_init(&sha1);
    quon_sha1_update(&sha1, "abc", 3);
    uint8_t sha1_digest[20];
    quon_sha1_final(sha1_digest, &sha1);
    EXPECT_EQ(std::memcmp(&sha1, zeros_sha1.data(), sizeof sha1), 0);

    // SHA-256 keeps its final state: the digest words are still in it.
    quon_sha256_context sha256;
    quon_sha256_init(&sha256);
    quon_sha256_update(&sha256, "abc", 3);
    uint8_t sha256_digest[32];
    quon_sha256_final(&sha256, sha256_digest);
    EXPECT_EQ(sha256.state[0], 0xba7816bfu);
    EXPECT_EQ(sha256.bit_count, 24u);
}

TEST(Digests, BitCountCarriesIntoTheHighWord) {
    // A count just below 2^32 bits: the next 16 bytes (128 bits) carry.
    quon_md5_context md5;
    quon_md5_init(&md5);
    md5.bit_count[0] = 0xFFFFFFC0u;
    quon_md5_update(&md5, "0123456789abcdef", 16);
    EXPECT_EQ(md5.bit_count[0], 0x40u);
    EXPECT_EQ(md5.bit_count[1], 1u);

    quon_sha1_context sha1;
    quon_sha1_init(&sha1);
    sha1.bit_count[0] = 0xFFFFFFC0u;
    sha1.bit_count[1] = 7;
    quon_sha1_update(&sha1, "0123456789abcdef", 16);
    EXPECT_EQ(sha1.bit_count[0], 0x40u);
    EXPECT_EQ(sha1.bit_count[1], 8u);
}

TEST(Digests, NullArgumentsAreIgnored) {
    quon_md5_init(nullptr);
    quon_md5_update(nullptr, "a", 1);
    quon_md5_final(nullptr, nullptr);
    quon_sha1_init(nullptr);
    quon_sha1_update(nullptr, "a", 1);
    quon_sha1_final(nullptr, nullptr);
    quon_sha256_init(nullptr);
    quon_sha256_update(nullptr, "a", 1);
    quon_sha256_final(nullptr, nullptr);

    // NULL data adds nothing.
    quon_sha256_context context;
    quon_sha256_init(&context);
    quon_sha256_update(&context, nullptr, 10);
    quon_sha256_update(&context, "abc", 3);
    uint8_t digest[32];
    quon_sha256_final(&context, digest);
    EXPECT_EQ(hex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
