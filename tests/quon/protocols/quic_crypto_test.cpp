// QUIC Initial decryption and the CRYPTO gathering behind it: the published
// key and mask vectors of versions 1 and 2, the published client Initials
// through packet processing, broken Initials, the gathering of CRYPTO
// frames in and out of order with the buffer's bounds, and gQUIC's CHLO.
// Initials that an independent builder wraps around a real client's hello
// are played by quic_initial_test.py.

#include "flow_harness.h"
#include "quon/protocols/quic.h"
#include "support/quic_initial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zolt_test::Bytes;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;
using zolt_test::from_hex;
using zolt_test::to_hex;

const FlowEndpoints quic_443{17, "192.0.2.1", "192.0.2.2", 40000, 443};

// The version 2 client Initial of RFC 9369 appendix A.2: the plaintext of
// the version 1 example (one CRYPTO frame, padding) under version 2's keys,
// packet number 2.
constexpr std::string_view v2_client_initial_hex =
    "d76b3343cf088394c8f03e5157080000449ea0c95e82ffe67b6abcdb4298b485dd04de806071bf03dceebfa1"
    "62e75d6c96058bdbfb127cdfcbf903388e99ad049f9a3dd4425ae4d0992cfff18ecf0fdb5a842d09747052f1"
    "7ac2053d21f57c5d250f2c4f0e0202b70785b7946e992e58a59ac52dea6774d4f03b55545243cf1a12834e3f"
    "249a78d395e0d18f4d766004f1a2674802a747eaa901c3f10cda5500cb9122faa9f1df66c392079a1b40f0de"
    "1c6054196a11cbea40afb6ef5253cd6818f6625efce3b6def6ba7e4b37a40f7732e093daa7d52190935b8da5"
    "8976ff3312ae50b187c1433c0f028edcc4c2838b6a9bfc226ca4b4530e7a4ccee1bfa2a3d396ae5a3fb51238"
    "4b2fdd851f784a65e03f2c4fbe11a53c7777c023462239dd6f7521a3f6c7d5dd3ec9b3f233773d4b46d23cc3"
    "75eb198c63301c21801f6520bcfb7966fc49b393f0061d974a2706df8c4a9449f11d7f3d2dcbb90c6b877045"
    "636e7c0c0fe4eb0f697545460c806910d2c355f1d253bc9d2452aaa549e27a1fac7cf4ed77f322e8fa894b6a"
    "83810a34b361901751a6f5eb65a0326e07de7c1216ccce2d0193f958bb3850a833f7ae432b65bc5a53975c15"
    "5aa4bcb4f7b2c4e54df16efaf6ddea94e2c50b4cd1dfe06017e0e9d02900cffe1935e0491d77ffb4fdf85290"
    "fdd893d577b1131a610ef6a5c32b2ee0293617a37cbb08b847741c3b8017c25ca9052ca1079d8b78aebd4787"
    "6d330a30f6a8c6d61dd1ab5589329de714d19d61370f8149748c72f132f0fc99f34d766c6938597040d8f9e2"
    "bb522ff99c63a344d6a2ae8aa8e51b7b90a4a806105fcbca31506c446151adfeceb51b91abfe43960977c874"
    "71cf9ad4074d30e10d6a7f03c63bd5d4317f68ff325ba3bd80bf4dc8b52a0ba031758022eb025cdd770b44d6"
    "d6cf0670f4e990b22347a7db848265e3e5eb72dfe8299ad7481a408322cac55786e52f633b2fb6b614eaed18"
    "d703dd84045a274ae8bfa73379661388d6991fe39b0d93debb41700b41f90a15c4d526250235ddcd6776fc77"
    "bc97e7a417ebcb31600d01e57f32162a8560cacc7e27a096d37a1a86952ec71bd89a3e9a30a2a26162984d77"
    "40f81193e8238e61f6b5b984d4d3dfa033c1bb7e4f0037febf406d91c0dccf32acf423cfa1e7071010d3f270"
    "121b493ce85054ef58bada42310138fe081adb04e2bd901f2f13458b3d6758158197107c14ebb193230cd115"
    "7380aa79cae1374a7c1e5bbcb80ee23e06ebfde206bfb0fcbc0edc4ebec309661bdd908d532eb0c6adc38b7c"
    "a7331dce8dfce39ab71e7c32d318d136b6100671a1ae6a6600e3899f31f0eed19e3417d134b90c9058f8632c"
    "798d4490da4987307cba922d61c39805d072b589bd52fdf1e86215c2d54e6670e07383a27bbffb5addf47d66"
    "aa85a0c6f9f32e59d85a44dd5d3b22dc2be80919b490437ae4f36a0ae55edf1d0b5cb4e9a3ecabee93dfc6e3"
    "8d209d0fa6536d27a5d6fbb17641cde27525d61093f1b28072d111b2b4ae5f89d5974ee12e5cf7d5da4d6a31"
    "123041f33e61407e76cffcdcfd7e19ba58cf4b536f4c4938ae79324dc402894b44faf8afbab35282ab659d13"
    "c93f70412e85cb199a37ddec600545473cfb5a05e08d0b209973b2172b4d21fb69745a262ccde96ba18b2faa"
    "745b6fe189cf772a9f84cbfc";

std::string bytes_of(std::string_view hex) {
    const std::vector<uint8_t> bytes = from_hex(hex);
    return std::string(bytes.begin(), bytes.end());
}

std::string varint(uint64_t value) {
    std::string out;
    if (value < 0x40) {
        out += static_cast<char>(value);
    } else if (value < 0x4000) {
        out += static_cast<char>(0x40 | value >> 8);
        out += static_cast<char>(value & 0xff);
    } else {
        out += static_cast<char>(0xc0 | (value >> 56));
        for (int shift = 48; shift >= 0; shift -= 8)
            out += static_cast<char>((value >> shift) & 0xff);
    }
    return out;
}

std::string crypto_frame(uint64_t offset, std::string_view data) {
    return "\x06" + varint(offset) + varint(data.size()) + std::string(data);
}

// A handshake message of `size` bytes: type 1, its 24-bit length, and bytes
// that count up.
std::string handshake_message(size_t size) {
    std::string message(size, '\0');
    message[0] = 1;
    const size_t body = size - 4;
    message[1] = static_cast<char>(body >> 16);
    message[2] = static_cast<char>(body >> 8);
    message[3] = static_cast<char>(body);
    for (size_t i = 4; i < size; i++)
        message[i] = static_cast<char>(i * 7);
    return message;
}

// ---- keys and header protection ---------------------------------------------

TEST(QuicInitialKeys, PublishedVectors) {
    struct Case {
        uint32_t version;
        const char *key;
        const char *iv;
        const char *hp;
    };
    // RFC 9001 appendix A.1 and RFC 9369 appendix A.1.
    const Case cases[] = {
        {quon_quic_version_1, "1f369613dd76d5467730efcbe3b1a22d", "fa044b2f42a3fd3b46fb255c",
         "9f50449e04a0e810283a1e9933adedd2"},
        {quon_quic_version_2, "8b1a0bc121284290a29e0971b5cd045d", "91f73e2351d8fa91660e909f",
         "45b95e15235d6f45a6b19cbcb0294ba9"},
    };
    const std::vector<uint8_t> dcid = from_hex("8394c8f03e515708");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        quon_quic_initial_keys keys{};
        ASSERT_TRUE(quon::derive_quic_client_keys(c.version, dcid.data(), dcid.size(), &keys));
        EXPECT_EQ(to_hex(keys.key), c.key);
        EXPECT_EQ(to_hex(keys.iv), c.iv);
        EXPECT_EQ(to_hex(keys.hp), c.hp);
    }
    quon_quic_initial_keys keys{};
    ASSERT_TRUE(quon::derive_quic_client_keys(quon_quic_version_1, dcid.data(), dcid.size(), &keys));
    const std::vector<uint8_t> sample = from_hex("d1b1c98dd7689fb8ec11d242b123dc9b");
    uint8_t mask[16];
    ASSERT_TRUE(quon::quic_header_protection_mask(keys.hp, sample.data(), mask));
    EXPECT_EQ(to_hex(std::span<const uint8_t>(mask, 5)), "437b9aec36");
}

TEST(QuicInitialKeys, SaltAndLabelsByVersion) {
    struct Case {
        uint32_t version;
        const char *salt;
        bool v2_labels;
    };
    const char *v1 = "38762cf7f55934b34d179ae6a4c80cadccbb7f0a";
    const char *v2 = "0dede3def700a6db819381be6e269dcbf9bd2ed9";
    const char *d29 = "afbfec289993d24c9e9786f19c6111e04390a899";
    const char *d23 = "c3eef712c72ebb5a11a7d2432bb46365bef9f502";
    const char *d22 = "7fbcdb0e7c66bbe9193a96cd21519ebd7a02644a";
    const Case cases[] = {
        {quon_quic_version_1, v1, false},  {0xFF000022, v1, false}, // draft 34
        {0xFF000021, v1, false},           {quon_quic_version_2, v2, true},
        {0xFF000023, v2, true},            {0x12345678, v2, true},
        {0xFF00001D, d29, false},          {0xFF000020, d29, false},
        {0xFF000017, d23, false},          {0xFF00001C, d23, false},
        {quon_quic_mvfst_27, d23, false},  {quon_quic_mvfst_experimental, d23, false},
        {0xFF000016, d22, false},          {quon_quic_mvfst_22, d22, false},
        {quon_gquic_q050, "504574efd066fe2f9d945cfcdbd3a7f0d3b56b45", false},
        {quon_gquic_t050, "7ff579e5acd072915580304c43a2367c60488310", false},
        {quon_gquic_t051, "7a4edef4e7ccee5fa4506c19124fc8ccda6e033d", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        EXPECT_EQ(to_hex(std::span<const uint8_t>(quon::quic_initial_salt(c.version), 20)), c.salt);
        EXPECT_EQ(quon::quic_uses_v2_labels(c.version), c.v2_labels);
    }
}

// ---- whole Initials through packet processing ---------------------------------

// The published client Initials of versions 1 and 2 carry the same
// ClientHello: SNI example.com, ALPN "alpn".
TEST(QuicInitialDecryption, PublishedInitials) {
    struct Case {
        std::string_view hex;
        uint32_t version;
    };
    const Case cases[] = {
        {zolt_test::quic::client_initial_hex, quon_quic_version_1},
        {v2_client_initial_hex, quon_quic_version_2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        FlowHarness harness(quic_443);
        harness.send(Side::client, bytes_of(c.hex));
        const quon_flow *flow = harness.flow();
        EXPECT_EQ(flow->app_protocol, QUON_PROTO_QUIC);
        EXPECT_FALSE(harness.excluded(QUON_PROTO_QUIC));
        ASSERT_NE(flow->host_name, nullptr);
        EXPECT_STREQ(flow->host_name, "example.com");
        ASSERT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_TLS);
        const quon_tls_metadata &tls = *flow->protocol_data.tls;
        EXPECT_EQ(tls.quic_version, c.version);
        EXPECT_EQ(tls.version, 0x0304);
        EXPECT_TRUE(tls.hello_flags & quon_tls_client_hello_seen);
        ASSERT_NE(tls.advertised_alpns, nullptr);
        EXPECT_STREQ(tls.advertised_alpns, "alpn");
        EXPECT_EQ(std::string(tls.ja4).substr(0, 4), "q13d");
        EXPECT_EQ(to_hex(std::span<const uint8_t>(flow->l4.udp.quic_initial_dcid,
                                                  flow->l4.udp.quic_initial_dcid_length)),
                  "8394c8f03e515708");
        // Complete in one frame: nothing was buffered.
        EXPECT_EQ(flow->l4.udp.quic_crypto_buffer, nullptr);
        EXPECT_EQ(flow->extra_dissection, nullptr);
        const std::string json = harness.classification_json();
        EXPECT_NE(json.find("\"quic\": {\"quic_version\":\"V-"), std::string::npos) << json;
        EXPECT_NE(json.find("\"tls\": {"), std::string::npos) << json;
    }
}

// Initials that must not open: the flow is QUIC by its header and the
// dissector gives up on it.
TEST(QuicInitialDecryption, BrokenInitialsFail) {
    const std::string good = bytes_of(zolt_test::quic::client_initial_hex);
    // The Length field (2 bytes at 16) and the tag at the end.
    auto with_length = [&](uint16_t length) {
        std::string packet = good;
        packet[16] = static_cast<char>(0x40 | length >> 8);
        packet[17] = static_cast<char>(length & 0xff);
        return packet;
    };
    std::string bad_tag = good;
    bad_tag[good.size() - 1] ^= 1;
    std::string bad_header = good;
    bad_header[10] ^= 1; // inside the destination id: other keys
    std::string empty_dcid = good;
    empty_dcid[5] = 0;
    empty_dcid[6] = 0; // and no source id
    struct Case {
        const char *name;
        std::string packet;
    };
    const Case cases[] = {
        {"tag of 15 bytes", with_length(4 + 15)},
        {"nothing to decrypt", with_length(4 + 16)},
        {"Length past the packet", with_length(1200)},
        {"changed tag", bad_tag},
        {"changed connection id", bad_header},
        {"empty connection id", empty_dcid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlowHarness harness(quic_443);
        harness.send(Side::client, c.packet);
        EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_QUIC);
        EXPECT_TRUE(harness.excluded(QUON_PROTO_QUIC));
        EXPECT_EQ(harness.flow()->host_name, nullptr);
    }
}

// Later Initials are keyed with the first Initial's destination id: an
// Initial under a new id (as after a Retry) does not open.
TEST(QuicInitialDecryption, LaterInitialsUseTheFirstId) {
    for (const char *stored : {"8394c8f03e515708", "b1b2b3b4b5b6b7b8"}) {
        SCOPED_TRACE(stored);
        FlowHarness harness(quic_443);
        quon_udp_state &udp = harness.flow()->l4.udp;
        const std::vector<uint8_t> id = from_hex(stored);
        std::memcpy(udp.quic_initial_dcid, id.data(), id.size());
        udp.quic_initial_dcid_length = static_cast<uint8_t>(id.size());
        harness.send(Side::client, bytes_of(zolt_test::quic::client_initial_hex));
        const bool same = std::string_view(stored) == "8394c8f03e515708";
        EXPECT_EQ(harness.flow()->host_name != nullptr, same);
        EXPECT_EQ(harness.excluded(QUON_PROTO_QUIC), !same);
    }
}

// ---- CRYPTO gathering -----------------------------------------------------------

// A UDP flow that a version's Initial named.
struct GatherFlow {
    explicit GatherFlow(uint32_t version) : harness(quic_443) {
        quon_flow *flow = harness.flow();
        flow->l4_protocol = 17;
        quon_claim_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS);
        flow->protocol_data.tls->quic_version = version;
    }
    const uint8_t *collect(const std::string &frames, size_t *length) {
        return quon_collect_quic_crypto_data(harness.flow(),
                                             reinterpret_cast<const uint8_t *>(frames.data()),
                                             frames.size(), length);
    }
    int pending() { return quon_quic_crypto_pending(harness.flow()); }
    FlowHarness harness;
};

TEST(QuicCryptoGathering, TwoHalvesInEitherOrder) {
    const std::string hello = handshake_message(1700);
    const std::string first = crypto_frame(0, hello.substr(0, 1100));
    const std::string second = std::string(3, '\0') + crypto_frame(1100, hello.substr(1100)) +
                               std::string(40, '\0');
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        GatherFlow gather(quon_quic_version_1);
        EXPECT_EQ(gather.pending(), 0);
        size_t length = 99;
        EXPECT_EQ(gather.collect(reversed ? second : first, &length), nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(gather.pending(), 1);
        const uint8_t *out = gather.collect(reversed ? first : second, &length);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out, gather.harness.flow()->l4.udp.quic_crypto_buffer);
        ASSERT_EQ(length, 1700u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), length), hello);
        EXPECT_EQ(gather.pending(), 0);
    }
}

TEST(QuicCryptoGathering, WholeHelloInOneFrameIsNotBuffered) {
    const std::string hello = handshake_message(300);
    const std::string frames = std::string("\x00\x01\x00", 3) + crypto_frame(0, hello);
    GatherFlow gather(quon_quic_version_1);
    size_t length = 0;
    const uint8_t *out = gather.collect(frames, &length);
    EXPECT_EQ(out, reinterpret_cast<const uint8_t *>(frames.data()) + frames.size() - 300);
    EXPECT_EQ(length, 300u);
    EXPECT_EQ(gather.harness.flow()->l4.udp.quic_crypto_buffer, nullptr);
    EXPECT_EQ(gather.pending(), 0);
}

// Frames that store nothing: beyond the buffer, unknown types, lengths past
// the frames.
TEST(QuicCryptoGathering, OnlyBytesInsideTheBufferAreKept) {
    struct Case {
        const char *name;
        std::string frames;
        bool buffered;
    };
    const std::string part = handshake_message(200).substr(0, 100);
    const Case cases[] = {
        {"up to the buffer's end", crypto_frame(3996, part), true},
        {"one byte past the end", crypto_frame(3997, part), false},
        {"offset at the end", crypto_frame(4096, "x"), false},
        {"offset that would wrap", crypto_frame(0x3fffffffffffffffull, part), false},
        {"unknown frame first", "\x02" + crypto_frame(0, part), false},
        {"length past the frames", crypto_frame(0, part).substr(0, 50), false},
        {"empty data", crypto_frame(10, ""), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GatherFlow gather(quon_quic_version_1);
        size_t length = 0;
        EXPECT_EQ(gather.collect(c.frames, &length), nullptr);
        EXPECT_EQ(gather.harness.flow()->l4.udp.quic_crypto_buffer != nullptr, c.buffered);
        EXPECT_EQ(gather.pending(), c.buffered ? 1 : 0);
    }
}

TEST(QuicCryptoGathering, HelloOverTheBufferNeverCompletes) {
    const std::string hello = handshake_message(5000);
    GatherFlow gather(quon_quic_version_1);
    for (size_t offset = 0; offset < hello.size(); offset += 1000) {
        size_t length = 0;
        EXPECT_EQ(gather.collect(crypto_frame(offset, hello.substr(offset, 1000)), &length),
                  nullptr);
    }
    EXPECT_EQ(gather.pending(), 1);
    EXPECT_EQ(gather.harness.flow()->l4.udp.quic_crypto_end, 4000u);
}

// ---- gQUIC ---------------------------------------------------------------------

// A CHLO with the tags given (4-byte names), values in order.
std::string chlo(const std::vector<std::pair<std::string, std::string>> &tags) {
    std::string entries;
    std::string values;
    for (const auto &[tag, value] : tags) {
        values += value;
        const uint32_t end = static_cast<uint32_t>(values.size());
        entries += tag;
        for (int i = 0; i < 4; i++)
            entries += static_cast<char>(end >> (8 * i));
    }
    std::string message = "CHLO";
    message += static_cast<char>(tags.size());
    message += std::string(3, '\0');
    return message + entries + values;
}

const std::string sni_tag("SNI\0", 4);
const std::string pad_tag("PAD\0", 4);

// Clear gQUIC packets: public flags 0x09, connection id, version, packet
// number, the 12-byte hash, then the stream-1 frame.
std::string gquic_packet(const char (&version)[5], std::string_view frame) {
    std::string packet = "\x09\x01\x02\x03\x04\x05\x06\x07\x08";
    packet += std::string(version, 4);
    packet += '\x01';
    packet += std::string(12, '\0');
    if (std::string_view(version) <= "Q033")
        packet += '\0'; // a 2-byte packet number
    packet += frame;
    packet.resize(1200, '\0');
    return packet;
}

std::string stream_frame(uint8_t type, bool little_endian, const std::string &data) {
    std::string frame{static_cast<char>(type), '\x01'};
    if (type == 0xa4)
        frame += std::string(2, '\0'); // offset 0
    const auto size = static_cast<uint16_t>(data.size());
    frame += static_cast<char>(little_endian ? size & 0xff : size >> 8);
    frame += static_cast<char>(little_endian ? size >> 8 : size & 0xff);
    return frame + data;
}

TEST(GquicChlo, StreamOneFramesOfTheClearVersions) {
    const std::string message =
        chlo({{pad_tag, std::string(20, '-')}, {sni_tag, "www.Example.org"}, {"ICSL", "abcd"}});
    struct Case {
        const char *name;
        std::string packet;
    };
    const Case cases[] = {
        {"Q043, 0xA0", gquic_packet("Q043", stream_frame(0xa0, false, message))},
        {"Q043, 0xA4 with offset", gquic_packet("Q043", stream_frame(0xa4, false, message))},
        {"Q039 after an ACK", gquic_packet("Q039", std::string("\x40\1\2\3\4\5", 6) +
                                                       stream_frame(0xa0, false, message))},
        {"Q035 little-endian", gquic_packet("Q035", stream_frame(0xa0, true, message))},
        {"Q030 little-endian", gquic_packet("Q030", stream_frame(0xa0, true, message))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlowHarness harness(quic_443);
        harness.send(Side::client, c.packet);
        const quon_flow *flow = harness.flow();
        EXPECT_EQ(flow->app_protocol, QUON_PROTO_QUIC);
        ASSERT_NE(flow->host_name, nullptr);
        EXPECT_STREQ(flow->host_name, "www.example.org");
        EXPECT_TRUE(flow->protocol_data.tls->hello_flags & quon_tls_client_hello_seen);
        EXPECT_FALSE(zolt_test::has_risk(flow, QUON_TLS_MISSING_SNI));
    }
}

TEST(GquicChlo, TagWalk) {
    struct Case {
        const char *name;
        std::string message;
        const char *host; // nullptr: none, with the missing-SNI risk
        bool invalid;
    };
    const std::string sni = "gquic.example";
    std::string decreasing = chlo({{pad_tag, "abcdef"}, {sni_tag, sni}});
    decreasing[12] = 2; // PAD ends at 2, SNI's end ...
    decreasing[8 + 8 + 4] = 1; // ... at 1: the walk stops there
    std::string past_end = chlo({{sni_tag, sni}});
    past_end[12] = 100;
    const Case cases[] = {
        {"SNI", chlo({{pad_tag, "xx"}, {sni_tag, sni}}), "gquic.example", false},
        {"no SNI", chlo({{pad_tag, "xx"}, {"ICSL", "abcd"}}), nullptr, false},
        {"SNI after ICSL", chlo({{"ICSL", "abcd"}, {sni_tag, sni}}), "gquic.example", false},
        {"invalid characters", chlo({{sni_tag, "bad\x01host"}}), "bad?host", true},
        {"end offsets going back", decreasing, nullptr, false},
        {"value past the end", past_end, nullptr, false},
        {"no entries", chlo({}), nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlowHarness harness(quic_443);
        harness.send(Side::client, "x");
        quon_flow *flow = harness.flow();
        quon_parse_gquic_chlo(harness.module(), flow,
                              reinterpret_cast<const uint8_t *>(c.message.data()),
                              c.message.size());
        if (c.host) {
            ASSERT_NE(flow->host_name, nullptr);
            EXPECT_STREQ(flow->host_name, c.host);
        } else {
            EXPECT_EQ(flow->host_name, nullptr);
        }
        EXPECT_EQ(zolt_test::has_risk(flow, QUON_TLS_MISSING_SNI), c.host == nullptr);
        if (!c.host) {
            EXPECT_EQ(zolt_test::risk_note(flow, QUON_TLS_MISSING_SNI),
                      "SNI should be present all time: attack ?");
        }
        EXPECT_EQ(zolt_test::has_risk(flow, QUON_INVALID_CHARACTERS), c.invalid);
        if (c.invalid) {
            EXPECT_EQ(zolt_test::risk_note(flow, QUON_INVALID_CHARACTERS), "Invalid host bad?host");
            EXPECT_EQ(zolt_test::risk_note(flow, QUON_POSSIBLE_EXPLOIT),
                      "Suspicious hostname: attack ?");
        }
    }
}

} // namespace
