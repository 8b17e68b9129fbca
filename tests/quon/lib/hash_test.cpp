#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes text_bytes(const std::string &text) { return bytes(text.begin(), text.end()); }

struct murmur_case {
    bytes input;
    uint32_t seed;
    uint32_t expected;
};

// Published MurmurHash3 x86-32 vectors, plus tails with the high bit set,
// which must be read as unsigned bytes.
TEST(Murmur3, PublishedVectors) {
    const std::vector<murmur_case> cases = {
        {{}, 0, 0},
        {{}, 1, 0x514E28B7},
        {{}, 0xffffffff, 0x81F16F39},
        {{0xff, 0xff, 0xff, 0xff}, 0, 0x76293B50},
        {{0x21, 0x43, 0x65, 0x87}, 0, 0xF55B516B},
        {{0x21, 0x43, 0x65, 0x87}, 0x5082EDEE, 0x2362F9DE},
        {{0x21, 0x43, 0x65}, 0, 0x7E4A8634},
        {{0x21, 0x43}, 0, 0xA0F7B07A},
        {{0x21}, 0, 0x72661CF4},
        {{0, 0, 0, 0}, 0, 0x2362F9DE},
        {{0, 0, 0}, 0, 0x85F0B427},
        {{0, 0}, 0, 0x30F4C306},
        {{0}, 0, 0x514E28B7},
        {text_bytes("Hello, world!"), 0x9747b28c, 0x24884CBA},
        {text_bytes("The quick brown fox jumps over the lazy dog"), 0x9747b28c, 0x2FA826CD},
        {text_bytes("aaaa"), 0x9747b28c, 0x5A97808A},
        {text_bytes("abc"), 0x9747b28c, 0xC84A62DD},
        {text_bytes("ab"), 0x9747b28c, 0x74875592},
        {text_bytes("a"), 0x9747b28c, 0x7FA09EA6},
        {{0xff, 0xff, 0xff}, 0, 0xBF12A026},
        {{0x80}, 0, 0x0FEB9E1D},
    };
    for (const auto &c : cases) {
        const auto length = static_cast<int32_t>(c.input.size());
        EXPECT_EQ(quon_murmur3_32(c.input.data(), length, c.seed), c.expected)
            << "length " << c.input.size() << " seed " << c.seed;
        EXPECT_EQ(quon_murmur3_seeded(c.input.data(), length, c.seed), c.expected);
    }
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(quon_murmur3_default(fox.data(), static_cast<int32_t>(fox.size())),
              quon_murmur3_32(fox.data(), static_cast<int32_t>(fox.size()), 0x87654321));
}

TEST(Murmur3, NullOrNegativeLengthHashesAsEmpty) {
    const char data[] = "abcd";
    EXPECT_EQ(quon_murmur3_32(nullptr, 4, 1), 0x514E28B7u);
    EXPECT_EQ(quon_murmur3_32(data, -1, 1), 0x514E28B7u);
    EXPECT_EQ(quon_murmur3_32(data, INT32_MIN, 1), 0x514E28B7u);
}

TEST(Djb2, DefinitionAndUnsignedBytes) {
    EXPECT_EQ(quon_djb2_hash("", 0), 5381u);
    EXPECT_EQ(quon_djb2_hash(nullptr, 10), 5381u);
    EXPECT_EQ(quon_djb2_hash("a", 1), 5381u * 33 + 'a');
    const uint8_t high = 0xff;
    EXPECT_EQ(quon_djb2_hash(&high, 1), 5381u * 33 + 255);
    // Wraps modulo 2^32: "hello" is a well-known value.
    EXPECT_EQ(quon_djb2_hash("hello", 5), 0x0F923099u);
}

TEST(Mult31, SignedBytesAndLengthXor) {
    EXPECT_EQ(quon_mult31_hash("", 0), 177u);
    const uint8_t letter_a = 0x41;
    EXPECT_EQ(quon_mult31_hash(&letter_a, 1), (177u * 31 + 65) ^ 1u);
    const uint8_t minus_one = 0xff;
    EXPECT_EQ(quon_mult31_hash(&minus_one, 1), (177u * 31 - 1) ^ 1u);
    const uint8_t ipv6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(quon_mult31_hash(ipv6, 16), 0x68C26D17B4F30D8EULL);
    uint8_t high[16];
    for (int i = 0; i < 16; i++)
        high[i] = static_cast<uint8_t>(0xf0 + i);
    EXPECT_EQ(quon_mult31_hash(high, 16), 0x044400BEB268DEA9ULL);
}

struct oaat_case {
    const char *text;
    uint32_t expected;
};

TEST(OneAtATime, KnownValuesAndVariantsAgree) {
    const oaat_case cases[] = {
        {"", 0},
        {"a", 0xCA2E9442},
        {"The quick brown fox jumps over the lazy dog", 0x519E91F5},
        {"abc", 0xED131F5B},
        // Characters above 0x7f are sign-extended before they are added.
        {"\xe9t\xe9", 0x8C711B75},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(quon_oaat_hash_string(c.text), c.expected) << c.text;
        EXPECT_EQ(quon_oaat_hash(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.expected);
    }
    EXPECT_EQ(quon_oaat_hash_reversed("cba"), 0xED131F5Bu);
    EXPECT_EQ(quon_oaat_hash_reversed("abc"), 0x85AFAE58u);
    EXPECT_EQ(quon_oaat_hash_reversed("a"), quon_oaat_hash_string("a"));
    EXPECT_EQ(quon_oaat_hash_reversed(""), 0u);
    EXPECT_EQ(quon_oaat_hash_string(nullptr), 0u);
    EXPECT_EQ(quon_oaat_hash_reversed(nullptr), 0u);
    EXPECT_EQ(quon_oaat_hash(nullptr, 3), 0u);
}

TEST(Mix128, KnownValues) {
    EXPECT_EQ(quon_mix128_to32(0, 0), 0xF9412A13u);
    EXPECT_EQ(quon_mix128_to32(1, 2), 0x275950A1u);
    EXPECT_EQ(quon_mix128_to32(UINT64_MAX, 0x0123456789ABCDEFULL), 0x190FCEAEu);
}

// djb2 over the name (cut at ':') followed by as many address bytes as fit
// in 128 bytes, at most 16; names of 128 characters or more hash the 127
// stored characters and the NUL only.
uint32_t expected_seen_key(const std::string &name, const uint8_t *address) {
    std::string cut = name.substr(0, 127);
    const size_t colon = cut.find(':');
    size_t len = name.size();
    if (colon != std::string::npos) {
        cut.resize(colon);
        len = colon;
    }
    if (len >= 128) {
        bytes whole(cut.begin(), cut.end());
        whole.push_back(0);
        return quon_djb2_hash(whole.data(), 128);
    }
    bytes key(cut.begin(), cut.end());
    const size_t extra = std::min<size_t>(16, 128 - len);
    key.insert(key.end(), address, address + extra);
    return quon_djb2_hash(key.data(), static_cast<uint32_t>(key.size()));
}

TEST(DnsSeenKey, NameAndAddressBytes) {
    uint8_t address[16];
    for (int i = 0; i < 16; i++)
        address[i] = static_cast<uint8_t>(i + 1);
    struct row {
        std::string name;
        uint32_t expected;
    } rows[] = {
        {"example.com", 0xB8855946},
        {std::string(120, 'a'), 0x4B7A59A1},      // 8 address bytes fit
        {std::string(127, 'c'), 0x18A67E23},      // one address byte fits
        {std::string(130, 'b'), 0xB7DC85A3},      // no address at all
        {"host.example:8080", 0xF2668DE5},        // cut at the ':', all 16 bytes
        {"", 0x3F87048D},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(quon_dns_seen_key(address, r.name.c_str()), r.expected) << r.name.size();
        EXPECT_EQ(quon_dns_seen_key(address, r.name.c_str()), expected_seen_key(r.name, address));
    }
    // The address matters below 128 characters and not at or above.
    uint8_t other[16] = {};
    EXPECT_NE(quon_dns_seen_key(other, "example.com"), quon_dns_seen_key(address, "example.com"));
    const std::string long_name(200, 'x');
    EXPECT_EQ(quon_dns_seen_key(other, long_name.c_str()), quon_dns_seen_key(address, long_name.c_str()));
    // A ':' beyond the stored 127 characters does not cut.
    const std::string late_colon = std::string(140, 'y') + ":80";
    EXPECT_EQ(quon_dns_seen_key(address, late_colon.c_str()), expected_seen_key(late_colon, address));
    EXPECT_EQ(quon_dns_seen_key(nullptr, "example.com"), quon_dns_seen_key(other, "example.com"));
    EXPECT_EQ(quon_dns_seen_key(address, nullptr), quon_dns_seen_key(address, ""));
}

TEST(ByteOrder64, ReversesBytes) {
    const uint64_t value = 0x0102030405060708ULL;
    EXPECT_EQ(quon_hton64(value), 0x0807060504030201ULL);
    EXPECT_EQ(quon_ntoh64(quon_hton64(value)), value);
    uint64_t wire = quon_hton64(value);
    uint8_t bytes_on_wire[8];
    std::memcpy(bytes_on_wire, &wire, 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(bytes_on_wire[i], i + 1);
}

} // namespace
