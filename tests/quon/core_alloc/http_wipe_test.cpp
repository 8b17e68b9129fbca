// Credentials that the HTTP dissector decodes or copies are wiped before
// their blocks go back to the allocator: a free hook looks for the password
// in every block the library releases.

#include "quon/protocols/flow_harness.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view password = "Pa55-w0rd!";
std::atomic<int> blocks_with_password{0};

void *watch_malloc(size_t size) { return std::malloc(size); }
void *watch_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void *watch_realloc(void *ptr, size_t size) { return std::realloc(ptr, size); }
void watch_free(void *ptr) {
    if (ptr) {
        const std::string_view block(static_cast<const char *>(ptr), malloc_usable_size(ptr));
        if (block.find(password) != std::string_view::npos)
            blocks_with_password++;
    }
    std::free(ptr);
}

using zolt_test::FlowHarness;
using zolt_test::Side;

TEST(HttpWipe, DecodedCredentialsAreWipedBeforeRelease) {
    quon_install_allocators(watch_malloc, watch_free, watch_calloc, watch_realloc, nullptr,
                            nullptr, nullptr, nullptr);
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
