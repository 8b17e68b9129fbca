#include "quon/core/port_node.h"
#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t ipv4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(Comparators, ReturnTheSign) {
    struct row {
        uint32_t a;
        uint32_t b;
        int descending;
    };
    // The extreme pairs are where b - a as an int would have the wrong sign.
    const row rows[] = {{3, 17, 1},          {17, 3, -1},          {5, 5, 0},
                        {0, 0xFFFFFFFF, 1},  {0xFFFFFFFF, 0, -1},  {0x80000000, 0, -1},
                        {0, 0x80000001, 1}};
    for (const row &r : rows)
        EXPECT_EQ(quon_compare_u32_descending(&r.a, &r.b), r.descending) << r.a << " " << r.b;

    const quon_port_node low{1, 0, 22};
    const quon_port_node high{2, 3, 65535};
    const quon_port_node same_port{9, 1, 22};
    EXPECT_EQ(quon_compare_port_nodes(&low, &high), -1);
    EXPECT_EQ(quon_compare_port_nodes(&high, &low), 1);
    EXPECT_EQ(quon_compare_port_nodes(&low, &same_port), 0);
}

TEST(Comparators, SortNotesByIdDescending) {
    struct note {
        uint32_t id;
        char text[12];
    };
    std::vector<note> notes = {{3, "three"}, {17, "seventeen"}, {8, "eight"},
                               {0xFFFFFFF0u, "huge"}, {0, "zero"}};
    std::qsort(notes.data(), notes.size(), sizeof(note), quon_compare_u32_descending);
    std::vector<uint32_t> ids;
    for (const note &n : notes)
        ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0xFFFFFFF0u, 17, 8, 3, 0}));
}

TEST(Ipv4Network, PrefixTest) {
    struct row {
        uint32_t a;
        uint32_t b;
        uint32_t bits;
        bool same;
    };
    const row rows[] = {
        {ipv4(10, 1, 2, 3), ipv4(192, 168, 0, 1), 0, true}, // no bits: everything matches
        {0, 0xFFFFFFFF, 0, true},
        {ipv4(10, 1, 2, 3), ipv4(10, 1, 2, 0), 24, true},
        {ipv4(10, 1, 3, 3), ipv4(10, 1, 2, 0), 24, false},
        {ipv4(10, 1, 2, 3), ipv4(10, 1, 2, 3), 32, true},
        {ipv4(10, 1, 2, 3), ipv4(10, 1, 2, 2), 32, false},
        {ipv4(10, 1, 2, 3), ipv4(10, 1, 2, 2), 31, true},
        {ipv4(128, 0, 0, 0), ipv4(0, 0, 0, 0), 1, false},
        {ipv4(127, 255, 255, 255), ipv4(0, 0, 0, 0), 1, true},
        {ipv4(10, 1, 2, 3), ipv4(10, 1, 2, 2), 40, false}, // beyond 32 still needs equality
    };
    for (const row &r : rows)
        EXPECT_EQ(quon_ipv4_in_network(r.a, r.b, r.bits), r.same)
            << std::hex << r.a << " " << r.b << " /" << std::dec << r.bits;
}

TEST(Ipv4Network, PairTestsEitherAddress) {
    const uint32_t network = ipv4(172, 16, 0, 0);
    const uint32_t inside = ipv4(172, 16, 9, 9);
    const uint32_t outside = ipv4(8, 8, 8, 8);
    EXPECT_TRUE(quon_ipv4_pair_in_network(inside, outside, network, 12));
    EXPECT_TRUE(quon_ipv4_pair_in_network(outside, inside, network, 12));
    EXPECT_FALSE(quon_ipv4_pair_in_network(outside, outside, network, 12));
    EXPECT_TRUE(quon_ipv4_pair_in_network(outside, outside, network, 0));
}

TEST(TlsCipherClass, ClassesBySuite) {
    struct row {
        uint32_t suite;
        int cipher_class;
    };
    const row rows[] = {
        {0x0004, 2}, {0x0005, 2}, {0xC011, 2},
        {0x0007, 1}, {0x000A, 1}, {0x0016, 1}, {0x002F, 1}, {0x0035, 1}, {0x003C, 1},
        {0x003D, 1}, {0x0041, 1}, {0x0084, 1}, {0x0096, 1}, {0x009C, 1}, {0x009D, 1},
        {0xC012, 1},
        {0x1301, 0}, {0xC02F, 0}, {0x0000, 0}, {0x0003, 0}, {0xCCA8, 0}, {0x1000C011, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(quon_tls_cipher_class(r.suite), r.cipher_class) << std::hex << r.suite;
}

TEST(CloudService, ProviderIds) {
    const std::vector<uint16_t> cloud = {220, 265, 284, 285, 458, 459, 460, 461,
                                         462, 463, 464, 465, 467};
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        const bool expected = std::find(cloud.begin(), cloud.end(), id) != cloud.end();
        ASSERT_EQ(quon_protocol_is_cloud_service(static_cast<uint16_t>(id)), expected) << id;
    }
}

} // namespace
