// The crypto facade: HMAC-SHA256 against RFC 4231, AES-GCM against the GCM
// published test cases (McGrew and Viega), header protection and the client Initial of
// RFC 9001, every refusal as a call sequence with its codes, and the error
// texts.

#include "quon/lib/crypto_facade.h"
#include "tests/support/hex.h"
#include "tests/support/quic_initial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using zolt_test::from_hex;
using zolt_test::to_hex;

bytes repeat(uint8_t value, size_t count) { return bytes(count, value); }
bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }

std::string hmac_hex(const bytes &key, const bytes &data) {
    gcry_md_hd_t handle = nullptr;
    EXPECT_EQ(gcry_md_open(&handle, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC), 0);
    EXPECT_EQ(gcry_md_setkey(handle, key.data(), key.size()), 0);
    EXPECT_EQ(gcry_md_write(handle, data.data(), data.size()), 0);
    const std::string digest = to_hex({gcry_md_read(handle, GCRY_MD_SHA256), 32});
    gcry_md_close(handle);
    return digest;
}

TEST(CryptoFacadeHmac, Rfc4231TestCases) {
    const struct {
        const char *name;
        bytes key;
        bytes data;
        const char *digest; // case 5 publishes the first 128 bits only
    } cases[] = {
        {"case 1", repeat(0x0b, 20), text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", repeat(0xaa, 20), repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"case 5", repeat(0x0c, 20), text("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b"},
        {"case 6 (131-byte key)", repeat(0xaa, 131),
         text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 7 (131-byte key)", repeat(0xaa, 131),
         text("This is a test using a larger than block-size key and a larger than block-size "
              "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hmac_hex(c.key, c.data).substr(0, std::strlen(c.digest)), c.digest) << c.name;
}

// A read covers everything written so far, and reading does not end the
// handle: more writes and a later read cover all of it.
TEST(CryptoFacadeHmac, ReadCoversAllDataWrittenSoFar) {
    const bytes key = repeat(0x0b, 20);
    gcry_md_hd_t handle = nullptr;
    ASSERT_EQ(gcry_md_open(&handle, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC), 0);
    ASSERT_EQ(gcry_md_setkey(handle, key.data(), key.size()), 0);
    ASSERT_EQ(gcry_md_write(handle, "Hi", 2), 0);
    EXPECT_EQ(to_hex({gcry_md_read(handle, 0), 32}), hmac_hex(key, text("Hi")));
    ASSERT_EQ(gcry_md_write(handle, " There", 6), 0);
    EXPECT_EQ(to_hex({gcry_md_read(handle, 0), 32}),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(gcry_md_get_algo(handle), GCRY_MD_SHA256);
    gcry_md_close(handle);
}

// 200 bytes, then 57 more are refused and not appended: the digest covers
// the first 200 only. After a reset the handle takes a new key.
TEST(CryptoFacadeHmac, RefusedWriteAppendsNothingAndResetClearsTheKey) {
    const bytes message = repeat(0x5a, 257);
    const bytes key = text("key");
    gcry_md_hd_t handle = nullptr;
    ASSERT_EQ(gcry_md_open(&handle, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC), 0);
    ASSERT_EQ(gcry_md_setkey(handle, key.data(), key.size()), 0);
    EXPECT_EQ(gcry_md_write(handle, message.data(), 200), 0);
    EXPECT_EQ(gcry_md_write(handle, message.data(), 57), QUON_GCRY_ERR_MD_DATA_TOO_LONG);
    EXPECT_EQ(to_hex({gcry_md_read(handle, 0), 32}),
              hmac_hex(key, bytes(message.begin(), message.begin() + 200)));
    EXPECT_EQ(gcry_md_write(handle, message.data(), 56), 0); // exactly 256 fits

    EXPECT_EQ(gcry_md_reset(handle), 0);
    const bytes other = text("other key");
    EXPECT_EQ(gcry_md_setkey(handle, other.data(), other.size()), 0);
    EXPECT_EQ(to_hex({gcry_md_read(handle, 0), 32}), hmac_hex(other, {}));
    gcry_md_close(handle);
}

// ---- call sequences and their codes ---------------------------------------

const uint8_t key16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t key32[32] = {};
const uint8_t iv12[12] = {};

// An open cipher handle that closes itself.
struct cipher {
    gcry_cipher_hd_t handle = nullptr;
    explicit cipher(int mode) {
        EXPECT_EQ(gcry_cipher_open(&handle, GCRY_CIPHER_AES128, mode, 0), 0);
    }
    cipher(const cipher &) = delete;
    cipher &operator=(const cipher &) = delete;
    ~cipher() { gcry_cipher_close(handle); }
    operator gcry_cipher_hd_t() const { return handle; }
};

// A GCM handle with key, IV and (empty) additional data set.
struct ready_gcm : cipher {
    ready_gcm() : cipher(GCRY_CIPHER_MODE_GCM) {
        EXPECT_EQ(gcry_cipher_setkey(handle, key16, 16), 0);
        EXPECT_EQ(gcry_cipher_setiv(handle, iv12, 12), 0);
        EXPECT_EQ(gcry_cipher_authenticate(handle, nullptr, 0), 0);
    }
};

struct ecb_with_key : cipher {
    ecb_with_key() : cipher(GCRY_CIPHER_MODE_ECB) {
        EXPECT_EQ(gcry_cipher_setkey(handle, key16, 16), 0);
    }
};

int md_open_code(int algorithm, unsigned flags) {
    gcry_md_hd_t handle = nullptr;
    const int code = gcry_md_open(&handle, algorithm, flags);
    gcry_md_close(handle);
    return code;
}

int cipher_open_code(int algorithm, int mode, unsigned flags) {
    gcry_cipher_hd_t handle = nullptr;
    const int code = gcry_cipher_open(&handle, algorithm, mode, flags);
    gcry_cipher_close(handle);
    return code;
}

using codes = std::vector<int>;

struct sequence_case {
    const char *name;
    std::function<codes()> run;
    codes expected;
};

constexpr int unavailable = QUON_GCRY_ERR_CIPHER_UNAVAILABLE;
constexpr int bad_input = QUON_GCRY_ERR_GCM_BAD_INPUT;
constexpr int auth_failed = QUON_GCRY_ERR_GCM_AUTH_FAILED;

TEST(CryptoFacadeCalls, SequencesGiveTheirCodes) {
    uint8_t block[16] = {};
    uint8_t other[16] = {};
    uint8_t wide[32] = {};
    uint8_t aad[257] = {};
    // A block that is no handle: its first word is not the magic.
    alignas(16) static uint8_t foreign[64] = {};
    auto *stranger = reinterpret_cast<gcry_cipher_hd_t>(foreign);

    const sequence_case cases[] = {
        // control and version
        {"control: finished", [] { return codes{gcry_control(2, 5)}; }, {0}},
        {"control: finished? with 0", [] { return codes{gcry_control(1, 0)}; }, {0}},
        {"control: finished? with 1", [] { return codes{gcry_control(1, 1)}; }, {20729}},
        {"control: other command", [] { return codes{gcry_control(38, 0)}; }, {20729}},
        // digest handles
        {"md open: SHA-256 HMAC", [] { return codes{md_open_code(8, 2)}; }, {0}},
        {"md open: no HMAC flag", [] { return codes{md_open_code(8, 0)}; }, {20721}},
        {"md open: SHA-1", [] { return codes{md_open_code(2, 2)}; }, {20721}},
        {"md open: no slot", [] { return codes{gcry_md_open(nullptr, 8, 2)}; }, {20721}},
        {"md: setkey twice, reset, setkey",
         [] {
             gcry_md_hd_t h = nullptr;
             codes c{gcry_md_open(&h, 8, 2), gcry_md_setkey(h, key16, 16),
                     gcry_md_setkey(h, key16, 16), gcry_md_reset(h), gcry_md_setkey(h, key16, 16)};
             gcry_md_close(h);
             return c;
         },
         {0, 0, 20722, 0, 0}},
        {"md: an empty key is no key",
         [] {
             gcry_md_hd_t h = nullptr;
             codes c{gcry_md_open(&h, 8, 2), gcry_md_setkey(h, nullptr, 0),
                     gcry_md_setkey(h, key16, 16)};
             gcry_md_close(h);
             return c;
         },
         {0, 0, 0}},
        {"md: NULL handle",
         [] {
             return codes{gcry_md_setkey(nullptr, key16, 16), gcry_md_write(nullptr, key16, 1),
                          gcry_md_reset(nullptr), gcry_md_get_algo(nullptr),
                          gcry_md_read(nullptr, 8) == nullptr ? 0 : 1};
         },
         {20721, 20721, 20721, 20721, 0}},
        {"md: algorithm lengths",
         [] {
             return codes{static_cast<int>(gcry_md_get_algo_dlen(8)),
                          static_cast<int>(gcry_md_get_algo_dlen(2))};
         },
         {32, 0}},
        // cipher handles
        {"cipher open: ECB, GCM",
         [] { return codes{cipher_open_code(7, 1, 0), cipher_open_code(7, 8, 0)}; }, {0, 0}},
        {"cipher open: AES-256, CBC, flags, no slot",
         [] {
             return codes{cipher_open_code(9, 1, 0), cipher_open_code(7, 3, 0),
                          cipher_open_code(7, 8, 1), gcry_cipher_open(nullptr, 7, 8, 0)};
         },
         {unavailable, unavailable, unavailable, unavailable}},
        {"cipher: key lengths",
         [] {
             return codes{static_cast<int>(gcry_cipher_get_algo_keylen(7)),
                          static_cast<int>(gcry_cipher_get_algo_keylen(9))};
         },
         {16, 0}},
        {"ctl is never supported",
         [] {
             ready_gcm h;
             return codes{gcry_cipher_ctl(h, 1, nullptr, 0)};
         },
         {unavailable}},
        {"setkey: 32 bytes, then 16, then again",
         [] {
             cipher h(GCRY_CIPHER_MODE_GCM);
             return codes{gcry_cipher_setkey(h, key32, 32), gcry_cipher_setkey(h, key16, 16),
                          gcry_cipher_setkey(h, key16, 16)};
         },
         {20724, 0, 20724}},
        {"ECB: no IV, no additional data",
         [] {
             cipher h(GCRY_CIPHER_MODE_ECB);
             return codes{gcry_cipher_setiv(h, iv12, 12), gcry_cipher_authenticate(h, iv12, 12),
                          gcry_cipher_checktag(h, key16, 16)};
         },
         {unavailable, unavailable, unavailable}},
        {"setiv: 16 bytes, then 12, then again",
         [] {
             cipher h(GCRY_CIPHER_MODE_GCM);
             return codes{gcry_cipher_setiv(h, key16, 16), gcry_cipher_setiv(h, iv12, 12),
                          gcry_cipher_setiv(h, iv12, 12)};
         },
         {20724, 0, 20724}},
        {"authenticate: 257 bytes, then 256, then again",
         [&aad] {
             cipher h(GCRY_CIPHER_MODE_GCM);
             return codes{gcry_cipher_authenticate(h, aad, 257),
                          gcry_cipher_authenticate(h, aad, 256),
                          gcry_cipher_authenticate(h, aad, 1)};
         },
         {20724, 0, 20724}},
        {"ECB: one block once",
         [&block] {
             ecb_with_key h;
             return codes{gcry_cipher_encrypt(h, block, 16, nullptr, 0),
                          gcry_cipher_encrypt(h, block, 16, nullptr, 0)};
         },
         {0, 20728}},
        {"ECB: no key",
         [&block] {
             cipher h(GCRY_CIPHER_MODE_ECB);
             return codes{gcry_cipher_encrypt(h, block, 16, nullptr, 0)};
         },
         {20728}},
        {"ECB: two blocks, then one",
         [&wide, &block] {
             ecb_with_key h;
             return codes{gcry_cipher_encrypt(h, wide, 32, nullptr, 0),
                          gcry_cipher_encrypt(h, block, 16, nullptr, 0)};
         },
         {-34, 0}},
        {"ECB: decryption",
         [&block] {
             ecb_with_key h;
             return codes{gcry_cipher_decrypt(h, block, 16, nullptr, 0)};
         },
         {20726}},
        {"GCM: encryption",
         [&block] {
             ready_gcm h;
             return codes{gcry_cipher_encrypt(h, block, 16, nullptr, 0)};
         },
         {20726}},
        {"GCM: decrypt before authenticate, then after",
         [&block] {
             cipher h(GCRY_CIPHER_MODE_GCM);
             return codes{gcry_cipher_setkey(h, key16, 16), gcry_cipher_setiv(h, iv12, 12),
                          gcry_cipher_decrypt(h, block, 16, nullptr, 0),
                          gcry_cipher_authenticate(h, nullptr, 0),
                          gcry_cipher_decrypt(h, block, 16, nullptr, 0)};
         },
         {0, 0, 20727, 0, 0}},
        {"GCM: decrypt without key or IV",
         [&block] {
             cipher h(GCRY_CIPHER_MODE_GCM);
             return codes{gcry_cipher_authenticate(h, nullptr, 0),
                          gcry_cipher_decrypt(h, block, 16, nullptr, 0),
                          gcry_cipher_setiv(h, iv12, 12),
                          gcry_cipher_decrypt(h, block, 16, nullptr, 0)};
         },
         {0, 20727, 0, 20727}},
        {"GCM: decrypt twice",
         [&block] {
             ready_gcm h;
             return codes{gcry_cipher_decrypt(h, block, 16, nullptr, 0),
                          gcry_cipher_decrypt(h, block, 16, nullptr, 0)};
         },
         {0, 20727}},
        {"checktag: before decryption, wrong length, NULL tag",
         [&block] {
             ready_gcm h;
             return codes{gcry_cipher_checktag(h, key16, 16),
                          gcry_cipher_decrypt(h, block, 16, nullptr, 0),
                          gcry_cipher_checktag(h, key16, 15), gcry_cipher_checktag(h, nullptr, 16)};
         },
         {auth_failed, 0, auth_failed, auth_failed}},
        {"lengths: none, unequal, NULL output",
         [&block, &other] {
             ready_gcm h;
             return codes{gcry_cipher_decrypt(h, block, 0, nullptr, 0),
                          gcry_cipher_decrypt(h, block, 0, other, 0),
                          gcry_cipher_decrypt(h, block, 16, other, 15),
                          gcry_cipher_decrypt(h, nullptr, 16, other, 16),
                          gcry_cipher_decrypt(h, nullptr, 16, nullptr, 0),
                          // refusals left the handle ready
                          gcry_cipher_decrypt(h, block, 16, other, 16)};
         },
         {bad_input, bad_input, bad_input, bad_input, bad_input, 0}},
        {"NULL input means in place whatever its length",
         [&block] {
             ecb_with_key h;
             return codes{gcry_cipher_encrypt(h, block, 16, nullptr, 99)};
         },
         {0}},
        {"missing and foreign handles",
         [&block, stranger] {
             gcry_cipher_close(stranger); // ignored
             gcry_cipher_close(nullptr);
             return codes{gcry_cipher_setkey(stranger, key16, 16),
                          gcry_cipher_setiv(stranger, iv12, 12),
                          gcry_cipher_authenticate(stranger, nullptr, 0),
                          gcry_cipher_decrypt(stranger, block, 16, nullptr, 0),
                          gcry_cipher_encrypt(nullptr, block, 16, nullptr, 0),
                          gcry_cipher_checktag(nullptr, key16, 16)};
         },
         {unavailable, unavailable, unavailable, unavailable, unavailable, unavailable}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_STREQ(gcry_check_version(nullptr), "1.8.6internal");
    EXPECT_STREQ(gcry_check_version("99.0"), "1.8.6internal");
}

// ---- AES-128-GCM and ECB against published values -------------------------

// The AES-128 cases with a 96-bit IV from the GCM mode submitted to
// NIST (McGrew and Viega), cases 2-4; case 4 has additional data.
TEST(CryptoFacadeGcm, PublishedTestCases) {
    const char *const plain3 = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                               "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
    const char *const cipher3 = "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
                                "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985";
    const struct {
        const char *name;
        std::string key, iv, aad, plaintext, ciphertext, tag;
    } cases[] = {
        {"case 2", std::string(32, '0'), std::string(24, '0'), "", std::string(32, '0'),
         "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
        {"case 3", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "", plain3,
         cipher3, "4d5c2af327cd64a62cf35abd2ba6fab4"},
        {"case 4", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2", std::string(plain3, 120),
         std::string(cipher3, 120), "5bc94fbc3221a5db94fae95ae7121a47"},
    };
    for (const auto &c : cases) {
        const bytes key = from_hex(c.key), iv = from_hex(c.iv), aad = from_hex(c.aad);
        const bytes ciphertext = from_hex(c.ciphertext), tag = from_hex(c.tag);
        for (const bool in_place : {false, true}) {
            cipher h(GCRY_CIPHER_MODE_GCM);
            ASSERT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0);
            ASSERT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0);
            ASSERT_EQ(gcry_cipher_authenticate(h, aad.data(), aad.size()), 0);
            bytes out = in_place ? ciphertext : bytes(ciphertext.size());
            ASSERT_EQ(gcry_cipher_decrypt(h, out.data(), out.size(),
                                          in_place ? nullptr : ciphertext.data(),
                                          in_place ? 0 : ciphertext.size()),
                      0)
                << c.name;
            EXPECT_EQ(to_hex(out), c.plaintext) << c.name << (in_place ? " in place" : "");
            EXPECT_EQ(gcry_cipher_checktag(h, tag.data(), tag.size()), 0) << c.name;
        }
    }
}

// RFC 9001 A.2: the header-protection mask from the client's hp key and the
// packet's sample.
TEST(CryptoFacadeEcb, HeaderProtectionMask) {
    const bytes hp = from_hex("9f50449e04a0e810283a1e9933adedd2");
    bytes sample = from_hex("d1b1c98dd7689fb8ec11d242b123dc9b");
    cipher h(GCRY_CIPHER_MODE_ECB);
    ASSERT_EQ(gcry_cipher_setkey(h, hp.data(), hp.size()), 0);
    ASSERT_EQ(gcry_cipher_encrypt(h, sample.data(), sample.size(), nullptr, 0), 0);
    EXPECT_EQ(to_hex(sample).substr(0, 10), "437b9aec36");
}

// RFC 9001 A.2: the client Initial opens to its published header and frames;
// one flipped bit in the tag or in the ciphertext makes the check fail.
TEST(CryptoFacadeGcm, Rfc9001ClientInitial) {
    namespace quic = zolt_test::quic;
    bytes packet = from_hex(quic::client_initial_hex);
    ASSERT_EQ(packet.size(), 1200u);
    const quic::opened_initial opened = quic::open_client_initial(packet);
    ASSERT_EQ(opened.result, 0);
    EXPECT_EQ(to_hex({packet.data(), opened.payload_offset}), quic::unprotected_header_hex);
    ASSERT_EQ(opened.payload_length, 1162u);
    bytes frames = from_hex(quic::crypto_frame_hex);
    frames.resize(1162, 0); // PADDING
    EXPECT_EQ(bytes(packet.begin() + static_cast<long>(opened.payload_offset),
                    packet.begin() + static_cast<long>(opened.payload_offset + 1162)),
              frames);

    for (const size_t flipped : {packet.size() - 1, size_t{100}}) {
        bytes forged = from_hex(quic::client_initial_hex);
        forged[flipped] ^= 0x01;
        EXPECT_EQ(quic::open_client_initial(forged).result, auth_failed) << "byte " << flipped;
    }
}

// ---- error texts ------------------------------------------------------------

TEST(CryptoFacadeErrors, TextsAndTruncation) {
    const struct {
        int code;
        const char *text;
    } texts[] = {
        {20720, "MD:Alloc failed"},        {20721, "MD:Not supported"},
        {20722, "MD:Key already set"},     {20723, "MD:Data is too long"},
        {20724, "CIPHER:Wrong key/iv"},    {20725, "GCM:Alloc failed"},
        {20726, "GCM:Not supported"},      {20727, "GCM:No key/siv/auth"},
        {20728, "AES:No key"},             {20729, "Not supported"},
        {-0x6080, "CIPHER:Feature unavailable"}, {-0x6100, "CIPHER:Bad input data"},
        {-0x6180, "CIPHER:Alloc failed"},  {-0x6280, "CIPHER:Full block expected"},
        {-0x6300, "CIPHER:Auth failed"},   {-0x6380, "CIPHER:Invalid context"},
        {-110, "Corruption detected"},     {-32, "AES:Invalid key length"},
        {-33, "AES:Bad input data"},       {-34, "AES:Invalid input length"},
        {-18, "GCM:Auth failed"},          {-20, "GCM:Bad input"},
        {-22, "GCM:Buffer too small"},     {0, "Unknown error code"},
        {12345, "Unknown error code"},     {20730, "Unknown error code"},
    };
    char buffer[64];
    for (const auto &t : texts) {
        EXPECT_EQ(gpg_strerror_r(t.code, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, t.text) << t.code;
    }

    std::memset(buffer, 'x', sizeof buffer);
    gpg_strerror_r(20727, buffer, 8);
    EXPECT_STREQ(buffer, "GCM:No ");
    EXPECT_EQ(buffer[8], 'x') << "wrote past the size";
    gpg_strerror_r(20727, buffer, 1);
    EXPECT_STREQ(buffer, "");
    buffer[0] = 'x';
    gpg_strerror_r(20727, buffer, 0);
    EXPECT_EQ(buffer[0], 'x') << "size 0 writes nothing";
}

} // namespace
