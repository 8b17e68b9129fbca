// TLS code names: the documented cases of every function, and a sweep of all
// 16-bit codes that checks no function writes more than an 8-byte buffer.

#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

using name_fn = std::function<const char *(uint32_t, char *)>;

struct name_case {
    const char *function;
    uint32_t code;
    const char *expected;
};

const std::map<std::string, name_fn> &functions() {
    static const std::map<std::string, name_fn> table{
        {"cipher", [](uint32_t c, char *b) { return quon_tls_cipher_name(c, b); }},
        {"extension",
         [](uint32_t c, char *b) { return quon_tls_extension_name(static_cast<uint16_t>(c), b); }},
        {"curve", [](uint32_t c, char *b) { return quon_tls_curve_name(static_cast<uint16_t>(c), b); }},
        {"signature",
         [](uint32_t c, char *b) {
             return quon_tls_signature_algorithm_name(static_cast<uint16_t>(c), b);
         }},
        {"group", [](uint32_t c, char *b) { return quon_tls_group_name(static_cast<uint16_t>(c), b); }},
        {"key_share",
         [](uint32_t c, char *b) {
             return quon_tls_key_share_group_name(static_cast<uint16_t>(c), b);
         }},
        {"supported_version",
         [](uint32_t c, char *b) { return quon_tls_supported_version_name(c, b); }},
    };
    return table;
}

class TlsName : public testing::TestWithParam<name_case> {};

TEST_P(TlsName, GivesItsText) {
    const name_case &c = GetParam();
    std::array<char, 8> buf{};
    const char *text = functions().at(c.function)(c.code, buf.data());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.expected) << c.function << " 0x" << std::hex << c.code;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsName,
    testing::Values(
        name_case{"cipher", 0x1306, "0X1306"},
        name_case{"cipher", 0xCACA, "TLS_CIPHER_GREASE_RESERVED_C"},
        name_case{"cipher", 0x0A0A, "TLS_CIPHER_GREASE_RESERVED_0"},
        name_case{"cipher", 0x0034, "TLS_DH_ANON_WITH_AES_128_CBC_SHA"},
        name_case{"cipher", 0xC019, "TLS_ECDH_ANON_WITH_AES_256_CBC_SHA"},
        name_case{"cipher", 0x1301, "TLS_AES_128_GCM_SHA256"},
        name_case{"cipher", 0xD005, "TLS_ECDHE_PSK_WITH_AES_128_CCM_SHA256"},
        name_case{"cipher", 0x001C, "0X001C"},
        name_case{"cipher", 0x1A2A, "0X1A2A"},
        name_case{"cipher", 0x12345, "0X12345"},
        name_case{"extension", 0, "server_name"},
        name_case{"extension", 40, "Reserved"},
        name_case{"extension", 46, "Reserved"},
        name_case{"extension", 53, "connection_id (deprecated)"},
        name_case{"extension", 62, "tls_flags"},
        name_case{"extension", 63, "0X003F"},
        name_case{"extension", 0xFD00, "ech_outer_extensions"},
        name_case{"extension", 0xFE0D, "encrypted_client_hello"},
        name_case{"extension", 0xFF01, "renegotiation_info"},
        name_case{"extension", 0xFF00, "PrivateUse"},
        name_case{"extension", 0xFFFF, "PrivateUse"},
        name_case{"extension", 0x3A3A, "(GREASE)"},
        name_case{"extension", 0x1A2A, "0X1A2A"},
        name_case{"curve", 0x0100, "0X0100"},
        name_case{"curve", 1, "sect163k1"},
        name_case{"curve", 42, "x448kyber1024"},
        name_case{"curve", 43, "(Reserved)"},
        name_case{"curve", 63, "(Reserved)"},
        name_case{"curve", 64, "0X0040"},
        name_case{"curve", 0xFF01, "arbitrary_explicit_prime_curves"},
        name_case{"curve", 0xFF02, "arbitrary_explicit_char2_curves"},
        name_case{"curve", 0x5A5A, "(GREASE)"},
        name_case{"curve", 0x1A2A, "0X1A2A"},
        name_case{"signature", 0x0403, "ecdsa_sha256"},
        name_case{"signature", 0x080F, "ecdsa_branchy"},
        name_case{"signature", 0xEE03, "sm2sig_sm3"},
        name_case{"signature", 0xFE42, "(Experimental/Private Use)"},
        name_case{"signature", 0xFAFA, "(GREASE)"},
        name_case{"signature", 0x1A2A, "0X1A2A"},
        name_case{"signature", 0x0810, "0X0810"},
        name_case{"group", 300, "(Reserved)"},
        name_case{"group", 0x0105, "(Reserved)"},
        name_case{"group", 0xFE10, "(Experimental/Private Use)"},
        name_case{"group", 0x11EC, "0X11EC"},
        name_case{"group", 0x0100, "ffdhe2048"},
        name_case{"group", 0x001D, "x25519"},
        name_case{"group", 0xFF02, "arbitrary_explicit_char2_curves"},
        name_case{"group", 0x1A2A, "0X1A2A"},
        name_case{"group", 0x8000 + 300, "0X812C"},
        name_case{"group", 0x2A2A, "(GREASE)"},
        name_case{"key_share", 0x11EC, "X25519MLKEM768"},
        name_case{"key_share", 0x001C, "brainpoolP512r1"},
        name_case{"key_share", 0x1236, "P521ClassicMcEliece6688128"},
        name_case{"key_share", 0x1A2A, "(GREASE)"},
        name_case{"key_share", 0x0001, "0X0001"},
        name_case{"key_share", 300, "(Reserved)"},
        name_case{"supported_version", 0x7F17, "TLS 1.3 (draft-23)"},
        name_case{"supported_version", 0x7F00, "TLS 1.3 (draft-00)"},
        name_case{"supported_version", 0x7F1E, "TLS 1.3 (draft-30)"},
        name_case{"supported_version", 0x7F1F, "0X7F1F"},
        name_case{"supported_version", 0x0001, "QUIC v1"},
        name_case{"supported_version", 0x0304, "TLS 1.3"},
        name_case{"supported_version", 0xFEFC, "DTLS 1.3"},
        name_case{"supported_version", 0x10304, "TLS 1.3"},
        name_case{"supported_version", 0x1A2A, "(GREASE)"}),
    [](const testing::TestParamInfo<name_case> &param_info) {
        char code[16];
        std::snprintf(code, sizeof code, "%X", param_info.param.code);
        return std::string(param_info.param.function) + "_" + code;
    });

TEST(TlsNames, GreaseIsTheExactSixteen) {
    int count = 0;
    for (uint32_t v = 0; v <= 0xFFFF; ++v)
        if (quon_is_grease(static_cast<uint16_t>(v))) {
            ++count;
            EXPECT_EQ(v & 0x0F0F, 0x0A0Au);
            EXPECT_EQ(v >> 12, (v >> 4) & 0x0F);
        }
    EXPECT_EQ(count, 16);
    EXPECT_FALSE(quon_is_grease(0x1A2A));
}

TEST(TlsNames, PostQuantumFlag) {
    EXPECT_EQ(quon_key_share_pqc_flag(0x11EC), 1);
    EXPECT_EQ(quon_key_share_pqc_flag(0x11EB), 1);
    EXPECT_EQ(quon_key_share_pqc_flag(0x11ED), 1);
    EXPECT_EQ(quon_key_share_pqc_flag(0x11EE), 0);
    EXPECT_EQ(quon_key_share_pqc_flag(0x001D), 0);
    EXPECT_EQ(quon_key_share_pqc_flag(0x0022), 0);
    EXPECT_EQ(quon_key_share_pqc_flag(0x0A0A), -1);
    EXPECT_EQ(quon_key_share_pqc_flag(0x0001), -1);
}

struct version_case {
    int len;
    uint16_t version;
    const char *expected; // nullptr: the call returns NULL
    uint8_t unknown;
};

class TlsVersionName : public testing::TestWithParam<version_case> {};

TEST_P(TlsVersionName, FollowsItsBufferRules) {
    const version_case &c = GetParam();
    std::array<char, 32> dst;
    dst.fill('#');
    uint8_t unknown = 7;
    const char *text = quon_tls_version_name(dst.data(), c.len, c.version, &unknown);
    EXPECT_EQ(unknown, c.unknown);
    if (c.expected == nullptr) {
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(dst[0], '#');
        return;
    }
    ASSERT_EQ(text, dst.data());
    EXPECT_STREQ(text, c.expected);
    for (size_t i = static_cast<size_t>(c.len); i < dst.size(); ++i)
        EXPECT_EQ(dst[i], '#') << "written past len at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsVersionName,
    testing::Values(version_case{1, 0x0303, nullptr, 0}, version_case{0, 0x0303, nullptr, 0},
                    version_case{-5, 0x0303, nullptr, 0}, version_case{16, 0x0305, "TLS (0305)", 1},
                    version_case{4, 0x0303, "TLS", 0}, version_case{16, 0x0303, "TLSv1.2", 0},
                    version_case{8, 0x0303, "TLSv1.2", 0}, version_case{7, 0x0303, "TLSv1.", 0},
                    version_case{16, 0x0300, "SSLv3", 0}, version_case{16, 0x0301, "TLSv1", 0},
                    version_case{16, 0x7A7A, "GREASE", 0},
                    version_case{16, 0x7F1C, "TLSv1.3 (draft)", 0},
                    version_case{16, 0x7FFF, "TLSv1.3 (draft)", 0},
                    version_case{16, 0xFB1A, "TLSv1.3 (Fizz)", 0},
                    version_case{16, 0xFEFC, "DTLSv1.3", 0}, version_case{16, 0xFEFD, "DTLSv1.2", 0},
                    version_case{16, 0xFEFF, "DTLSv1.0", 0}, version_case{16, 0x0200, "TLS (0200)", 1},
                    version_case{6, 0x0305, "TLS (", 1}, version_case{2, 0x0304, "T", 0}),
    [](const testing::TestParamInfo<version_case> &param_info) {
        char name[32];
        std::snprintf(name, sizeof name, "len%d_%04X", param_info.param.len < 0 ? 0 : param_info.param.len,
                      param_info.param.version);
        return std::string(param_info.index < 3 && param_info.param.len < 0 ? "negative_" : "") + name;
    });

TEST(TlsNames, VersionNameWithoutUnknownFlag) {
    std::array<char, 16> dst{};
    EXPECT_STREQ(quon_tls_version_name(dst.data(), 16, 0x1234, nullptr), "TLS (1234)");
    EXPECT_EQ(quon_tls_version_name(nullptr, 16, 0x0303, nullptr), nullptr);
}

TEST(TlsNames, BlockNames) {
    const std::array<std::pair<const char *, const char *>, 17> expected{{
        {"Unknown", "0"},
        {"ChangeCipher", "20"},
        {"Alert", "21"},
        {"Handshake:EncHandshakeMsg", "22:0"},
        {"Handshake:ClientHello", "22:1"},
        {"Handshake:ServerHello", "22:2"},
        {"Handshake:NewSessTicket", "22:4"},
        {"Handshake:EncryptedExtn", "22:8"},
        {"Handshake:Certificate", "22:11"},
        {"Handshake:ServerKeyExch", "22:12"},
        {"Handshake:CertRequest", "22:13"},
        {"Handshake:ServerHelloDone", "22:14"},
        {"Handshake:CertVerify", "22:15"},
        {"Handshake:ClientKeyExch", "22:16"},
        {"Handshake:Finished", "22:20"},
        {"AppData", "23"},
        {"Heartbeat", "24"},
    }};
    for (uint32_t code = 0; code < expected.size(); ++code) {
        EXPECT_STREQ(quon_tls_block_name(code, 0), expected[code].first);
        EXPECT_STREQ(quon_tls_block_name(code, 1), expected[code].second);
    }
    EXPECT_STREQ(quon_tls_block_name(17, 1), "0");
    EXPECT_STREQ(quon_tls_block_name(17, 0), "Unknown");
    EXPECT_STREQ(quon_tls_block_name(0xFFFFFFFF, 9), "0");
}

// Every code through every function: an unknown code's text stays within the
// 8-byte buffer (7 characters and the terminator) and nothing is written past
// it. The buffer sits inside a larger guarded array so an overrun shows.
TEST(TlsNames, NoFunctionWritesPastItsBuffer) {
    for (const auto &[name, fn] : functions()) {
        for (uint32_t code = 0; code <= 0x1FFFF; ++code) {
            if (name != "cipher" && name != "supported_version" && code > 0xFFFF)
                break;
            std::array<char, 24> guard;
            guard.fill('#');
            char *buf = guard.data() + 8;
            const char *text = fn(code, buf);
            ASSERT_NE(text, nullptr) << name << " " << code;
            if (text == buf) {
                ASSERT_LE(std::strlen(buf), 7u) << name << " " << code;
                ASSERT_EQ(buf[0], '0') << name << " " << code;
            }
            for (size_t i = 0; i < 8; ++i)
                ASSERT_EQ(guard[i], '#') << name << " wrote before its buffer for " << code;
            for (size_t i = 16; i < guard.size(); ++i)
                ASSERT_EQ(guard[i], '#') << name << " wrote past its buffer for " << code;
        }
    }
}

} // namespace
