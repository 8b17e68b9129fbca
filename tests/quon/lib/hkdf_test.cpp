// HKDF and the TLS 1.3 label expansion: the published values of
// hkdf_vectors.tsv (RFC 5869, RFC 8448, RFC 9001, RFC 9369), the limits of
// each operation and their return conventions.

#include "quon/lib/crypto_facade.h"
#include "support/paths.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using zolt_test::from_hex;
using zolt_test::to_hex;

struct vector_row {
    std::string name, operation, key, input;
    size_t length = 0;
    std::string expected;
};

std::vector<vector_row> read_vectors() {
    std::ifstream file(zolt_test::source_dir() + "/quon/lib/hkdf_vectors.tsv");
    std::vector<vector_row> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, '\t');)
            fields.push_back(field == "-" ? "" : field);
        if (fields.size() != 6) {
            ADD_FAILURE() << "bad line: " << line;
            continue;
        }
        rows.push_back({fields[0], fields[1], fields[2], fields[3], std::stoul(fields[4]),
                        fields[5]});
    }
    return rows;
}

TEST(Hkdf, PublishedValues) {
    const auto rows = read_vectors();
    ASSERT_GE(rows.size(), 30u);
    for (const auto &row : rows) {
        const bytes key = from_hex(row.key);
        bytes out(row.length);
        if (row.operation == "extract") {
            const bytes input = from_hex(row.input);
            ASSERT_EQ(row.length, 32u) << row.name;
            EXPECT_EQ(quon_hkdf_extract(GCRY_MD_SHA256, key.data(), key.size(), input.data(),
                                        input.size(), out.data()),
                      0)
                << row.name;
        } else if (row.operation == "expand") {
            const bytes info = from_hex(row.input);
            EXPECT_EQ(quon_hkdf_expand(GCRY_MD_SHA256, key.data(), key.size(), info.data(),
                                       info.size(), out.data(), out.size()),
                      0)
                << row.name;
        } else {
            EXPECT_EQ(quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, key.data(), key.size(),
                                                   row.input.c_str(), out.data(), out.size()),
                      1)
                << row.name;
        }
        EXPECT_EQ(to_hex(out), row.expected) << row.name;
    }
}

const bytes prk = from_hex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");

int expand_code(int algorithm, size_t info_length, size_t output_length) {
    const bytes info(info_length, 0xf0);
    bytes out(output_length + 1);
    return quon_hkdf_expand(algorithm, prk.data(), prk.size(), info.data(), info.size(),
                            out.data(), output_length);
}

int label_result(size_t label_length, size_t output_length = 16) {
    const std::string label(label_length, 'k');
    bytes out(output_length + 1);
    return quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, prk.data(), prk.size(), label.c_str(),
                                        out.data(), output_length);
}

int extract_code(int algorithm, size_t input_length) {
    const bytes input(input_length, 0x0b);
    uint8_t out[32];
    return quon_hkdf_extract(algorithm, nullptr, 0, input.data(), input.size(), out);
}

TEST(Hkdf, LimitsAndReturnConventions) {
    const struct {
        const char *name;
        std::function<int()> run;
        int expected;
    } cases[] = {
        // RFC 5869's SHA-1 cases cannot be run: the facade has no SHA-1.
        {"extract with SHA-1", [] { return extract_code(2, 22); }, 20721},
        {"expand with SHA-1", [] { return expand_code(2, 10, 42); }, -3},
        {"extract of 256 input bytes", [] { return extract_code(8, 256); }, 0},
        {"extract of 257 input bytes", [] { return extract_code(8, 257); }, 20723},
        {"expand to 0 bytes", [] { return expand_code(8, 10, 0); }, -3},
        {"expand to 255 blocks", [] { return expand_code(8, 10, 255 * 32); }, 0},
        {"expand to 255 blocks and a byte", [] { return expand_code(8, 10, 255 * 32 + 1); }, -3},
        // T(i-1), info and the counter share the HMAC's 256 message bytes.
        {"expand with 223 info bytes", [] { return expand_code(8, 223, 64); }, 0},
        {"expand with 224 info bytes", [] { return expand_code(8, 224, 64); }, 20723},
        {"expand with 224 info bytes, one block", [] { return expand_code(8, 224, 32); }, 0},
        {"expand into no buffer",
         [] { return quon_hkdf_expand(8, prk.data(), prk.size(), nullptr, 0, nullptr, 16); }, -3},
        {"label of one character", [] { return label_result(1); }, 1},
        {"empty label", [] { return label_result(0); }, 0},
        {"label of 245 characters (255-byte HkdfLabel)", [] { return label_result(245); }, 1},
        {"label of 246 characters", [] { return label_result(246); }, 0},
        {"label of 213 characters, two blocks", [] { return label_result(213, 64); }, 1},
        {"label of 214 characters, two blocks", [] { return label_result(214, 64); }, 0},
        {"label of 249 characters (259-byte HkdfLabel)", [] { return label_result(249); }, 0},
        {"label of 250 characters", [] { return label_result(250); }, 0},
        {"label with SHA-1",
         [] {
             uint8_t out[16];
             return quon_hkdf_expand_tls13_label(2, prk.data(), prk.size(), "quic key", out, 16);
         },
         0},
        {"NULL label",
         [] {
             uint8_t out[16];
             return quon_hkdf_expand_tls13_label(8, prk.data(), prk.size(), nullptr, out, 16);
         },
         0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.name;
}

// An output length that is not a multiple of 32 gets the leading part of
// the last block; shorter outputs are prefixes of longer ones.
TEST(Hkdf, PartialLastBlock) {
    const bytes info = from_hex("f0f1f2f3f4f5f6f7f8f9");
    bytes full(96);
    ASSERT_EQ(quon_hkdf_expand(8, prk.data(), prk.size(), info.data(), info.size(), full.data(),
                               full.size()),
              0);
    for (size_t length : {1u, 31u, 33u, 42u, 63u, 65u}) {
        bytes part(length + 1, 0xee);
        ASSERT_EQ(quon_hkdf_expand(8, prk.data(), prk.size(), info.data(), info.size(),
                                   part.data(), length),
                  0);
        EXPECT_TRUE(std::equal(part.begin(), part.end() - 1, full.begin())) << length;
        EXPECT_EQ(part.back(), 0xee) << "wrote past " << length << " bytes";
    }
}

} // namespace
