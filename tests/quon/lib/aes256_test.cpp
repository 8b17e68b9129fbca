// AES-256: the published example vectors for the block cipher and its ECB,
// CBC and CTR modes; the text cipher against the openssl command line.

#include "quon/core/quon.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using bytes = std::vector<uint8_t>;

bytes from_hex(const std::string &text) {
    bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const bytes &data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : data) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

enum class mode { ecb, cbc, ctr };

// FIPS-197 appendix C.3 and the AES-256 examples of NIST SP 800-38A.
constexpr char sp800_key[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
constexpr char sp800_plain[] = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                               "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

struct vector_case {
    const char *name;
    mode cipher_mode;
    const char *key;
    const char *iv;
    const char *plain;
    const char *cipher;
};

const vector_case vectors[] = {
    {"FIPS-197 C.3", mode::ecb, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "", "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"SP 800-38A F.1.5/F.1.6 ECB-AES256", mode::ecb, sp800_key, "", sp800_plain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"SP 800-38A F.2.5/F.2.6 CBC-AES256", mode::cbc, sp800_key, "000102030405060708090a0b0c0d0e0f",
     sp800_plain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"SP 800-38A F.5.5/F.5.6 CTR-AES256", mode::ctr, sp800_key, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     sp800_plain,
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

// Runs the case's mode over the data in one call (ECB: block by block).
bytes run(const vector_case &c, bytes data, bool encrypt) {
    const bytes key = from_hex(c.key);
    const bytes iv = from_hex(c.iv);
    quon_aes256_context context{};
    quon_aes256_init(&context, key.data());
    if (!iv.empty())
        quon_aes256_set_iv(&context, iv.data());
    switch (c.cipher_mode) {
    case mode::ecb:
        for (size_t i = 0; i < data.size(); i += 16)
            (encrypt ? quon_aes256_ecb_encrypt : quon_aes256_ecb_decrypt)(&context, &data[i]);
        break;
    case mode::cbc:
        EXPECT_EQ((encrypt ? quon_aes256_cbc_encrypt : quon_aes256_cbc_decrypt)(
                      &context, data.data(), data.size()),
                  0);
        break;
    case mode::ctr:
        quon_aes256_ctr_crypt(&context, data.data(), data.size());
        break;
    }
    return data;
}

TEST(Aes256, PublishedVectors) {
    for (const vector_case &c : vectors) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_hex(run(c, from_hex(c.plain), true)), c.cipher);
        EXPECT_EQ(to_hex(run(c, from_hex(c.cipher), false)), c.plain);
    }
}

TEST(Aes256, CbcChainsAcrossCallsAndKeepsTheLastCiphertextBlock) {
    const bytes key = from_hex(sp800_key);
    const bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
    const std::string expected = vectors[2].cipher;
    for (bool encrypt : {true, false}) {
        bytes data = from_hex(encrypt ? sp800_plain : vectors[2].cipher);
        quon_aes256_context context{};
        quon_aes256_init_iv(&context, key.data(), iv.data());
        // Blocks one call at a time, then two in one call.
        auto step = encrypt ? quon_aes256_cbc_encrypt : quon_aes256_cbc_decrypt;
        ASSERT_EQ(step(&context, data.data(), 16), 0);
        ASSERT_EQ(step(&context, data.data() + 16, 16), 0);
        ASSERT_EQ(step(&context, data.data() + 32, 32), 0);
        EXPECT_EQ(to_hex(data), encrypt ? expected : std::string(sp800_plain));
        EXPECT_EQ(to_hex(bytes(context.iv, context.iv + 16)), expected.substr(96));
    }
    // Lengths that are not whole blocks are refused and nothing is touched.
    quon_aes256_context context{};
    quon_aes256_init_iv(&context, key.data(), iv.data());
    bytes data(17, 0x55);
    EXPECT_EQ(quon_aes256_cbc_encrypt(&context, data.data(), data.size()), -1);
    EXPECT_EQ(quon_aes256_cbc_decrypt(&context, data.data(), 15), -1);
    EXPECT_EQ(data, bytes(17, 0x55));
    EXPECT_EQ(bytes(context.iv, context.iv + 16), iv);
}

// ---- Text cipher --------------------------------------------------------------

constexpr char text_key[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct released_text {
    char *text = nullptr;
    int16_t length = -1;
    ~released_text() { quon_release_memory(text); }
    std::string str() const { return text != nullptr ? std::string(text, static_cast<size_t>(length)) : ""; }
};

void encrypt_text(const std::string &text, released_text &out, const char *key = text_key) {
    out.text = quon_text_encrypt(text.data(), static_cast<uint16_t>(text.size()), &out.length, key);
}

void decrypt_text(const std::string &text, released_text &out, const char *key = text_key) {
    out.text = quon_text_decrypt(text.data(), static_cast<uint16_t>(text.size()), &out.length, key);
}

std::string base64(const bytes &data) {
    char *encoded = quon_encode_base64(data.data(), data.size());
    std::string out = encoded;
    quon_release_memory(encoded);
    return out;
}

// CBC under the text key with a zero IV, no padding added.
std::string encrypt_blocks(bytes data) {
    const bytes key = from_hex(text_key);
    const uint8_t zero[16] = {};
    quon_aes256_context context{};
    quon_aes256_init_iv(&context, key.data(), zero);
    EXPECT_EQ(quon_aes256_cbc_encrypt(&context, data.data(), data.size()), 0);
    return base64(data);
}

TEST(TextCipher, PaddingAndLengths) {
    released_text empty;
    encrypt_text("", empty);
    // An empty text is one whole block of padding.
    EXPECT_EQ(empty.str(), encrypt_blocks(bytes(16, 0x10)));
    EXPECT_EQ(empty.length, 24);

    released_text sixteen;
    encrypt_text("0123456789abcdef", sixteen);
    EXPECT_EQ(sixteen.length, 44); // 32 bytes: the text and a block of padding
    bytes padded(32, 0x10);
    for (size_t i = 0; i < 16; i++)
        padded[i] = static_cast<uint8_t>("0123456789abcdef"[i]);
    EXPECT_EQ(sixteen.str(), encrypt_blocks(padded));
    EXPECT_EQ(sixteen.text[sixteen.length], '\0');

    const std::string texts[] = {"", "a", "0123456789abcde", "0123456789abcdef",
                                 std::string("x\0y\xff", 4), std::string(1000, 'q')};
    for (const std::string &text : texts) {
        released_text encrypted, decrypted;
        encrypt_text(text, encrypted);
        ASSERT_NE(encrypted.text, nullptr);
        decrypt_text(encrypted.str(), decrypted);
        ASSERT_NE(decrypted.text, nullptr);
        EXPECT_EQ(decrypted.str(), text);
        EXPECT_EQ(decrypted.text[decrypted.length], '\0');
    }
}

TEST(TextCipher, DecryptionTakesThePaddingCountAsASignedByteInsideTheData) {
    const struct {
        const char *name;
        bytes plain;
        int16_t length;
    } cases[] = {
        {"last byte 0 keeps the length", bytes(16, 0x00), 16},
        {"last byte 0x80 keeps the length", bytes(16, 0x80), 16},
        {"last byte 0xff keeps the length", bytes(32, 0xff), 32},
        {"count beyond the data keeps the length", bytes(16, 0x11), 16},
        {"padding bytes are not checked", bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3}, 13},
        {"a whole block of padding leaves nothing", bytes(16, 0x10), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        released_text decrypted;
        decrypt_text(encrypt_blocks(c.plain), decrypted);
        ASSERT_NE(decrypted.text, nullptr);
        EXPECT_EQ(decrypted.length, c.length);
        EXPECT_EQ(decrypted.str(), std::string(c.plain.begin(), c.plain.begin() + c.length));
    }
}

TEST(TextCipher, Refusals) {
    released_text good;
    encrypt_text("secret", good);
    ASSERT_NE(good.text, nullptr);
    const std::string key = text_key;
    std::vector<std::string> bad_keys = {key.substr(0, 63), key + "0", "", key.substr(0, 62)};
    for (const char stray : {'g', 'G', ' ', 'x', '-'})
        for (size_t at : {size_t{0}, size_t{31}, size_t{63}}) {
            std::string bad = key;
            bad[at] = stray;
            bad_keys.push_back(bad);
        }
    for (const std::string &bad : bad_keys) {
        SCOPED_TRACE(bad);
        released_text encrypted, decrypted;
        encrypt_text("secret", encrypted, bad.c_str());
        EXPECT_EQ(encrypted.text, nullptr);
        EXPECT_EQ(encrypted.length, 0);
        decrypt_text(good.str(), decrypted, bad.c_str());
        EXPECT_EQ(decrypted.text, nullptr);
        EXPECT_EQ(decrypted.length, 0);
    }
    released_text null_key;
    null_key.text = quon_text_encrypt("a", 1, &null_key.length, nullptr);
    EXPECT_EQ(null_key.text, nullptr);

    const struct {
        const char *name;
        std::string text;
    } undecodable[] = {
        {"3 bytes: not whole blocks", base64(bytes{1, 2, 3})},
        {"17 bytes", base64(bytes(17, 1))},
        {"nothing", ""},
        {"only characters outside the alphabet", "!!!!"},
        {"a single base64 character", "A"},
    };
    for (const auto &c : undecodable) {
        SCOPED_TRACE(c.name);
        released_text decrypted;
        decrypt_text(c.text, decrypted);
        EXPECT_EQ(decrypted.text, nullptr);
        EXPECT_EQ(decrypted.length, 0);
    }
}

TEST(TextCipher, ResultsMustFitASigned16BitLength) {
    // 24,559 bytes pad to 24,560 and encode to 32,748 characters; one byte
    // more pads to 24,576, which would encode to 32,768.
    released_text fits, too_long;
    encrypt_text(std::string(24559, 'a'), fits);
    ASSERT_NE(fits.text, nullptr);
    EXPECT_EQ(fits.length, 32748);
    encrypt_text(std::string(24560, 'a'), too_long);
    EXPECT_EQ(too_long.text, nullptr);
    EXPECT_EQ(too_long.length, 0);

    // Decryption: 32,767 bytes of text come back; 32,768 are refused.
    for (const size_t length : {size_t{32767}, size_t{32768}}) {
        bytes padded(length - length % 16 + 16, static_cast<uint8_t>(16 - length % 16));
        std::fill(padded.begin(), padded.begin() + static_cast<long>(length), 'z');
        released_text decrypted;
        decrypt_text(encrypt_blocks(padded), decrypted);
        if (length == 32767) {
            ASSERT_NE(decrypted.text, nullptr);
            EXPECT_EQ(decrypted.length, 32767);
            EXPECT_EQ(decrypted.str(), std::string(length, 'z'));
        } else {
            EXPECT_EQ(decrypted.text, nullptr);
            EXPECT_EQ(decrypted.length, 0);
        }
    }
}

// ---- Against the openssl command line ----------------------------------------

bool run_command(const std::string &command, std::string &output) {
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    return pclose(pipe) == 0;
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

TEST(TextCipher, MatchesOpensslEncByteForByteBothWays) {
    if (access("/usr/bin/openssl", X_OK) != 0)
        GTEST_SKIP() << "needs /usr/bin/openssl";
    const std::string directory = zolt_test::binary_dir() + "/aes256_text_cases";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const std::string plain_path = directory + "/plain";
    const std::string encoded_path = directory + "/encoded";
    const std::string cipher = std::string("/usr/bin/openssl enc -aes-256-cbc -K ") + text_key +
                               " -iv 00000000000000000000000000000000 -base64 -A";
    for (size_t length = 0; length <= 100; length++) {
        SCOPED_TRACE(length);
        std::string text;
        for (size_t i = 0; i < length; i++)
            text.push_back(static_cast<char>((i * 37 + length) % 256));
        write_file(plain_path, text);

        released_text ours;
        encrypt_text(text, ours);
        ASSERT_NE(ours.text, nullptr);
        std::string theirs;
        ASSERT_TRUE(run_command(cipher + " -in " + plain_path, theirs));
        while (!theirs.empty() && theirs.back() == '\n')
            theirs.pop_back();
        EXPECT_EQ(ours.str(), theirs);

        // openssl decrypts ours; ours decrypts openssl's.
        write_file(encoded_path, ours.str() + "\n");
        std::string back;
        ASSERT_TRUE(run_command(cipher + " -d -in " + encoded_path, back));
        EXPECT_EQ(back, text);
        released_text decrypted;
        decrypt_text(theirs, decrypted);
        ASSERT_NE(decrypted.text, nullptr);
        EXPECT_EQ(decrypted.str(), text);
    }
}

} // namespace
