// Credentials that the HTTP dissector decodes or copies are wiped before
// their blocks go back to the allocator: a free hook looks for the password
// in every block the library releases.

#include "quon/protocols/flow_harness.h"
#include "support/released_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view password = "Pa55-w0rd!";
std::atomic<int> blocks_with_password{0};

void count_password(std::string_view block) {
    if (block.find(password) != std::string_view::npos)
        blocks_with_password++;
}

using zolt_test::FlowHarness;
using zolt_test::Side;

TEST(HttpWipe, DecodedCredentialsAreWipedBeforeRelease) {
    zolt_test::watch_released_blocks(count_password);
    struct Case {
        const char *name;
        std::string request;
    };
    // "alice:Pa55-w0rd!" in base64.
    const Case cases[] = {
        {"basic", "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: t/1\r\n"
                  "Authorization: Basic YWxpY2U6UGE1NS13MHJkIQ==\r\n\r\n"},
        {"form", "POST /login HTTP/1.1\r\nHost: h\r\nUser-Agent: t/1\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
                 "user=alice&password=Pa55-w0rd!"},
    };
    for (const Case &c : cases) {
        blocks_with_password = 0;
        {
            FlowHarness h;
            h.send(Side::client, c.request);
            EXPECT_EQ(h.http().password_seen, 1) << c.name;
            EXPECT_STREQ(h.http().user, "alice") << c.name;
        }
        EXPECT_EQ(blocks_with_password.load(), 0) << c.name;
    }
}

} // namespace
