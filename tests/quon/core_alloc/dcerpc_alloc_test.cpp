// DCE/RPC gathering when memory runs out: the dissector gives up, the
// bytes it held are freed once (the sanitizers watch for leaks and reads
// after free) and the flow carries on.

#include "quon/protocols/flow_harness.h"
#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

// A 72-byte bind to the endpoint mapper, little-endian, cut after 40 bytes.
std::string bind_part(size_t from, size_t to) {
    static const std::string hex =
        "05000b03100000004800000001000000b810b8100000000001000000000001000883afe11f5dc91191a4"
        "08002b14a0fa03000000045d888aeb1cc9119fe808002b10486002000000";
    std::string bytes;
    for (size_t i = from * 2; i < to * 2; i += 2)
        bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

FlowEndpoints to_port_135() { return FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 40000, 135}; }

TEST(DcerpcOutOfMemory, FailedAppendDropsTheHeldBytesAndExcludes) {
    FlowHarness harness(to_port_135());
    harness.handshake(1700000000000);
    harness.send(Side::client, bind_part(0, 40));
    const quon_dcerpc_reassembly *record = harness.flow()->dcerpc_reassembly;
    ASSERT_NE(record, nullptr);
    const uint8_t side = harness.flow()->initiator_direction;
    ASSERT_EQ(record->by_direction[side].length, 40);
    {
        // Growing the buffer to the whole PDU needs 72 bytes.
        auto failing = zolt_test::AllocationFailure::at_least(72);
        harness.send(Side::client, bind_part(40, 72));
        EXPECT_GE(failing.refused(), 1u);
    }
    EXPECT_TRUE(harness.excluded(QUON_PROTO_DCERPC));
    EXPECT_NE(harness.flow()->app_protocol, QUON_PROTO_DCERPC);
    EXPECT_EQ(record->by_direction[side].buffer, nullptr);
    EXPECT_EQ(record->by_direction[side].length, 0);
}

TEST(DcerpcOutOfMemory, NoRecordNoGathering) {
    FlowHarness harness(to_port_135());
    harness.handshake(1700000000000);
    {
        auto failing = zolt_test::AllocationFailure::after(0);
        harness.send(Side::client, bind_part(0, 40));
        EXPECT_GE(failing.refused(), 1u);
    }
    EXPECT_EQ(harness.flow()->dcerpc_reassembly, nullptr);
    EXPECT_TRUE(harness.excluded(QUON_PROTO_DCERPC));
}

} // namespace
