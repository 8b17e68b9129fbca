// Out of memory in the flow's string setters: the host name is gone, the
// user agent stays unset so that a later call may try again.

#include "quon/core/flow.h"
#include "quon/core/quon.h"

#include "support/alloc_failure.h"

#include <gtest/gtest.h>

namespace {

TEST(FlowStringsOutOfMemory, HostNameIsDroppedUserAgentCanRetry) {
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    ASSERT_NE(flow, nullptr);
    ASSERT_NE(quon_set_flow_host_name(flow, "old.example", 11, 7), nullptr);
    {
        auto failing = zolt_test::AllocationFailure::after(0);
        EXPECT_EQ(quon_set_flow_host_name(flow, "new.example", 11, 7), nullptr);
        EXPECT_EQ(flow->host_name, nullptr);
        EXPECT_EQ(quon_set_flow_user_agent(flow, "curl/8", 6), nullptr);
        EXPECT_EQ(flow->http.user_agent, nullptr);
        EXPECT_GE(failing.refused(), 2u);
    }
    EXPECT_STREQ(quon_set_flow_user_agent(flow, "curl/8", 6), "curl/8");
    quon_dispose_flow(flow);
}

} // namespace
