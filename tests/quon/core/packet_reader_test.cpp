// The bounds-checked packet reader: every getter at every offset near the
// end, sub-views, the cursor and the comparisons.

#include "quon/lib/packet_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quon::packet_reader;

const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(PacketReader, GettersReadBothByteOrders) {
    const packet_reader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.u8(8), 0x09);
    EXPECT_EQ(r.be16(0), 0x0102);
    EXPECT_EQ(r.le16(0), 0x0201);
    EXPECT_EQ(r.be24(1), 0x020304u);
    EXPECT_EQ(r.le24(1), 0x040302u);
    EXPECT_EQ(r.be32(5), 0x06070809u);
    EXPECT_EQ(r.le32(5), 0x09080706u);
    EXPECT_EQ(r.be64(1), 0x0203040506070809ull);
    EXPECT_EQ(r.le64(0), 0x0807060504030201ull);
    EXPECT_FALSE(r.truncated());
}

TEST(PacketReader, AReadPastTheEndGivesZeroAndStaysTruncated) {
    struct Row {
        const char *read;
        uint64_t (*get)(const packet_reader &, size_t);
        size_t width;
    };
    const Row rows[] = {
        {"u8", [](const packet_reader &r, size_t at) -> uint64_t { return r.u8(at); }, 1},
        {"be16", [](const packet_reader &r, size_t at) -> uint64_t { return r.be16(at); }, 2},
        {"le16", [](const packet_reader &r, size_t at) -> uint64_t { return r.le16(at); }, 2},
        {"be24", [](const packet_reader &r, size_t at) -> uint64_t { return r.be24(at); }, 3},
        {"le24", [](const packet_reader &r, size_t at) -> uint64_t { return r.le24(at); }, 3},
        {"be32", [](const packet_reader &r, size_t at) -> uint64_t { return r.be32(at); }, 4},
        {"le32", [](const packet_reader &r, size_t at) -> uint64_t { return r.le32(at); }, 4},
        {"be64", [](const packet_reader &r, size_t at) -> uint64_t { return r.be64(at); }, 8},
        {"le64", [](const packet_reader &r, size_t at) -> uint64_t { return r.le64(at); }, 8},
    };
    for (const Row &row : rows) {
        // The last offset that fits reads; one more does not; nor does an
        // offset whose sum with the width wraps.
        const size_t last = bytes.size() - row.width;
        packet_reader r(bytes.data(), bytes.size());
        EXPECT_NE(row.get(r, last), 0u) << row.read;
        EXPECT_FALSE(r.truncated()) << row.read;
        EXPECT_EQ(row.get(r, last + 1), 0u) << row.read;
        EXPECT_TRUE(r.truncated()) << row.read;
        EXPECT_NE(row.get(r, 0), 0u) << row.read; // later reads still work
        EXPECT_TRUE(r.truncated()) << row.read;   // but the flag stays

        packet_reader wrap(bytes.data(), bytes.size());
        EXPECT_EQ(row.get(wrap, static_cast<size_t>(-1)), 0u) << row.read;
        EXPECT_TRUE(wrap.truncated()) << row.read;
    }
}

TEST(PacketReader, EmptyAndNullViewsReadNothing) {
    const packet_reader none(nullptr, 100);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.u8(0), 0);
    EXPECT_TRUE(none.truncated());
    const packet_reader empty;
    EXPECT_FALSE(empty.has(0, 1));
    EXPECT_TRUE(empty.has(0, 0));
}

TEST(PacketReader, SubViewsStayInsideTheirParent) {
    const packet_reader r(bytes.data(), bytes.size());
    const packet_reader inner = r.sub(2, 3);
    EXPECT_EQ(inner.size(), 3u);
    EXPECT_EQ(inner.u8(0), 0x03);
    EXPECT_EQ(inner.u8(3), 0); // byte 5 of the parent is outside the view
    EXPECT_TRUE(inner.truncated());
    EXPECT_FALSE(r.truncated());

    EXPECT_TRUE(r.sub(7, 3).empty());
    EXPECT_TRUE(r.truncated());

    const packet_reader fresh(bytes.data(), bytes.size());
    EXPECT_EQ(fresh.from(9).size(), 0u);
    EXPECT_FALSE(fresh.truncated());
    EXPECT_TRUE(fresh.from(10).empty());
    EXPECT_TRUE(fresh.truncated());
    EXPECT_EQ(packet_reader(bytes.data(), bytes.size()).first(100).size(), bytes.size());
}

TEST(PacketReader, CursorWalksFieldsAndNeverPassesTheEnd) {
    packet_reader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.next_u8(), 0x01);
    EXPECT_EQ(r.next_be16(), 0x0203);
    EXPECT_EQ(r.next_le32(), 0x07060504u);
    EXPECT_EQ(r.position(), 7u);
    EXPECT_EQ(r.remaining(), 2u);
    EXPECT_EQ(r.next_be32(), 0u); // only two bytes left
    EXPECT_TRUE(r.truncated());
    EXPECT_EQ(r.position(), 7u);
    EXPECT_FALSE(r.skip(3));
    EXPECT_EQ(r.next_bytes(2).be16(0), 0x0809);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.seek(10));
    EXPECT_TRUE(r.seek(9));
}

TEST(PacketReader, ComparisonsAndSearchesNeverReadPastTheEnd) {
    const std::string_view text = "GET / HTTP/1.1";
    const packet_reader r(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    EXPECT_TRUE(r.starts_with("GET "));
    EXPECT_FALSE(r.starts_with("GET / HTTP/1.1 and more"));
    EXPECT_TRUE(r.starts_with_nocase("get /"));
    EXPECT_TRUE(r.matches_nocase(6, "http/1.1"));
    EXPECT_FALSE(r.matches_nocase(7, "http/1.1"));
    EXPECT_EQ(r.find('/'), 4u);
    EXPECT_EQ(r.find('/', 5), 10u);
    EXPECT_EQ(r.find('x'), packet_reader::npos);
    EXPECT_EQ(r.find("HTTP"), 6u);
    EXPECT_EQ(r.find("HTTP", 7), packet_reader::npos);
    EXPECT_EQ(r.find("1", 100), packet_reader::npos);
    EXPECT_EQ(r.text(6, 4), "HTTP");
    EXPECT_TRUE(r.text(12, 4).empty());
    uint8_t out[4] = {};
    EXPECT_FALSE(r.copy(12, out, 4));
    EXPECT_TRUE(r.copy(0, out, 3));
    EXPECT_EQ(out[2], 'T');
    EXPECT_TRUE(r.truncated()); // from the text and copy misses only
}

} // namespace
