#include "tap/remote/tzsp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct tzsp_case {
    const char *name;
    std::vector<uint8_t> datagram;
    size_t frame_offset;  // when problem is nullptr
    const char *problem;
};

// Header: version 1, type 0, encapsulation (u16); then the tags.
const std::vector<tzsp_case> &tzsp_cases() {
    static const std::vector<tzsp_case> cases = {
        {"END at once", {1, 0, 0, 1, 1, 0xAA, 0xBB}, 5, nullptr},
        {"padding before END", {1, 0, 0, 1, 0, 0, 1, 0xAA}, 7, nullptr},
        {"tag with a value", {1, 0, 0, 1, 10, 1, 0xC8, 1, 0xAA}, 8, nullptr},
        {"tag whose value holds the END byte", {1, 0, 0, 1, 13, 4, 1, 1, 1, 1, 1, 0xAA}, 11,
         nullptr},
        {"tag of length 0", {1, 0, 0, 1, 40, 0, 1, 0xAA}, 7, nullptr},
        {"802.11 encapsulation", {1, 0, 0, 18, 1, 0xAA}, 0, "not Ethernet"},
        {"encapsulation is big-endian", {1, 0, 1, 0, 1, 0xAA}, 0, "not Ethernet"},
        {"value runs past the end", {1, 0, 0, 1, 10, 9, 0xC8}, 0, "tags past the end"},
        {"length byte missing", {1, 0, 0, 1, 10}, 0, "tags past the end"},
        {"no END tag", {1, 0, 0, 1, 0, 0, 0}, 0, "tags past the end"},
        {"shorter than the header", {1, 0, 0}, 0, "tags past the end"},
        {"END without a frame", {1, 0, 0, 1, 0, 1}, 0, "no frame"},
    };
    return cases;
}

TEST(TzspFrame, Table) {
    for (const tzsp_case &row : tzsp_cases()) {
        SCOPED_TRACE(row.name);
        const tzsp_frame_position position = locate_tzsp_frame(row.datagram);
        if (row.problem == nullptr) {
            EXPECT_EQ(position.problem, nullptr);
            EXPECT_EQ(position.offset, row.frame_offset);
        } else {
            ASSERT_NE(position.problem, nullptr);
            EXPECT_STREQ(position.problem, row.problem);
        }
    }
}

} // namespace
