// Storage and database dissectors beyond the crafted rows of
// rows/storage.txt: IRIS's whole table of message codes, walked over every
// two-byte code, and Simple Binary Encoding on a flow that already has a
// protocol, which it keeps as its master.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::PacketBuilder;
using zolt_test::Side;

// The message codes an IRIS super-server accepts, as the protocol lists
// them.
constexpr std::string_view iris_codes =
    "P2 Y9 CA TA EB GB PB SB CC DC FC PC RC SC TC UC VC DD FD MD PD 2E OE 2F AF CF SF CG GG PG "
    "CH CI EI GI II TI EK IK PK IL SL SM AN CN FN RN SN CO CP GP PP SP TP DQ PQ SQ BR CR FR MR "
    "PR SR TR CS DS GS HS JS MS OS SS TS AT IT TT UT CU DU PU RU SU CV DX EX FX SX SY SZ";

std::set<std::string> iris_code_set() {
    std::set<std::string> codes;
    for (size_t at = 0; at < iris_codes.size(); at += 3)
        codes.insert(std::string(iris_codes.substr(at, 2)));
    return codes;
}

// An IRIS request of the code: the 14-byte header and 4 data bytes.
std::string iris_request(uint8_t first, uint8_t second) {
    std::string payload = {'\x04', '\0', '\0', '\0'};
    payload.append(8, '\0');
    payload.push_back(static_cast<char>(first));
    payload.push_back(static_cast<char>(second));
    payload.append("ABCD");
    return payload;
}

TEST(Iris, TableHoldsTheEightyEightCodes) { EXPECT_EQ(iris_code_set().size(), 88u); }

// Every two-byte code from client port 40000 to server port 1972, each on
// a fresh flow of one module: IRIS exactly for the codes of the table.
TEST(Iris, EveryTwoByteCodeToServerPort1972) {
    const std::set<std::string> codes = iris_code_set();
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(quon_finalize_initialization(module), 0);
    uint64_t time_ms = 1700000000000;
    size_t iris_flows = 0;
    for (unsigned code = 0; code <= 0xFFFF; code++) {
        const auto first = static_cast<uint8_t>(code >> 8);
        const auto second = static_cast<uint8_t>(code);
        auto *flow = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
        ASSERT_NE(flow, nullptr);
        const zolt_test::Bytes packet = PacketBuilder::ipv4("192.0.2.1", "192.0.2.2")
                                            .tcp(40000, 1972)
                                            .flags(zolt_test::tcp_ack | zolt_test::tcp_psh)
                                            .seq(1000)
                                            .payload(iris_request(first, second))
                                            .build();
        quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                             time_ms++, nullptr);
        const bool known = codes.count(std::string{static_cast<char>(first),
                                                   static_cast<char>(second)}) != 0;
        const bool iris = flow->app_protocol == QUON_PROTO_IRIS;
        EXPECT_EQ(iris, known) << "code " << std::hex << code;
        iris_flows += iris;
        quon_release_flow_data(flow);
        std::free(flow);
    }
    EXPECT_EQ(iris_flows, 88u);
    quon_destroy_module(module);
}

// A little-endian SBE datagram: framing header, message header with a
// block of 8 bytes, the block.
const std::string sbe_datagram = std::string("\x00\x00\x00\x16\xeb\x50\x08\x00\x01\x00\x02\x00\x00\x00", 14) +
                                 "\x01\x02\x03\x04\x05\x06\x07\x08";

struct SbeMasterCase {
    const char *name;
    uint16_t app_before;
    uint16_t master_before;
    uint16_t master_after;
};

class SbeMaster : public testing::TestWithParam<SbeMasterCase> {};

// The flow's packet is in the module's view; the search then runs on the
// protocols the flow was given, as it does when SBE rides under another
// protocol's classification.
TEST_P(SbeMaster, KeepsWhatTheFlowHas) {
    const SbeMasterCase &c = GetParam();
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 40001});
    harness.send(Side::client, sbe_datagram, 1700000000000);
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_SIMPLEBINARYENCODING);
    harness.flow()->app_protocol = c.app_before;
    harness.flow()->master_protocol = c.master_before;
    quon_search_sbe(harness.module(), harness.flow());
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_SIMPLEBINARYENCODING);
    EXPECT_EQ(harness.flow()->master_protocol, c.master_after);
    EXPECT_EQ(harness.flow()->confidence, QUON_CONFIDENCE_DPI);
}

const SbeMasterCase sbe_master_cases[] = {
    {"no_protocol", 0, 0, 0},
    {"application_becomes_master", QUON_PROTO_HTTP, 0, QUON_PROTO_HTTP},
    {"master_kept", QUON_PROTO_HTTP, QUON_PROTO_TLS, QUON_PROTO_TLS},
};

INSTANTIATE_TEST_SUITE_P(Storage, SbeMaster, testing::ValuesIn(sbe_master_cases),
                         [](const testing::TestParamInfo<SbeMasterCase> &case_info) {
                             return std::string(case_info.param.name);
                         });

} // namespace
