// A Telnet password is counted, never kept: after a login typed one key a
// packet, no block the library releases (the flow's, the module's, the
// JSON export's buffers) holds it, and neither does the export.

#include "quon/protocols/flow_harness.h"
#include "support/released_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view password = "Pa55-w0rd!";
std::atomic<int> blocks_with_password{0};

void count_password(std::string_view block) {
    if (block.find(password) != std::string_view::npos ||
        block.find("Pa55") != std::string_view::npos)
        blocks_with_password++;
}

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

TEST(TelnetPassword, NeitherKeptNorExportedNorLeftInReleasedMemory) {
    zolt_test::watch_released_blocks(count_password);
    std::string json;
    {
        FlowHarness h(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 40000, 23});
        ASSERT_EQ(quon_set_config(h.module(), nullptr, "packets_limit_per_flow", "255"), 0);
        h.handshake(1000, zolt_test::linux_syn_options);
        h.send(Side::server, "\xff\xfd\x18\xff\xfd\x20");
        h.send(Side::server, "zoltserver login: ");
        for (char key : std::string("alice")) {
            h.send(Side::client, std::string(1, key));
            h.send(Side::server, std::string(1, key));
        }
        h.send(Side::client, std::string("\r\0", 2));
        h.send(Side::server, "Password: ");
        // One key a packet, then the whole password again in one packet.
        for (char key : password)
            h.send(Side::client, std::string(1, key));
        h.send(Side::client, std::string(password));
        const quon_classification result = h.send(Side::client, std::string("\r\0", 2));
        ASSERT_EQ(h.flow()->protocol_data.telnet.password_seen, 1);

        quon_serializer serializer;
        ASSERT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON), 0);
        quon_serialize_classification(h.module(), h.flow(), &serializer, result);
        uint32_t length = 0;
        json = quon_serializer_buffer(&serializer, &length);
        quon_serializer_destroy(&serializer);
    }
    EXPECT_NE(json.find("\"telnet\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"username\":\"alice\""), std::string::npos) << json;
    EXPECT_EQ(json.find("Pa55"), std::string::npos) << json;
    EXPECT_EQ(blocks_with_password.load(), 0);
}

} // namespace
