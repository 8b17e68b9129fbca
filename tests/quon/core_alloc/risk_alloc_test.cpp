// Flow risks when the allocator refuses: the risk is still recorded.

#include "quon/core/risk_support.h"
#include "support/alloc_failure.h"

#include <gtest/gtest.h>

namespace {

using risk_test::Flow;
using risk_test::Module;
using risk_test::risks_of;
using Risks = std::map<uint32_t, std::string>;

TEST(RaiseRisk, NoMemoryForANoteKeepsTheBit) {
    Module module;
    ASSERT_TRUE(module.ready());
    Flow flow;
    {
        auto failing = zolt_test::AllocationFailure::after(0);
        quon_raise_risk(module.get(), flow.get(), QUON_TCP_ISSUES, "lost");
    }
    EXPECT_EQ(risks_of(flow.flow), (Risks{{50, ""}}));
    quon_raise_risk(module.get(), flow.get(), QUON_TCP_ISSUES, "a");
    {
        auto failing = zolt_test::AllocationFailure::after(0);
        quon_raise_risk(module.get(), flow.get(), QUON_TCP_ISSUES, "b");
    }
    EXPECT_EQ(risks_of(flow.flow), (Risks{{50, "a"}}));
}

} // namespace
