// Cloudflare WARP beyond the crafted rows of rows/tunnels.txt: its packets
// carry nothing of their own, so it is recognised only on flows whose
// server address the address lists give to the service, and on its ports.

#include "flow_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

struct WarpCase {
    const char *name;
    bool listed;          // the server's addresses belong to WARP in the lists
    uint16_t client_port; // the server's is 2408 when the client's is not one of WARP's
    uint16_t server_port;
    bool warp;
};

class CloudflareWarp : public testing::TestWithParam<WarpCase> {};

TEST_P(CloudflareWarp, NeedsTheAddressGuessAndOneOfItsPorts) {
    const WarpCase &c = GetParam();
    FlowHarness harness(
        FlowEndpoints{17, "192.0.2.1", "162.159.192.9", c.client_port, c.server_port});
    char rule[] = "162.159.192.0/24";
    const uint16_t listed_as = c.listed ? QUON_PROTO_CLOUDFLAREWARP : QUON_PROTO_CLOUDFLARE;
    ASSERT_EQ(quon_add_address_rule(harness.module(), rule, listed_as, false), 0);
    harness.send(Side::client, std::string(48, '\x17'));
    EXPECT_EQ(harness.flow()->guessed_protocol_by_ip, listed_as);
    if (c.warp) {
        EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_CLOUDFLAREWARP);
        EXPECT_EQ(harness.flow()->confidence, QUON_CONFIDENCE_DPI);
    } else {
        EXPECT_NE(harness.flow()->confidence, QUON_CONFIDENCE_DPI);
        EXPECT_TRUE(harness.excluded(QUON_PROTO_CLOUDFLAREWARP));
    }
}

const WarpCase warp_cases[] = {
    {"server_port_2408", true, 40000, 2408, true},
    {"ike_port", true, 40000, 500, true},
    {"client_port_4500", true, 4500, 40001, true},
    {"port_8095", true, 40000, 8095, true},
    {"other_port", true, 40000, 40001, false},
    {"not_listed_as_warp", false, 40000, 2408, false},
};

INSTANTIATE_TEST_SUITE_P(Tunnels, CloudflareWarp, testing::ValuesIn(warp_cases),
                         [](const testing::TestParamInfo<WarpCase> &case_info) {
                             return std::string(case_info.param.name);
                         });

} // namespace
